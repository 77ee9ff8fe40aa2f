/*
 * Turns analysis options into settings, runs the computation and writes the picture with its
 * numbers. The sweep, section and map runs share one path: settings from the options, numbers from
 * the analysis library, a figure handed to the plot library, then write_outputs, so no PNG or CSV
 * is written before the drawing has succeeded. The map run can also keep its rows in a store: rows
 * held under the same map_identity are loaded into the grid, the missing ones are computed in
 * batches, and each batch is recorded before the next begins. One pair of name tables serves
 * titles, axis labels and file stems.
 */
#include "app/analysis_plots.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/csv.h"
#include "catalogue/map_store.h"
#include "parallel/task_group.h"
#include "app/file_names.h"
#include "app/output_status.h"
#include "app/progress_bar.h"
#include "flow/case_catalogue.h"
#include "flow/equations.h"
#include "plot/figures.h"
#include "render/trajectory.h"

namespace app {

namespace {

// Indexed by a coefficient's term number. Slot 0 is blank so that the constant term sits at 1, the
// same numbering by which map_identity reads the coefficient table from index 1.
const char* const term_names[11] = {"", "1", "x", "x^2", "x*y", "x*z", "y", "y^2", "y*z", "z", "z^2"};
const char* const equation_names[3] = {"dx", "dy", "dz"};

// How the flow is named in a title: "Case B", or its equations for any other flow.
std::string flow_title(const std::string& selection, const flow::Flow& flow) {
  // Only a catalogue code gets the short name; any other selection is titled by its equations,
  // since its name alone would not tell the reader which flow was computed.
  if (flow::catalogue_code(selection)) return "Case " + selection;
  return flow::format_equations(flow.table);
}

// For titles and labels only: %g keeps six significant digits, so 0.12345678 reads 0.123457.
// Numbers that must be told apart exactly go through the hexadecimal formats of map_identity
// instead.
std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Writes `bytes` to `path` through the file layer; the path goes to `out` when done.
platform::Status write_output(platform::FileSystem& files, const std::string& path,
                              const std::string& where, std::string_view bytes, std::FILE* out) {
  // A platform::Status that holds a value is an error, so each step returns early when it is set.
  // The path is printed only after commit, so a path listed on `out` names a finished file.
  auto opened = files.open_for_output(path, where + " " + path);
  if (auto* error = std::get_if<platform::Error>(&opened)) return *error;
  auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
  if (auto error = file.write(bytes)) return error;
  if (auto error = file.commit()) return error;
  std::fprintf(out, "%s\n", path.c_str());
  return std::nullopt;
}

// One finished file held in memory. The name is joined to the output directory only when it is
// written.
struct Output {
  std::string name;   // the file name inside the output directory
  std::string where;  // the operation, for an error report
  std::string bytes;
};

// Makes the directory and writes every file; on an error reports it on `err`.
int write_outputs(const AnalyzeOptions& options, platform::FileSystem& files,
                  const std::vector<Output>& outputs, std::FILE* out, std::FILE* err) {
  platform::Status status;
  // The current directory, given as "." or as nothing, already exists, so there is nothing to
  // make.
  if (options.out_dir != "." && !options.out_dir.empty()) {
    status = files.make_directories(options.out_dir, "make_directory " + options.out_dir);
  }
  // The first error ends the loop, including one from making the directory, in which case no file
  // is tried. Files committed before the error stay, and their paths have already been printed.
  for (std::size_t i = 0; i < outputs.size() && !status; ++i) {
    const Output& o = outputs[i];
    status = write_output(files, path_in(options.out_dir, o.name), o.where, o.bytes, out);
  }
  if (status) {
    // `out` is buffered, so it is flushed first: the paths already written then come before the
    // error when both streams go to the same place.
    std::fflush(out);
    std::fprintf(err, "%s\n", platform::error_report(*status).c_str());
    return 1;
  }
  // The files are complete here, but the run still returns 1 if the list of paths itself could not
  // be written.
  return finish_output(out, err, 0);
}

// Built from the byte range rather than from a C string, because PNG data contains zero bytes that
// would cut it short.
std::string png_text(const plot::Png& png) { return std::string(png.bytes.begin(), png.bytes.end()); }

}  // namespace

// Dropping '*' and '^' leaves names that still differ for all ten terms: x*y becomes xy and x^2
// becomes x2. Selection B with term x*y of dz gives CaseB_sweep_dz_xy.
std::string sweep_file_stem(const std::string& selection, const analysis::Coefficient& c) {
  std::string term;
  for (const char* t = term_names[c.term]; *t; ++t) {
    if (*t != '*' && *t != '^') term += *t;
  }
  return "Case" + safe_name_part(selection) + "_sweep_" + equation_names[c.equation] + "_" + term;
}

std::string section_file_stem(const std::string& selection, const analysis::Plane& plane) {
  // Relies on plane_name starting with a one-letter axis and then '=', so the sign is at index 1:
  // "x=-1.5" becomes "x-1.5".
  std::string name = analysis::plane_name(plane);
  name.erase(1, 1);  // the '='
  return "Case" + safe_name_part(selection) + "_section_" + name;
}

// Only the coefficient, the range and the spectrum settings come from the options. `values` stays
// empty, so the range is used, and the orbit diagram keeps its own defaults whatever --time,
// --transient and --step say.
analysis::SweepSettings sweep_settings(const AnalyzeOptions& options) {
  analysis::SweepSettings s;
  s.coefficient = options.sweep_coefficient;
  s.low = options.sweep_low;
  s.high = options.sweep_high;
  s.count = options.sweep_count;
  s.lyapunov = analysis_settings(options);
  return s;
}

analysis::SectionSettings section_settings(const AnalyzeOptions& options) {
  analysis::SectionSettings s;
  s.plane = options.section_plane;
  // Each option is applied only when given, so an absent one leaves the section's own default in
  // place.
  if (options.step) s.step = static_cast<double>(*options.step);
  if (options.transient) s.transient = static_cast<double>(*options.transient);
  if (options.time) s.time = static_cast<double>(*options.time);
  return s;
}

int run_sweep(const AnalyzeOptions& options, const std::string& selection, const flow::Flow& flow,
              platform::FileSystem& files, std::FILE* out, std::FILE* err) {
  const analysis::SweepSettings settings = sweep_settings(options);
  const flow::CoefficientTable& table = flow.table;
  std::vector<analysis::SweepPoint> points;
  {
    // The block ends the bar's life before the code below can print an error to the same stream.
    ProgressBar bar(err, "sweeping " + analysis::coefficient_name(settings.coefficient));
    // Zero threads asks for one per usable processor. The update runs on this thread, as sweep
    // calls its progress on the calling thread, so the bar needs no lock.
    points = analysis::sweep(table, options.start.value_or(render::start_point(selection)), settings, 0,
                             [&bar](double f) { bar.update(f); });
  }
  const std::string term = term_names[settings.coefficient.term];
  const std::string equation = equation_names[settings.coefficient.equation];
  plot::SweepFigure figure;
  figure.title = flow_title(selection, flow) + ": the coefficient of " + term + " in " + equation +
                 "/dt from " + number_text(settings.low) + " to " + number_text(settings.high) +
                 " (" + std::to_string(settings.count) + " values)";
  figure.parameter_label = "coefficient of " + term + " in " + equation + "/dt";
  figure.orbit_label = std::string("local maxima of ") + "xyz"[settings.orbit_coordinate];
  for (const analysis::SweepPoint& p : points) {
    figure.values.push_back(p.value);
    // An unbounded flow has no exponent to show. NaN is pushed rather than nothing, so that
    // values, largest_exponent and maxima keep equal lengths and entry i of each belongs to the
    // same point.
    figure.largest_exponent.push_back(p.spectrum.verdict == flow::Verdict::unbounded
                                          ? std::numeric_limits<double>::quiet_NaN()
                                          : static_cast<double>(p.spectrum.exponents[0]));
    figure.maxima.push_back(p.maxima);
  }
  const plot::Png png = plot::sweep_png(figure);
  plot::release_caches();  // the one plot of the process
  if (!png.ok()) {
    std::fprintf(err, "quadflow: the sweep's plot could not be drawn: %s\n", png.error.c_str());
    return 1;
  }
  const std::string stem = sweep_file_stem(selection, settings.coefficient);
  // Both CSV files come from the same points as the figure: one for the spectra, one for the
  // maxima.
  return write_outputs(options, files,
                       {{stem + ".png", "save_plot", png_text(png)},
                        {stem + ".csv", "save_csv", analysis::sweep_csv(points)},
                        {stem + "_orbit.csv", "save_csv", analysis::orbit_csv(points)}},
                       out, err);
}

int run_section(const AnalyzeOptions& options, const std::string& selection, const flow::Flow& flow,
                platform::FileSystem& files, std::FILE* out, std::FILE* err) {
  const analysis::SectionSettings settings = section_settings(options);
  const flow::CoefficientTable& table = flow.table;
  const analysis::Section section =
      analysis::poincare_section(table, options.start.value_or(render::start_point(selection)), settings);
  // The two coordinates other than the plane's axis, in x, y, z order: a plane in x plots y across
  // and z up, one in y plots x and z, one in z plots x and y.
  const int axis = settings.plane.axis;
  const int across = axis == 0 ? 1 : 0;
  const int up = axis == 2 ? 1 : 2;
  plot::ScatterFigure figure;
  // The chain starts with a std::string, so "xyz"[axis] is appended as a character; added to a
  // bare literal it would move the pointer instead.
  figure.title = flow_title(selection, flow) + ": Poincare section " +
                 analysis::plane_name(settings.plane) + " (" + std::to_string(section.points.size()) +
                 " crossings, " + "xyz"[axis] + " increasing)" +
                 (section.unbounded ? ", then unbounded" : "");
  figure.x_label = std::string(1, "xyz"[across]);
  figure.y_label = std::string(1, "xyz"[up]);
  for (const auto& p : section.points) figure.points.emplace_back(p[across], p[up]);
  const plot::Png png = plot::scatter_png(figure);
  plot::release_caches();  // the one plot of the process
  if (!png.ok()) {
    std::fprintf(err, "quadflow: the section's plot could not be drawn: %s\n", png.error.c_str());
    return 1;
  }
  const std::string stem = section_file_stem(selection, settings.plane);
  return write_outputs(options, files,
                       {{stem + ".png", "save_plot", png_text(png)},
                        {stem + ".csv", "save_csv", analysis::section_csv(section)}},
                       out, err);
}

analysis::MapSettings map_settings(const AnalyzeOptions& options) {
  analysis::MapSettings s;
  s.x = options.map_x;
  s.y = options.map_y;
  // A zoom replaces only the ranges. The coefficients and the number of columns and rows stay
  // those of --map, so the same grid size covers the smaller area.
  if (options.zoom) {
    s.x.low = options.zoom_x0;
    s.x.high = options.zoom_x1;
    s.y.low = options.zoom_y0;
    s.y.high = options.zoom_y1;
  }
  if (options.time) s.lyapunov.time = *options.time;
  if (options.transient) s.lyapunov.transient = *options.transient;
  if (options.step) s.lyapunov.step = *options.step;
  return s;
}

// Both axes are named, x first, so swapping them gives another stem. The "_zoom" suffix keeps a
// zoomed map from overwriting the full one.
std::string map_file_stem(const std::string& selection, const AnalyzeOptions& options) {
  auto part = [](const analysis::Coefficient& c) {
    std::string term;
    for (const char* t = term_names[c.term]; *t; ++t) {
      if (*t != '*' && *t != '^') term += *t;
    }
    return std::string(equation_names[c.equation]) + "_" + term;
  };
  return "Case" + safe_name_part(selection) + "_map_" + part(options.map_x.coefficient) + "_" +
         part(options.map_y.coefficient) + (options.zoom ? "_zoom" : "");
}

// Hexadecimal output is exact, where %g would print 0.1 and 0.1000000001 alike and mix rows of two
// maps. A new setting that changes the computed values must be added here, or rows computed under
// another value of it would be reused. The selection's name is left out: equal coefficients, start
// and settings share their rows.
std::string map_identity(const flow::CoefficientTable& table, const std::array<double, 3>& start,
                         const analysis::MapSettings& s) {
  std::string id = "map 1; coefficients";
  char text[512];
  for (std::size_t k = 1; k < table.size(); ++k) {
    std::snprintf(text, sizeof text, " %La", table[k]);
    id += text;
  }
  // The argument types must match the formats: %a takes the double start and ranges, %La the long
  // double spectrum settings, %zu the coefficient indexes.
  std::snprintf(text, sizeof text,
                "; start %a %a %a; x %zu %a %a %d; y %zu %a %a %d; step %La transient %La time %La interval %La "
                "bound %La batches %d",
                start[0], start[1], start[2], s.x.coefficient.index(), s.x.low, s.x.high, s.x.count,
                s.y.coefficient.index(), s.y.low, s.y.high, s.y.count, s.lyapunov.step, s.lyapunov.transient,
                s.lyapunov.time, s.lyapunov.orthonormalise_interval, s.lyapunov.bound, s.lyapunov.batches);
  return id + text;
}

// Converted to double once, here, so that the start written into the identity is the very one the
// rows are computed from.
std::array<double, 3> map_start(const AnalyzeOptions& options, const std::string& selection) {
  const flow::Point p = options.start.value_or(render::start_point(selection));
  return {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)};
}

MapRowComputer local_map_computer(const flow::CoefficientTable& table, const std::array<double, 3>& start,
                                  const analysis::MapSettings& settings) {
  MapRowComputer c;
  // The table, start and settings are captured by copy, so the returned computer may outlive the
  // arguments it was made from.
  c.compute = [table, start, settings](const std::vector<int>& rows, const flow::LyapunovProgress& progress) {
    return analysis::map_rows(table, start, settings, rows, 0, progress);
  };
  c.batch = 16 * static_cast<std::size_t>(parallel::usable_processors());
  return c;
}

int run_map(const AnalyzeOptions& options, const std::string& selection, const flow::Flow& flow,
            platform::FileSystem& files, std::FILE* out, std::FILE* err, const MapRowComputer* computer) {
  const analysis::MapSettings settings = map_settings(options);
  const flow::CoefficientTable& table = flow.table;
  const std::array<double, 3> start = map_start(options, selection);
  // `local` is a named object because rows_of refers to it until the function ends; it stays empty
  // when the caller brings a computer.
  const MapRowComputer local = computer ? MapRowComputer{} : local_map_computer(table, start, settings);
  const MapRowComputer& rows_of = computer ? *computer : local;
  const int columns = settings.x.count, rows = settings.y.count;
  // The whole grid, row after row: column i of row j is at j * columns + i. The factors are
  // widened before multiplying so that a large map does not overflow int.
  std::vector<analysis::MapPoint> points(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  std::vector<int> missing;
  std::unique_ptr<catalogue::MapStore> store;
  auto failed = [&](const std::string& message) {
    std::fflush(out);
    std::fprintf(err, "quadflow analyze: %s\n", message.c_str());
    return 1;
  };
  if (options.db) {
    // The store is opened under the identity, so only rows computed from the same inputs and grid
    // are offered back.
    auto opened = catalogue::MapStore::open(*options.db, map_identity(table, start, settings), columns, rows);
    if (auto* message = std::get_if<std::string>(&opened)) return failed(*message);
    store = std::move(std::get<std::unique_ptr<catalogue::MapStore>>(opened));
    auto held = store->rows();
    if (auto* message = std::get_if<std::string>(&held)) return failed(*message);
    for (const auto& [row, bytes] : std::get<std::map<int, std::string>>(held)) {
      // Checked before anything is copied: a row number outside the grid would write past
      // `points`, and a wrong length would make the slices below read the wrong bytes. Such a row
      // ends the run; it is not recomputed.
      if (row < 0 || row >= rows || bytes.size() != analysis::map_point_size * static_cast<std::size_t>(columns)) {
        return failed(*options.db + ": row " + std::to_string(row) + " of this map is not a row of it");
      }
      for (int i = 0; i < columns; ++i) {
        const auto p = analysis::map_point_from_bytes(
            std::string_view(bytes).substr(analysis::map_point_size * static_cast<std::size_t>(i), analysis::map_point_size));
        if (!p) return failed(*options.db + ": row " + std::to_string(row) + " of this map holds a damaged point");
        points[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(i)] = *p;
      }
    }
    // Missing rows are listed in ascending order. If the store holds them all, the list is empty,
    // nothing is computed and the map is drawn from the stored points.
    for (int j = 0; j < rows; ++j) {
      if (!std::get<std::map<int, std::string>>(held).count(j)) missing.push_back(j);
    }
  } else {
    for (int j = 0; j < rows; ++j) missing.push_back(j);
  }
  {
    // Fewer missing rows than rows can only come from a store, so *options.db is set wherever the
    // title reads it.
    ProgressBar bar(err,
                    "map of " + std::to_string(columns) + " x " + std::to_string(rows) +
                        (missing.size() < static_cast<std::size_t>(rows)
                             ? " (" + std::to_string(rows - static_cast<int>(missing.size())) + " rows from " + *options.db + ")"
                             : ""),
                    true);
    // With a file, batches of an eighth of the rows, but at least a quarter and at most
    // the whole of the computer's batch: every processor busy, and a stop loses little.
    const std::size_t batch =
        store && rows_of.batch > 0
            ? std::clamp<std::size_t>(missing.size() / 8, std::max<std::size_t>(1, rows_of.batch / 4), rows_of.batch)
            : missing.size();
    // With 400 missing rows and a computer batch of 128, 400 / 8 = 50 lies within 32 to 128,
    // giving eight batches of 50. With nothing missing the loop does not start, so a batch of 0
    // cannot make it run forever.
    for (std::size_t at = 0; at < missing.size(); at += batch) {
      const std::vector<int> part(missing.begin() + static_cast<std::ptrdiff_t>(at),
                                  missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), at + batch)));
      // Scales a batch's own fraction to all the missing rows: half way through a batch of 50 that
      // starts at 50 of 400, the bar shows (50 + 25) / 400 = 0.1875.
      const double before = static_cast<double>(at), total = static_cast<double>(missing.size());
      // The result must hold `columns` points for each requested row, in the order of `part`:
      // block k belongs to row part[k], not to row k.
      const std::vector<analysis::MapPoint> computed = rows_of.compute(
          part, [&](double f) { bar.update((before + f * static_cast<double>(part.size())) / total); });
      std::vector<std::pair<int, std::string>> records;
      for (std::size_t k = 0; k < part.size(); ++k) {
        std::string bytes;
        for (int i = 0; i < columns; ++i) {
          const analysis::MapPoint& p = computed[k * static_cast<std::size_t>(columns) + static_cast<std::size_t>(i)];
          points[static_cast<std::size_t>(part[k]) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(i)] = p;
          if (store) bytes += analysis::map_point_bytes(p);
        }
        if (store) records.emplace_back(part[k], std::move(bytes));
      }
      // Recorded before the next batch starts, so a stop loses at most the batch being computed. A
      // failed put ends the run without a plot, but batches recorded earlier remain.
      if (store) {
        if (auto message = store->put(records)) return failed(*message);
      }
    }
  }
  const std::string x_term = term_names[settings.x.coefficient.term], y_term = term_names[settings.y.coefficient.term];
  const std::string x_eq = equation_names[settings.x.coefficient.equation];
  const std::string y_eq = equation_names[settings.y.coefficient.equation];
  plot::MapFigure figure;
  figure.title = (flow::catalogue_code(selection) ? "Case " + selection + ": " : "") + flow::format_equations(table);
  figure.subtitle = "largest Lyapunov exponent over " + std::to_string(columns) + " x " + std::to_string(rows) +
                    " points, RK4 step " + number_text(static_cast<double>(settings.lyapunov.step)) + ", t = " +
                    number_text(static_cast<double>(settings.lyapunov.time)) + " after " +
                    number_text(static_cast<double>(settings.lyapunov.transient));
  figure.x_label = "coefficient of " + x_term + " in " + x_eq + "/dt";
  figure.y_label = "coefficient of " + y_term + " in " + y_eq + "/dt";
  figure.value_label = "largest exponent";
  figure.x_low = settings.x.low;
  figure.x_high = settings.x.high;
  figure.y_low = settings.y.low;
  figure.y_high = settings.y.high;
  figure.columns = columns;
  figure.rows = rows;
  // The order matters: the numbers 0 and 1 assigned below are positions in this list.
  figure.categories = {{"unbounded", 0.2, 0.2, 0.2}, {"equilibrium", 0.42, 0.68, 0.36}};
  // Walks the grid in its stored order, pushing one value and one category per point so the two
  // lists stay aligned. A category of -1 marks a point that is neither unbounded nor at an
  // equilibrium.
  for (const analysis::MapPoint& p : points) {
    figure.values.push_back(p.exponent);
    figure.category.push_back(p.verdict == flow::Verdict::unbounded     ? 0
                              : p.verdict == flow::Verdict::equilibrium ? 1
                                                                        : -1);
  }
  const plot::Png png = plot::map_png(figure);
  plot::release_caches();  // the one plot of the process
  // A drawing failure leaves the stored rows untouched, so a repeat with the same --db file need
  // not compute them again.
  if (!png.ok()) {
    std::fprintf(err, "quadflow: the map's plot could not be drawn: %s\n", png.error.c_str());
    return 1;
  }
  const std::string stem = map_file_stem(selection, options);
  return write_outputs(options, files,
                       {{stem + ".png", "save_plot", png_text(png)},
                        {stem + ".csv", "save_csv", analysis::map_csv(settings, points)}},
                       out, err);
}

}  // namespace app

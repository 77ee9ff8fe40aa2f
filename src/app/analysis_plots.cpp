#include "app/analysis_plots.h"

#include <cmath>
#include <limits>

#include "analysis/csv.h"
#include "app/file_names.h"
#include "app/output_status.h"
#include "app/progress_bar.h"
#include "flow/case_catalogue.h"
#include "flow/equations.h"
#include "plot/figures.h"
#include "render/trajectory.h"

namespace app {

namespace {

const char* const term_names[11] = {"", "1", "x", "x^2", "x*y", "x*z", "y", "y^2", "y*z", "z", "z^2"};
const char* const equation_names[3] = {"dx", "dy", "dz"};

// How the flow is named in a title: "Case B", or its equations for any other flow.
std::string flow_title(const std::string& selection, const flow::Flow& flow) {
  if (flow::catalogue_code(selection)) return "Case " + selection;
  return flow::format_equations(flow.table);
}

std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Writes `bytes` to `path` through the file layer; the path goes to `out` when done.
platform::Status write_output(platform::FileSystem& files, const std::string& path,
                              const std::string& where, std::string_view bytes, std::FILE* out) {
  auto opened = files.open_for_output(path, where + " " + path);
  if (auto* error = std::get_if<platform::Error>(&opened)) return *error;
  auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
  if (auto error = file.write(bytes)) return error;
  if (auto error = file.commit()) return error;
  std::fprintf(out, "%s\n", path.c_str());
  return std::nullopt;
}

struct Output {
  std::string name;   // the file name inside the output directory
  std::string where;  // the operation, for an error report
  std::string bytes;
};

// Makes the directory and writes every file; on an error reports it on `err`.
int write_outputs(const AnalyzeOptions& options, platform::FileSystem& files,
                  const std::vector<Output>& outputs, std::FILE* out, std::FILE* err) {
  platform::Status status;
  if (options.out_dir != "." && !options.out_dir.empty()) {
    status = files.make_directories(options.out_dir, "make_directory " + options.out_dir);
  }
  for (std::size_t i = 0; i < outputs.size() && !status; ++i) {
    const Output& o = outputs[i];
    status = write_output(files, path_in(options.out_dir, o.name), o.where, o.bytes, out);
  }
  if (status) {
    std::fflush(out);
    std::fprintf(err, "%s\n", platform::error_report(*status).c_str());
    return 1;
  }
  return finish_output(out, err, 0);
}

std::string png_text(const plot::Png& png) { return std::string(png.bytes.begin(), png.bytes.end()); }

}  // namespace

std::string sweep_file_stem(const std::string& selection, const analysis::Coefficient& c) {
  std::string term;
  for (const char* t = term_names[c.term]; *t; ++t) {
    if (*t != '*' && *t != '^') term += *t;
  }
  return "Case" + safe_name_part(selection) + "_sweep_" + equation_names[c.equation] + "_" + term;
}

std::string section_file_stem(const std::string& selection, const analysis::Plane& plane) {
  std::string name = analysis::plane_name(plane);
  name.erase(1, 1);  // the '='
  return "Case" + safe_name_part(selection) + "_section_" + name;
}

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
    ProgressBar bar(err, "sweeping " + analysis::coefficient_name(settings.coefficient));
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
  const int axis = settings.plane.axis;
  const int across = axis == 0 ? 1 : 0;
  const int up = axis == 2 ? 1 : 2;
  plot::ScatterFigure figure;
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

}  // namespace app

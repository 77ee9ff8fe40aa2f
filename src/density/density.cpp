#include "density/density.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <charconv>
#include <chrono>
#include <algorithm>
#include <cmath>

#include "density/png_rgb.h"
#include "parallel/task_group.h"

namespace density {

namespace {

platform::Error bad_option(const std::string& what) {
  return platform::Error{platform::illegal_function_call, "render density", what};
}


// The whole text must be one finite number: "1.5x" leaves characters over, an empty text fails to
// parse, and "inf" parses but is refused by the finiteness test.
std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Between two looks at the stop while the pictures are encoded.
constexpr auto poll_period = std::chrono::milliseconds(20);

}  // namespace

platform::Status check_options(const Options& o) {
  const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
  if (o.width < smallest_side || o.height < smallest_side) {
    return bad_option("--size " + size + ": at least 16 x 16");
  }
  if (o.width > largest_width || o.height > largest_height) {
    return bad_option("--size " + size + ": at most 7680 x 4800");
  }
  if (o.points < 1 || o.points > 100'000'000'000) {
    return bad_option("--points " + std::to_string(o.points) + ": 1 to 10^11");
  }
  if (!(o.gamma >= 0.2 && o.gamma <= 5)) return bad_option("--gamma: 0.2 to 5");
  if (o.bit_depth != 8 && o.bit_depth != 16) {
    return bad_option("--depth " + std::to_string(o.bit_depth) + ": 8 or 16");
  }
  for (const ViewAngle& v : o.views) {
    if (!(v.zoom >= smallest_zoom && v.zoom <= largest_zoom)) return bad_option("--view: zoom 0.1 to 100");
    if (!(std::fabs(v.pitch) <= 90 * radians_per_degree)) return bad_option("--view: pitch -90 to 90");
  }
  if (!(o.margin >= 0 && o.margin <= largest_margin)) return bad_option("--margin: 0 to 0.4");
  if (o.trajectories < 0 || o.threads < 0) return bad_option("trajectories and threads: 0 or more");
  return std::nullopt;
}

std::vector<ViewAngle> run_views() {
  std::vector<ViewAngle> views;
  for (int k = 0; k < 24; ++k) views.push_back(ViewAngle{run_view_angle(k, 24), 0, 1});
  return views;
}

// Fields left off the end keep their defaults, so "30" gives yaw 30, pitch 0, zoom 1. An empty
// field in the middle, as in "30,,2", is refused by number().
std::optional<ViewAngle> parse_view(std::string_view text) {
  ViewAngle v;
  double* fields[] = {&v.yaw, &v.pitch, &v.zoom};
  for (int i = 0; i < 3; ++i) {
    const std::size_t comma = text.find(',');
    const auto value = number(text.substr(0, comma));
    if (!value) return std::nullopt;
    *fields[i] = *value;
    if (comma == std::string_view::npos) break;
    if (i == 2) return std::nullopt;  // a fourth field
    text.remove_prefix(comma + 1);
  }
  // Until here v holds degrees; the conversion leaves zoom unchanged.
  return view_from_degrees(v.yaw, v.pitch, v.zoom);
}

ViewAngle view_from_degrees(double yaw, double pitch, double zoom) {
  return ViewAngle{yaw * radians_per_degree, pitch * radians_per_degree, zoom};
}

// Both numbers must fill their side of the first 'x' exactly. A negative side such as "-5x20"
// still parses and is left to check_options.
std::optional<std::pair<int, int>> parse_size(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  int w = 0, h = 0;
  const auto a = std::from_chars(text.data(), text.data() + x, w);
  const auto b = std::from_chars(text.data() + x + 1, text.data() + text.size(), h);
  if (a.ec != std::errc() || a.ptr != text.data() + x || b.ec != std::errc() ||
      b.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return std::pair{w, h};
}

std::variant<std::unique_ptr<platform::OutputFile>, platform::Error> FileSink::open(int index) {
  const std::string path = path_of_(index);
  return files_.open_for_output(path, "render density " + path);
}

int start_count(const Options& o) {
  if (o.trajectories > 0) return o.trajectories;
  const int workers = o.threads > 0 ? o.threads : parallel::usable_processors();
  return static_cast<int>(std::clamp<std::int64_t>(o.points / least_trajectory_points, 1, lane_group * workers));
}

int views_per_pass(const Options& o, int views, int trajectories) {
  const std::size_t field = DensityField::bytes_for(o.width, o.height);
  const int threads = o.threads > 0 ? o.threads : parallel::usable_processors();
  // The most views that fit (fewer views than threads need room for their binned points,
  // so the bytes do not grow with the count alone).
  int most = 1;
  for (int v = 2; v <= views; ++v) {
    if (field * static_cast<std::size_t>(v) + buffer_bytes(trajectories, v, threads) <= o.memory_budget) most = v;
  }
  return most;
}

ViewFields render_fields(const flow::CoefficientTable& a, const Survey& survey, const Options& options,
                         const std::vector<ViewAngle>& angles, const Control& control) {
  std::vector<Camera> cameras;
  for (const ViewAngle& angle : angles) cameras.emplace_back(survey.box, options.width, options.height, angle);
  AccumulateOptions acc;
  acc.points = options.points;
  acc.trajectories = start_count(options);
  acc.threads = options.threads;
  acc.memory_budget = options.memory_budget;
  acc.fit = options.fit == Fit::attractor;
  acc.margin = options.margin;
  ViewFields out;
  out.result = accumulate_views(DoubleFlow(a), survey.starts, drawing_step(), cameras, options.width,
                                options.height, acc, out.fields, control.stop, control.progress);
  return out;
}

ViewField render_field(const flow::CoefficientTable& a, const Survey& survey, const Options& options,
                       const ViewAngle& angle, const Control& control) {
  ViewFields views = render_fields(a, survey, options, {angle}, control);
  return ViewField{std::move(views.fields[0]), views.result};
}

namespace {

std::variant<Report, platform::Error> render_all(const flow::CoefficientTable& a, flow::Point start,
                                                 const Options& options, Sink& sink,
                                                 const Control& control) {
  const std::vector<ViewAngle> views = options.views.empty() ? run_views() : options.views;
  const int count = static_cast<int>(views.size());
  const Survey survey = survey_attractor(a, start, start_count(options));
  const platform::Error stopped{platform::program_break, "render density", "stopped"};
  const int group = views_per_pass(options, count, start_count(options));
  Report report;
  for (int first = 0; first < count; first += group) {
    const int last = std::min(count, first + group);
    const std::vector<ViewAngle> angles(views.begin() + first, views.begin() + last);
    Control pass_control{control.stop, {}};
    if (control.progress) {
      pass_control.progress = [&](double f) { control.progress((first + f * (last - first)) / count); };
    }
    ViewFields pass = render_fields(a, survey, options, angles, pass_control);
    report.points += pass.result.points * (last - first);
    ++report.passes;
    report.threads = pass.result.threads;
    report.fields = pass.result.fields;
    report.field_bytes = std::max(report.field_bytes, pass.result.field_bytes);
    if (pass.result.stopped) return stopped;
    const int n = last - first;
    // The pictures of the pass are coloured and encoded into memory, each in place of its
    // field (a PNG holds at most 6 bytes a pixel, its field 9), then written and committed
    // in order here. As many pictures as threads are made side by side, one a task; fewer
    // one after another, each in parts (its histogram, its shadow's blur, strips of its rows
    // made and compressed) over all the threads. A stop drops what is not committed.
    std::vector<std::string> encoded(static_cast<std::size_t>(n));
    std::vector<platform::Status> failed(static_cast<std::size_t>(n));
    std::atomic<bool> stopping{false};
    // Giving back a spent field takes tens of milliseconds at 7680 x 4800 (332 MB of pages
    // unmapped); when the pictures are made one after another, a worker does it while this
    // thread goes on with the next picture and the files. Declared in this order so that
    // the frees have ended before their fields go.
    std::vector<DensityField> spent(static_cast<std::size_t>(n));
    std::vector<std::unique_ptr<parallel::TaskGroup>> freeing;
    auto asked = [&] { return control.stop && control.stop(); };
    if (asked()) return stopped;
    {
      const int threads = options.threads > 0 ? options.threads : parallel::usable_processors();
      // Runs the tasks on the threads while the calling thread looks at the stop.
      const RunTasks on_threads = [&](int count, const std::function<void(int)>& task) {
        parallel::TaskGroup group(count, threads, task);
        while (!group.wait_for(poll_period)) {
          if (asked()) stopping.store(true);
        }
      };
      const bool side_by_side = n >= threads;
      auto encode = [&](int i) {
        const std::size_t at = static_cast<std::size_t>(i);
        const std::string where = "render density picture " + std::to_string(first + i);
        try {
          platform::StringOutputFile out;  // the PNG, encoded in memory
          {
            const RunTasks in_parts = side_by_side ? RunTasks{} : on_threads;
            const Colouring colouring(pass.fields[at], options.colormap, options.tone, options.gamma, in_parts);
            const RowSource rows = [&](int y, std::vector<double>& rgb) {
              if (y % 64 == 0 && stopping.load(std::memory_order_relaxed)) return false;
              colouring.row(y, rgb);
              return true;
            };
            failed[at] = write_rgb_png(out, options.width, options.height, options.bit_depth, rows, where,
                                       in_parts);
          }
          if (side_by_side) {
            pass.fields[at] = DensityField{};  // its memory is not needed any more
          } else {
            spent[at] = std::move(pass.fields[at]);
            freeing.push_back(std::make_unique<parallel::TaskGroup>(
                1, 1, [&spent, at](int) { spent[at] = DensityField{}; }));
          }
          encoded[at] = out.take();
        } catch (const std::bad_alloc&) {
          failed[at] = platform::error_from_errno(ENOMEM, where);
        }
      };
      if (side_by_side) {
        on_threads(n, encode);
      } else {
        for (int i = 0; i < n && !stopping.load(); ++i) encode(i);
      }
    }
    if (stopping.load() || asked()) return stopped;
    for (int i = 0; i < n; ++i) {
      if (failed[static_cast<std::size_t>(i)]) return *failed[static_cast<std::size_t>(i)];
    }
    for (int i = 0; i < n; ++i) {
      if (i > 0 && asked()) return stopped;
      auto opened = sink.open(first + i);
      if (auto* error = std::get_if<platform::Error>(&opened)) return *error;
      auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
      std::string& bytes = encoded[static_cast<std::size_t>(i)];
      if (auto error = file.write(bytes)) return *error;
      if (auto error = file.commit()) return *error;
      std::string().swap(bytes);
      ++report.pictures;
    }
  }
  return report;
}

}  // namespace

std::variant<Report, platform::Error> render_pictures(const flow::CoefficientTable& a,
                                                      flow::Point start, const Options& options,
                                                      Sink& sink, const Control& control) {
  if (auto error = check_options(options)) return *error;
  // The fields take hundreds of megabytes: memory that cannot be had is an error, with
  // the pictures committed so far kept and no file of the others.
  try {
    return render_all(a, start, options, sink, control);
  } catch (const std::bad_alloc&) {
    return platform::error_from_errno(ENOMEM, "render density");
  }
}

std::variant<RgbPicture, platform::Error> render_rgb(const flow::CoefficientTable& a, flow::Point start,
                                                     const Options& options, const Control& control) {
  Options eight = options;
  eight.bit_depth = 8;
  if (auto error = check_options(eight)) return *error;
  try {
    // The steps of render_all for a pass of one view, the colouring in place of the PNG.
    const ViewAngle angle = options.views.empty() ? run_views().front() : options.views.front();
    const Survey survey = survey_attractor(a, start, start_count(options));
    ViewField view = render_field(a, survey, options, angle, control);
    if (view.result.stopped || (control.stop && control.stop())) {
      return platform::Error{platform::program_break, "render density", "stopped"};
    }
    RgbPicture picture{options.width, options.height, {}};
    const std::size_t channels = static_cast<std::size_t>(options.width) * 3;
    picture.rgb.resize(channels * static_cast<std::size_t>(options.height));
    const Colouring colouring(view.field, options.colormap, options.tone, options.gamma);
    std::vector<double> values;
    for (int y = 0; y < options.height; ++y) {
      colouring.row(y, values);
      std::uint8_t* row = picture.rgb.data() + channels * static_cast<std::size_t>(y);
      for (std::size_t i = 0; i < channels; ++i) row[i] = sample_8(values[i]);
    }
    return picture;
  } catch (const std::bad_alloc&) {
    return platform::error_from_errno(ENOMEM, "render density");
  }
}

}  // namespace density

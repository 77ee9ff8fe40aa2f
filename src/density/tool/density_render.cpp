// density_render: the density look from the command line, until `quadflow --render
// density` is wired into the program's own command line. Writes
// OUT/Case<SELECTION>-density<NN>.png for the run's 24 views, or one per --view.
//
//   density_render [--size WxH] [--points N] [--colormap viridis|ember|ink]
//                  [--tone log|equalize] [--gamma G] [--depth 8|16]
//                  [--view YAW[,PITCH[,ZOOM]]]... [--out DIR] [--threads N]
//                  [--trajectories N] SELECTION
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "density/density.h"
#include "flow/case_catalogue.h"
#include "flow/coefficients.h"

namespace {

std::atomic<bool> g_signalled{false};
// The handler does nothing but set the flag. The renderer polls it through control.stop, so an
// interrupted run still unwinds through render_pictures and discards its unfinished picture.
void on_signal(int) { g_signalled.store(true); }

int usage(const std::string& problem) {
  std::fprintf(stderr, "density_render: %s\n", problem.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  density::Options options;
  std::string out = ".", selection;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again. A value may begin with a minus sign, as in --view -15.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) return {};
      return argv[++i];
    };
    if (arg == "--size") {
      const auto size = density::parse_size(value());
      if (!size) return usage("--size wants WxH");
      options.width = size->first;
      options.height = size->second;
    } else if (arg == "--points") {
      options.points = std::atoll(value().c_str());
    } else if (arg == "--colormap") {
      const auto map = density::colormap_named(value());
      if (!map) return usage("--colormap: viridis, ember or ink");
      options.colormap = *map;
    } else if (arg == "--tone") {
      const auto tone = density::tone_named(value());
      if (!tone) return usage("--tone: log or equalize");
      options.tone = *tone;
    } else if (arg == "--gamma") {
      options.gamma = std::atof(value().c_str());
    } else if (arg == "--depth") {
      options.bit_depth = std::atoi(value().c_str());
    } else if (arg == "--view") {
      const auto view = density::parse_view(value());
      if (!view) return usage("--view wants YAW[,PITCH[,ZOOM]]");
      // The order of the --view options numbers the files: the first is picture 0 and goes to
      // density00.
      options.views.push_back(*view);
    } else if (arg == "--out") {
      out = value();
    } else if (arg == "--threads") {
      options.threads = std::atoi(value().c_str());
    } else if (arg == "--trajectories") {
      options.trajectories = std::atoi(value().c_str());
    } else if (!arg.empty() && arg[0] == '-') {
      return usage("unknown option " + arg);
    } else {
      selection = arg;
    }
  }
  flow::CoefficientTable a{};
  // The length decides first: text as long as a case code is decoded directly, and anything else
  // is looked up in the catalogue, which gives null for an unknown name.
  if (selection.size() == flow::case_code_length) {
    flow::decode_case_code(selection, a);
  } else if (const char* code = flow::catalogue_code(selection)) {
    flow::decode_case_code(code, a);
  } else {
    return usage("a case letter A-S or a 31-character case code is needed");
  }
  // Checked before the output directory is made, so refused options leave nothing on disk.
  if (auto error = density::check_options(options)) return usage(error->reason);

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  const bool bar = isatty(STDERR_FILENO);
  // Used only for the progress line; 24 has to agree with the number of views render_pictures
  // makes when none are given.
  const int count = options.views.empty() ? 24 : static_cast<int>(options.views.size());
  density::Control control;
  control.stop = [] { return g_signalled.load(); };
  control.progress = [&](int k, double f) {
    if (!bar) return;
    // Relies on f staying in 0..1, or the count of blanks would go negative. At f = 0.5 the bar
    // has 20 marks, 20 blanks and 50%. The carriage return redraws the same line.
    const int width = 40, filled = static_cast<int>(f * width);
    std::fprintf(stderr, "\rpicture %2d/%d [%s%s] %3d%%", k + 1, count,
                 std::string(filled, '#').c_str(), std::string(width - filled, ' ').c_str(),
                 static_cast<int>(f * 100));
  };
  auto files = platform::make_disk_file_system();
  if (auto error = files->make_directories(out, "render density " + out)) {
    std::fprintf(stderr, "%s\n", platform::error_report(*error).c_str());
    return 1;
  }
  // The sink holds a reference to the file system and the lambda refers to out and selection, so
  // all three must outlive it. Numbers are padded to two digits: 3 gives "03", 100 stays "100".
  density::FileSink sink(*files, [&](int k) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d", k);
    return out + "/Case" + selection + "-density" + name + ".png";
  });
  // The start point is chosen by the selection as typed, not by the decoded table, so a full case
  // code is judged by its own text.
  const auto result = density::render_pictures(a, density::run_start_point(selection), options,
                                               sink, control);
  if (bar) std::fprintf(stderr, "\n");
  if (const auto* error = std::get_if<platform::Error>(&result)) {
    // 130 is the shell's convention for an interrupt (128 + 2), returned for SIGTERM as well. A
    // stop prints no error; other failures give 1 and bad usage gives 2.
    if (error->number == platform::program_break) return 130;
    std::fprintf(stderr, "%s\n", platform::error_report(*error).c_str());
    return 1;
  }
  const auto& report = std::get<density::Report>(result);
  // A megabyte here is 2^20 bytes: one 1920 x 1200 field of 20,736,000 bytes prints as 19.8.
  std::fprintf(stderr, "%d pictures, %lld points, %d threads, %d fields, %.1f MB\n", report.pictures,
               static_cast<long long>(report.points), report.threads, report.fields,
               report.field_bytes / 1048576.0);
  return 0;
}

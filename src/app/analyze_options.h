// The command line of the analysis: its options struct, its table and its cross-checks,
// one set for both spellings, `quadflow analyze [OPTIONS] [SELECTION]` and
// `quadflow --analyze [OPTIONS] [SELECTION]` (app/options.cpp hands the second to this
// parser, so the two accept the same options by the same rules).
#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/coefficient.h"
#include "analysis/lyapunov_map.h"
#include "analysis/plane.h"
#include "cli/parser.h"
#include "flow/lyapunov.h"
#include "flow/vector_field.h"

namespace app {

struct AnalyzeOptions {
  // The positional words joined by single blanks, leading blanks removed; the name of
  // --flow's flow once the line is read (apply_flow).
  std::string selection;
  // The flow of --flow, and --name.
  std::optional<flow::Flow> flow;
  std::string name;
  // Where --sweep and --section write their files.
  std::string out_dir = ".";
  bool out_given = false;
  // --start: where the trajectory starts; unset: where the selection's run starts.
  std::optional<flow::Point> start;
  // --time, --transient, --step; unset ones take the defaults of flow::LyapunovSettings
  // (or of the section, analysis::SectionSettings).
  std::optional<long double> time, transient, step;
  bool json = false;
  // What is computed: the spectrum and equilibria (the default), only the equilibria, a
  // parameter sweep or a Poincare section (the last two write a PNG and CSV into out_dir).
  enum class Task { spectrum, equilibria, sweep, section, map };
  Task task = Task::spectrum;
  // --sweep EQ:TERM=LO:HI[:N].
  analysis::Coefficient sweep_coefficient;
  double sweep_low = 0, sweep_high = 1;
  int sweep_count = 400;
  // --map EQ:TERM=LO:HI:N,EQ:TERM=LO:HI:M (the first axis varies along a row), with the
  // ranges of --zoom-into X0:X1,Y0:Y1 put in place of the map's when given.
  analysis::MapAxis map_x, map_y;
  bool zoom = false;
  double zoom_x0 = 0, zoom_x1 = 0, zoom_y0 = 0, zoom_y1 = 0;
  // --db FILE: the map's rows kept in SQLite, so that a stopped map resumes.
  std::optional<std::string> db;
  // --section PLANE.
  analysis::Plane section_plane;
  // --silent and --headless: what an analysis does anyway (no sound, no window); taken so
  // that a run's command line with --analyze added is an analysis's.
  bool silent = false, headless = false;
  bool help = false;
  bool version = false;
};

// Reads the words after `quadflow analyze` (or a run's line with its --analyze taken out)
// by the analysis's table and checks them together. A repeated option is refused, and an
// option of the run's that the analysis does not take is "option '--gif' does not go with
// 'analyze'".
std::variant<AnalyzeOptions, cli::UsageError> parse_analyze_options(const std::vector<std::string>& args);

// The analysis's table, one row per option in the order --help lists them (the run's line
// takes the rows it does not have itself from here, for --analyze).
const std::vector<cli::Option<AnalyzeOptions>>& analyze_table();

// The analysis's options, worded for `quadflow analyze --help`, in the order it lists
// them: for the help, the manual page and the completion.
const std::vector<cli::OptionInfo>& analyze_option_infos();

// The settings of the spectrum: the defaults, with --time, --transient and --step applied.
flow::LyapunovSettings analysis_settings(const AnalyzeOptions& options);

}  // namespace app

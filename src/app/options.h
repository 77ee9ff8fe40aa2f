// The command line: options and the selection words.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/coefficient.h"
#include "analysis/plane.h"
#include "app/option_rows.h"
#include "cli/parser.h"
#include "density/settings.h"
#include "explore/view_angles.h"
#include "flow/lyapunov.h"
#include "platform/screen_size.h"
#include "render/trajectory.h"

namespace app {

// Where the screen is shown.
enum class Display {
  automatic,  // a window when a display can be opened, otherwise in memory only
  window,     // a window, or fail
  headless,   // in memory only
};


// Which picture files a run writes for each picture.
enum class PictureFormat { bmp, png, both };

// The colours of the picture files: the fixed file colour table (the BMPs always have it
// unless `screen`), or the screen's palette as the window shows it.
enum class FilePalette { file, screen };

// --points: the points drawn per picture, at most this many (the step count is 32-bit).
constexpr std::int32_t max_points = 1000000000;

constexpr int default_fps = 12;

struct Options {
  // The positional words joined by single blanks, leading blanks removed: the command tail.
  std::string selection;
  std::string out_dir = ".";
  // No audio device: the run makes no sound and never waits for the speaker.
  bool silent = false;
  // Where to record the sound track as a WAV file, relative to the current directory
  // (not to out_dir); empty: no recording.
  std::string wav_path;
  Display display = Display::automatic;
  int zoom = platform::default_zoom;  // the window's first scale, min_zoom..max_zoom
  bool hold = false;  // keep the window open after the last picture until a key
  PictureFormat format = PictureFormat::bmp;
  // Pictures and screen are (320 * scale) x (200 * scale) pixels, 1..max_scale.
  int scale = 1;
  // Also write the pictures as one animated GIF, to gif_file, or when that is empty to
  // the default name in out_dir; fps frames per second.
  bool gif = false;
  std::string gif_file;
  int fps = default_fps;
  FilePalette palette = FilePalette::file;
  // --start: where the trajectory starts; unset: where the selection's always did.
  std::optional<flow::Point> start;
  // --export: the drawn trajectory as CSV or .npy, to this path (relative to the current
  // directory, not to out_dir); every `export_every`-th point.
  std::string export_path;
  std::int32_t export_every = 1;
  bool help = false;
  bool version = false;

  // What the program does with the selection: draw it (the run), or one of the modes of
  // app/analyze.h.
  enum class Mode { pictures, analyze, print_code, print_equations };
  Mode mode = Mode::pictures;
  // The flow of --flow (no selection words may be given then); the selection becomes its
  // name (apply_flow): --name, its code, or a digest of its coefficients.
  std::optional<flow::Flow> flow;
  std::string name;  // --name

  // --analyze settings; unset ones take the defaults of flow::LyapunovSettings.
  std::optional<long double> analysis_time, analysis_transient, analysis_step;
  bool json = false;
  // What --analyze computes: the spectrum and equilibria (the default), only the
  // equilibria, a parameter sweep or a Poincare section (the last two write a PNG and
  // CSV into out_dir).
  enum class AnalysisTask { spectrum, equilibria, sweep, section };
  AnalysisTask analysis_task = AnalysisTask::spectrum;
  // --sweep EQ:TERM=LO:HI[:N].
  analysis::Coefficient sweep_coefficient;
  double sweep_low = 0, sweep_high = 1;
  int sweep_count = 400;
  // --section PLANE.
  analysis::Plane section_plane;
  bool out_given = false;  // --out was given
  // --view: draw the one picture at these angles instead of the 24 pictures (for
  // quadflow explore: the view it starts at, and Home goes back to), in either look.
  std::optional<explore::ViewAngles> view;
  // --render density: the density look (app/density_run.h) in place of the exact pictures,
  // with its --size, --points, --colormap, --tone, --gamma and --depth.
  enum class Look { exact, density };
  Look look = Look::exact;
  density::Options density;
  // --points, as given: the drawn points of a picture in either look (applied to `steps`
  // or `density` once the look is known).
  std::optional<std::int64_t> points;
  // The integration's step counts: --points sets the total (the survey stays); tests of
  // the driver run the same path with fewer steps.
  render::StepCounts steps;
};

// A command line that cannot be run (cli/parser.h): one line naming the problem, and any
// lines to show under it (the equations of --flow with a caret under the offending place).
using UsageError = cli::UsageError;

// Parses the arguments after the program name. "--" ends the options; words after it are
// selection words even when they start with "-".
std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args);

// Parses the arguments after a subcommand's name as parse_options does, but accepts only
// the options named in `allowed` (all when nullptr; any other is a usage error naming
// `command`), starting from `preset`, which holds what the subcommand implies (its mode).
std::variant<Options, UsageError> parse_command_options(const std::vector<std::string>& args,
                                                        const std::vector<std::string>* allowed,
                                                        Options preset, const std::string& command);

// For a command with a table of its own that takes part of the run's options: an option
// of the run it does not take is "option '--x' does not go with 'COMMAND'" (not unknown),
// and a code starting with '-' is told to go after '--' (a cli::Rules::explain_unknown).
std::optional<std::string> refuse_run_option(const std::string& word, const std::string& command);

// The options --analyze goes with (but --analyze itself), in the order of the option
// table: those that `quadflow analyze` accepts.
const std::vector<std::string>& analysis_option_names();

// The option table of the run (and of analyze, which takes a part of it), for
// the generated help, manual page and completion.
const std::vector<cli::OptionInfo>& option_infos();

// The lines --help gives for the options named in `names` (all when nullptr), in the
// order of the option table.
std::string options_help(const std::vector<std::string>* names);

// The options of the table named in `names`, in the table's order, each with the help
// text `text` gives it (for a command that uses it in a way of its own), or its own when
// that is nullptr. The texts must outlive the result.
std::vector<cli::OptionInfo> option_infos_for(const std::vector<std::string>& names,
                                              const std::function<const std::string*(const cli::OptionInfo&)>& text);

// The options of quadflow analyze (analysis_option_names) worded for a command that only
// analyses, and their lines for its --help.
const std::vector<cli::OptionInfo>& analysis_option_infos();
std::string analysis_options_help();

// The paragraph of --help on the equations of --flow.
std::string equations_help();

// The settings of --analyze: the defaults, with --time, --transient and --step applied.
flow::LyapunovSettings analysis_settings(const Options& options);

// The text of --help.
std::string help_text();

// The text of --version.
std::string version_text();

}  // namespace app

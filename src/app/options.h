// The command line: options and the selection words.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/analyze_options.h"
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
  // --analyze: the line as the analysis's own parser read it (app/analyze_options.h), so
  // that it is the line of `quadflow analyze`; set exactly when mode is Mode::analyze.
  std::optional<AnalyzeOptions> analysis;
  // The flow of --flow (no selection words may be given then); the selection becomes its
  // name (apply_flow): --name, its code, or a digest of its coefficients.
  std::optional<flow::Flow> flow;
  std::string name;  // --name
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
// selection words even when they start with "-". A line with --analyze is read again by
// the analysis's parser (parse_analyze_options, without the --analyze), into `analysis`.
std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args);

// The rules of a command with a table of its own that takes part of the run's options
// (rules.command names it): an option of the run it does not take is "option '--x' does
// not go with 'COMMAND'" (not unknown) and is never taken as a value, and a code starting
// with '-' is told to go after '--'.
void refuse_run_options(cli::Rules& rules);

// The options of the run's line, for the generated help, manual page and completion: its
// own, and after --analyze those of the analysis's table it has not, worded "with
// --analyze: ...".
const std::vector<cli::OptionInfo>& option_infos();

// The lines --help gives for the options named in `names` (all when nullptr), in the
// order of option_infos().
std::string options_help(const std::vector<std::string>* names);

// The paragraph of --help on the equations of --flow.
std::string equations_help();

// The text of --help.
std::string help_text();

// The text of --version.
std::string version_text();

}  // namespace app

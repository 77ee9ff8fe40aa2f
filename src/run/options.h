// The command line: options and the selection words.
#pragma once
#include <string>
#include <variant>
#include <vector>

namespace run {

// Where the screen is shown.
enum class Display {
  automatic,  // a window when a display can be opened, otherwise in memory only
  window,     // a window, or fail
  headless,   // in memory only
};

// Whole factors the window may be scaled by.
constexpr int min_zoom = 1;
constexpr int max_zoom = 8;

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
  int zoom = 3;       // the window's first scale
  bool hold = false;  // keep the window open after the last picture until a key
  bool help = false;
  bool version = false;
};

// A command line that cannot be run; `message` names the problem in one line.
struct UsageError {
  std::string message;
};

// Parses the arguments after the program name. "--" ends the options; words after it are
// selection words even when they start with "-".
std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args);

// The text of --help.
std::string help_text();

// The text of --version.
std::string version_text();

}  // namespace run

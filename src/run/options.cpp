/*
 * Turns the command line into an Options value, or into one message when it is wrong, and builds
 * the help and version texts. One table holds the names, help and handler of each option: the
 * parser looks options up in it and the help is printed from the same entries, so an option added
 * there is both accepted and listed. Arguments that are not options are joined into the selection,
 * which is not compared with the case catalogue here.
 */
#include "run/options.h"

#include <functional>
#include <optional>

#include "flow/case_catalogue.h"
#include "flow/equations.h"

namespace run {

namespace {

// One option: its names, whether it takes a value, and what it does with it. A handler
// returns an error message, or nullopt.
struct OptionSpec {
  // Written without the leading dashes, as find_long compares it and help_text adds them.
  const char* long_name;
  // 0 when there is no short form; find_short skips such entries.
  char short_name;
  const char* value_name;  // nullptr: takes no value
  // May hold line ends; help_text indents the lines after the first.
  const char* help;
  // The string is the option's value, and is empty for an option that takes none.
  std::function<std::optional<std::string>(Options&, const std::string&)> apply;
};

// Fails when the other display was chosen before, in whichever order the two options come.
// Repeating the same option is accepted, since the choice doesn't change.
std::optional<std::string> choose_display(Options& o, Display d) {
  if (o.display != Display::automatic && o.display != d) {
    return "--window and --headless cannot be used together";
  }
  o.display = d;
  return std::nullopt;
}

// Built once, on the first call, and never changed afterwards, so the pointers that find_long and
// find_short return into it stay valid. The order of the entries is their order in the help.
const std::vector<OptionSpec>& option_table() {
  static const std::vector<OptionSpec> table = {
      {"out", 0, "DIR", "write the pictures into DIR (created when missing; default: .)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         // An empty value can still arrive here, from "--out=" or from an empty argument after
         // "--out".
         if (v.empty()) return "--out needs a directory name";
         o.out_dir = v;
         return std::nullopt;
       }},
      {"silent", 0, nullptr, "make no sound: open no audio device and never wait for one",
       [](Options& o, const std::string&) -> std::optional<std::string> {
         o.silent = true;
         return std::nullopt;
       }},
      {"wav", 0, "FILE",
       "also record the sound to FILE, a WAV (the path is taken from the\n"
       "current directory, not from --out)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         if (v.empty()) return "--wav needs a file name";
         o.wav_path = v;
         return std::nullopt;
       }},
      {"window", 0, nullptr, "show the screen in a window; fail when none can be opened",
       [](Options& o, const std::string&) { return choose_display(o, Display::window); }},
      {"headless", 0, nullptr, "keep the screen in memory only, even when a display is there",
       [](Options& o, const std::string&) { return choose_display(o, Display::headless); }},
      {"zoom", 0, "N", "scale the window by the whole factor N, 1 to 8 (default 3)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         // At most two digits, so std::stoi can neither throw nor overflow. Signs and blanks are
         // refused, while a leading zero passes: "08" gives 8.
         const bool digits = !v.empty() && v.size() <= 2 &&
                             v.find_first_not_of("0123456789") == std::string::npos;
         // 0 stands for text that is not a number; it lies below the allowed range, so the one
         // range check below reports both kinds of mistake.
         const int n = digits ? std::stoi(v) : 0;
         if (n < min_zoom || n > max_zoom) {
           return "--zoom needs a whole number from " + std::to_string(min_zoom) + " to " +
                  std::to_string(max_zoom) + ", not '" + v + "'";
         }
         o.zoom = n;
         return std::nullopt;
       }},
      {"hold", 0, nullptr, "keep the window open after the last picture until a key",
       [](Options& o, const std::string&) -> std::optional<std::string> {
         o.hold = true;
         return std::nullopt;
       }},
      {"help", 'h', nullptr, "show this help and exit",
       [](Options& o, const std::string&) -> std::optional<std::string> {
         o.help = true;
         return std::nullopt;
       }},
      {"version", 0, nullptr, "show the version and exit",
       [](Options& o, const std::string&) -> std::optional<std::string> {
         o.version = true;
         return std::nullopt;
       }},
  };
  return table;
}

// The name must match in full; a shortened one such as "sil" is not found.
const OptionSpec* find_long(const std::string& name) {
  for (const auto& spec : option_table()) {
    if (name == spec.long_name) return &spec;
  }
  return nullptr;
}

const OptionSpec* find_short(char name) {
  for (const auto& spec : option_table()) {
    if (spec.short_name != 0 && spec.short_name == name) return &spec;
  }
  return nullptr;
}

}  // namespace

// Goes through the arguments once, applying each option as it is met, and returns at the first
// mistake. A wrong option after --help is therefore still an error, because the caller sees the
// help flag only when the whole line has parsed.
std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> words;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as words, and so does everything after "--", even
    // when it looks like an option.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    std::optional<std::string> inline_value;
    // The option as messages name it, without any inline value: "--zoom=9" is shown as "--zoom".
    std::string shown;
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      // Split at the first '=' only, so "--wav=a=b" gives the name "wav" and the value "a=b".
      if (const auto eq = name.find('='); eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name.resize(eq);
      }
      spec = find_long(name);
      shown = "--" + name;
    } else if (arg.size() == 2) {
      spec = find_short(arg[1]);
      shown = arg;
    }
    if (!spec) {
      return UsageError{"unknown option '" + (shown.empty() ? arg : shown) +
                        "' (a selection that starts with '-' goes after '--')"};
    }
    std::string value;
    // An inline value is kept as an optional so that "--out=" (a value, though empty) differs from
    // "--out", which takes the next argument.
    if (spec->value_name) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // Moves i on, so the loop doesn't see the value again. The next argument is taken whatever
        // it looks like: in "--out -- x" the directory is "--" and option parsing goes on.
        value = args[++i];
      } else {
        return UsageError{"option " + shown + " needs a value " + spec->value_name};
      }
    } else if (inline_value) {
      return UsageError{"option " + shown + " takes no value"};
    }
    if (auto message = spec->apply(options, value)) return UsageError{*message};
  }
  // Words are joined by one blank each, so a selection typed as several arguments arrives as one
  // string.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) options.selection += ' ';
    options.selection += words[i];
  }
  // Only leading blanks go; inner and trailing ones stay. The arguments "" and "s" join to " s"
  // and become "s". When nothing but blanks is left, the whole string is erased and the selection
  // is empty.
  const auto first = options.selection.find_first_not_of(' ');
  options.selection.erase(0, first == std::string::npos ? options.selection.size() : first);
  return options;
}

std::string help_text() {
  std::string text =
      "Usage: quadflow [OPTIONS] [--] [SELECTION]\n"
      "\n"
      "Draws the strange attractor of a simple chaotic flow from 24 angles, 15 degrees\n"
      "apart, and saves each picture as a 320 x 200, 16-colour bitmap.\n"
      "\n"
      "SELECTION is a case letter A to S (either case), or a 31-character case code: a\n"
      "type letter followed by 30 coefficient letters, each worth (character code - 77)/10,\n"
      "for the terms 1 x x^2 x*y x*z y y^2 y*z z z^2 of dx, then dy, then dz. Without a\n"
      "selection, or with one that names no case, the program asks for a letter.\n"
      "A code that starts with '-' goes after '--'.\n"
      "\n"
      "Cases:\n";
  // The case list comes from the catalogue, with the equations worked out from each code, so it
  // follows the catalogue without an edit here.
  for (const auto& entry : flow::case_catalogue) {
    text += "  " + std::string(entry.letter) + "  " + flow::format_equations(entry.code) + "\n";
  }
  text +=
      "\n"
      "Options:\n";
  for (const auto& spec : option_table()) {
    // The four blanks are as wide as "-h, ", so the long names line up whether or not there is a
    // short one.
    std::string names = spec.short_name ? std::string("-") + spec.short_name + ", " : "    ";
    names += "--" + std::string(spec.long_name);
    if (spec.value_name) names += " " + std::string(spec.value_name);
    // Names of 22 characters or more are not cut; their help text just starts further to the
    // right.
    if (names.size() < 22) names.resize(22, ' ');
    // A help text of several lines goes on under the first one.
    std::string help = spec.help;
    // The indent is the names column plus the two blanks before it and the one after it: 22 + 3 =
    // 25. The search resumes behind the line end just handled, and the inserted blanks hold none,
    // so the loop ends.
    for (auto nl = help.find('\n'); nl != std::string::npos; nl = help.find('\n', nl + 1)) {
      help.insert(nl + 1, names.size() + 3, ' ');
    }
    text += "  " + names + " " + help + "\n";
  }
  text +=
      "\n"
      "Files: picture k (0 to 23) of selection SEL is written as Case + SEL + kk + .bmp,\n"
      "for example CaseS00.bmp to CaseS23.bmp. In a name every byte of the selection stays\n"
      "as it is except control bytes, bytes above 126 and / \\ < > : \" | ? *, which are\n"
      "written as % and two hex digits (a slash becomes %2F). Each file is written under a\n"
      "temporary name and renamed into place when complete.\n"
      "\n"
      "Sound: the beep after each picture, its count in Morse code and the two closing\n"
      "sweeps play on the default audio device; the Morse of one picture sounds while the\n"
      "run goes on, and a full tone queue or a beep makes the run wait for the sound.\n"
      "When no audio device opens, the run is silent and says so on standard error.\n"
      "--wav FILE writes the sound track (16-bit PCM, mono, 44100 Hz; the tones back to\n"
      "back, without the idle time between them) on a virtual clock, so it never slows a\n"
      "run; it is written when the run ends, after the last picture, on ESC or on an\n"
      "error, under a temporary name that is renamed into place when complete. With both\n"
      "a device and --wav, both play.\n"
      "\n"
      "Keys: ESC ends a run at once; the pictures saved so far stay, and the tones\n"
      "already queued play out.\n"
      "\n"
      "Screen: the pictures are shown in a window when a display can be opened (DISPLAY or\n"
      "WAYLAND_DISPLAY is set), otherwise they are only saved. Everything printed on the\n"
      "screen also goes to standard output. Keys are read from the window and from\n"
      "standard input alike. Closing the window ends the program as ESC\n"
      "does (status 0); Ctrl+C or Ctrl+Break in the window, or Ctrl+C in the terminal,\n"
      "interrupts it (status 130). The pictures saved so far stay.\n"
      "\n"
      "Exit status: 0 when the run ends (after the 24th picture, on ESC or when the window\n"
      "is closed), 1 after a run-time error (\"Error N at pgm-ctr: ...\") or when --window\n"
      "finds no display, 2 for a bad command line, 130 when interrupted.\n";
  return text;
}

// QUADFLOW_VERSION has to be a macro that expands to a string literal, because the three pieces
// are joined at compile time.
std::string version_text() { return "quadflow " QUADFLOW_VERSION "\n"; }

}  // namespace run

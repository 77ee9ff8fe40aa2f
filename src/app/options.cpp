#include "app/options.h"

#include "app/command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include "bitmap/gif_export.h"
#include "explore/exact_view.h"
#include "explore/view_state.h"
#include "flow/case_catalogue.h"
#include "flow/equation_parser.h"
#include "flow/coefficients.h"
#include "flow/equations.h"
#include "flow/lyapunov.h"
#include "platform/text_escape.h"

namespace app {

namespace {

// One option: its names, whether it takes a value, and what it does with it. A handler
// returns an error message, or nullopt. The help text may run over several lines.
struct OptionSpec {
  const char* long_name;
  char short_name;
  const char* value_name;  // nullptr: takes no value
  std::string help;
  std::function<std::optional<std::string>(Options&, const std::string&)> apply;
  // For a value that may be left out: whether the next word is the value. Without it an
  // optional value is only given as --name=VALUE. nullptr: the value is required.
  bool (*next_word_is_value)(const std::string& word) = nullptr;
};

std::optional<std::string> choose_display(Options& o, Display d) {
  if (o.display != Display::automatic && o.display != d) {
    return "--window and --headless cannot be used together";
  }
  o.display = d;
  return std::nullopt;
}

// A word of the command line as it may be shown in a message: bytes outside the printable
// range (which could drive the terminal) are written as \xHH.
std::string printable(const std::string& word) {
  return platform::escape_bytes(word, platform::EscapeRule::printable_ascii);
}

// "lo to hi", the way the messages and the help give a range.
std::string range_text(int lo, int hi) { return std::to_string(lo) + " to " + std::to_string(hi); }

// Sets the mode, unless another mode was chosen already.
std::optional<std::string> set_mode(Options& o, Options::Mode mode, const char* name) {
  if (o.mode != Options::Mode::pictures && o.mode != mode) {
    return std::string("--") + name + " cannot be combined with another of --analyze, "
           "--print-code and --print-equations";
  }
  o.mode = mode;
  return std::nullopt;
}

// A decimal number such as 1000, 0.02 or 1e6: digits, one point, an exponent; nothing else.
std::optional<long double> decimal_value(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  const long double v = std::strtold(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A handler for --time, --transient and --step: a finite number, positive or (for the
// transient) not below 0.
auto analysis_value(std::optional<long double> Options::*field, const char* name,
                    bool zero_allowed) {
  return [field, name, zero_allowed](Options& o, const std::string& v) -> std::optional<std::string> {
    const auto value = decimal_value(v);
    if (!value || *value < 0 || (*value == 0 && !zero_allowed)) {
      return std::string("--") + name + " needs a " + (zero_allowed ? "number not below 0" : "positive number") +
             ", not '" + printable(v) + "'";
    }
    o.*field = *value;
    return std::nullopt;
  };
}

std::string number_text(long double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%Lg", v);
  return text;
}

// A whole decimal number in lo..hi, nothing before or after it.
std::optional<int> whole_number(const std::string& text, int lo, int hi) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [last, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || last != end || text.empty() || value < lo || value > hi) {
    return std::nullopt;
  }
  return value;
}

bool ends_in_gif(const std::string& word) {
  if (word.size() < 5 || word[0] == '-') return false;
  std::string tail = word.substr(word.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return tail == ".gif";
}

const std::vector<OptionSpec>& option_table() {
  static const flow::LyapunovSettings defaults;
  static const std::vector<OptionSpec> table = {
      {"out", 0, "DIR", "write the pictures into DIR (created when missing; default: .)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         if (v.empty()) return "option '--out' needs a directory name, not an empty text";
         o.out_dir = v;
         return std::nullopt;
       }},
      {"silent", 0, nullptr, "make no sound: open no audio device and never wait for one",
       [](Options& o, const std::string&) -> std::optional<std::string> {
         o.silent = true;
         return std::nullopt;
       }},
      {"wav", 0, "FILE",
       "also record the sound to FILE, a WAV (the path is taken from the "
       "current directory, not from --out)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         if (v.empty()) return "option '--wav' needs a file name, not an empty text";
         o.wav_path = v;
         return std::nullopt;
       }},
      {"window", 0, nullptr, "show the screen in a window; fail when none can be opened",
       [](Options& o, const std::string&) { return choose_display(o, Display::window); }},
      {"headless", 0, nullptr, "keep the screen in memory only, even when a display is there",
       [](Options& o, const std::string&) { return choose_display(o, Display::headless); }},
      {"zoom", 0, "N",
       "scale the window by the whole factor N, " + range_text(platform::min_zoom, platform::max_zoom) +
           " (default " + std::to_string(platform::default_zoom) +
           "); a --scale screen is shrunk to fit, and shows all its pixels at N = scale",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         const bool digits = !v.empty() && v.size() <= 2 &&
                             v.find_first_not_of("0123456789") == std::string::npos;
         const int n = digits ? std::stoi(v) : 0;
         if (n < platform::min_zoom || n > platform::max_zoom) {
           return "--zoom needs a whole number from " + range_text(platform::min_zoom, platform::max_zoom) +
                  ", not '" + printable(v) + "'";
         }
         o.zoom = n;
         return std::nullopt;
       }},
      {"hold", 0, nullptr, "keep the window open after the last picture until a key",
       [](Options& o, const std::string&) -> std::optional<std::string> {
         o.hold = true;
         return std::nullopt;
       }},
      {"flow", 0, "EQUATIONS",
       "the flow written as equations (see Equations), in place of SELECTION",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         if (o.flow_code) return "--flow is given twice";
         auto parsed = flow::parse_equations(v);
         if (auto* error = std::get_if<flow::EquationError>(&parsed)) {
           // The first line says it all; the text and the caret follow under it.
           return "--flow: " + flow::describe_equation_error(v, *error);
         }
         o.flow_code = std::get<std::string>(parsed);
         return std::nullopt;
       }},
      {"analyze", 0, nullptr,
       "analyse the flow instead of drawing it (see Analysis); the SELECTION all gives a "
       "table of the 19 cases, computed in parallel",
       [](Options& o, const std::string&) { return set_mode(o, Options::Mode::analyze, "analyze"); }},
      {"time", 0, "T", "with --analyze: average over time T (default " + number_text(defaults.time) + ")",
       analysis_value(&Options::analysis_time, "time", false)},
      {"transient", 0, "T",
       "with --analyze: first discard time T (default " + number_text(defaults.transient) + ")",
       analysis_value(&Options::analysis_transient, "transient", true)},
      {"step", 0, "H", "with --analyze: RK4 step size H (default " + number_text(defaults.step) + ")",
       analysis_value(&Options::analysis_step, "step", false)},
      {"json", 0, nullptr, "with --analyze: print the results as JSON",
       [](Options& o, const std::string&) -> std::optional<std::string> {
         o.json = true;
         return std::nullopt;
       }},
      {"print-code", 0, nullptr, "print the case code of the selection (or of --flow) and exit",
       [](Options& o, const std::string&) { return set_mode(o, Options::Mode::print_code, "print-code"); }},
      {"print-equations", 0, nullptr, "print the equations of the selection (or of --flow) and exit",
       [](Options& o, const std::string&) {
         return set_mode(o, Options::Mode::print_equations, "print-equations");
       }},
      {"format", 0, "FMT",
       "picture files: bmp, png or both (default: bmp); a PNG is 4-bit, in the bitmap's "
       "colours, named .png for .bmp",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         if (v == "bmp") {
           o.format = PictureFormat::bmp;
         } else if (v == "png") {
           o.format = PictureFormat::png;
         } else if (v == "both") {
           o.format = PictureFormat::both;
         } else {
           return "--format must be bmp, png or both, not '" + v + "'";
         }
         return std::nullopt;
       }},
      {"scale", 0, "N",
       "draw at " + std::to_string(platform::base_screen_width) + "N x " +
           std::to_string(platform::base_screen_height) + "N pixels, N = " +
           range_text(min_scale, max_scale) + " (default: 1): the same views in finer detail",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         const auto n = whole_number(v, min_scale, max_scale);
         if (!n) return "--scale must be a whole number from " + range_text(min_scale, max_scale) + ", not '" + v + "'";
         o.scale = *n;
         return std::nullopt;
       }},
      {"view", 0, "YAW[,PITCH[,ZOOM]]",
       "draw only the picture seen from YAW degrees about the vertical axis (picture k "
       "is at 15k), tilted by PITCH degrees (" + range_text(-90, 90) + ", default 0) and "
       "zoomed by ZOOM (" + number_text(explore::smallest_zoom) + " to " +
           number_text(explore::largest_zoom) + ", default 1), as Case + SEL + _yYAW_pPITCH_zZOOM + "
       ".bmp (or .png) in DIR; at pitch 0 and zoom 1 it is picture k of a run",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         const auto angles = explore::parse_view_angles(v);
         if (!angles || angles->zoom < explore::smallest_zoom || angles->zoom > explore::largest_zoom) {
           return "--view needs YAW[,PITCH[,ZOOM]]: numbers, the pitch from -90 to 90 and the zoom from " +
                  number_text(explore::smallest_zoom) + " to " + number_text(explore::largest_zoom) +
                  ", not '" + printable(v) + "'";
         }
         o.view = *angles;
         return std::nullopt;
       }},
      {"gif", 0, "[=FILE]",
       "also write the 24 pictures as one GIF that loops forever, to FILE or else Case + SEL "
       "+ .gif in DIR; FILE goes after '=', or is the next word if that ends in .gif",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         o.gif = true;
         o.gif_file = v;
         return std::nullopt;
       },
       ends_in_gif},
      {"fps", 0, "N",
       "frames per second of the GIF, " + range_text(bitmap::min_fps, bitmap::max_fps) +
           " (default: " + std::to_string(default_fps) + ")",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         const auto n = whole_number(v, bitmap::min_fps, bitmap::max_fps);
         if (!n) return "--fps must be a whole number from " + range_text(bitmap::min_fps, bitmap::max_fps) + ", not '" + v + "'";
         o.fps = *n;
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

// A handler's message: its first line is the message, any further lines the detail.
UsageError usage_error(const std::string& text) {
  const auto nl = text.find('\n');
  if (nl == std::string::npos) return UsageError{text, ""};
  return UsageError{text.substr(0, nl), text.substr(nl + 1)};
}

// The options of the analysis modes that only make sense together.
std::optional<std::string> check_analysis_options(Options& o) {
  if (o.flow_code) {
    if (!o.selection.empty()) return "give either --flow or a selection, not both";
    o.selection = *o.flow_code;
  }
  if (o.mode != Options::Mode::analyze) {
    if (o.analysis_time) return "--time goes with --analyze";
    if (o.analysis_transient) return "--transient goes with --analyze";
    if (o.analysis_step) return "--step goes with --analyze";
    if (o.json) return "--json goes with --analyze";
    return std::nullopt;
  }
  const flow::LyapunovSettings settings = analysis_settings(o);
  if (auto message = flow::check_settings(settings)) {
    return "--time " + number_text(settings.time) + " --transient " + number_text(settings.transient) +
           " --step " + number_text(settings.step) + ": " + *message;
  }
  return std::nullopt;
}

// `lead` and then `words`, broken at blanks into lines of at most 80 columns, and at the
// line ends `words` holds; the lines after the first are indented as far as `lead` is long.
std::string wrapped(const std::string& lead, const std::string& words) {
  constexpr std::size_t width = 80;
  const std::string indent(lead.size(), ' ');
  std::string out = lead;
  std::size_t line = lead.size();
  bool line_empty = true;
  std::size_t pos = 0;
  while (pos <= words.size()) {
    const std::size_t end = std::min(words.find_first_of(" \n", pos), words.size());
    const std::string word = words.substr(pos, end - pos);
    if (!word.empty()) {
      if (!line_empty && line + 1 + word.size() > width) {
        out += "\n" + indent;
        line = indent.size();
        line_empty = true;
      }
      if (!line_empty) {
        out += ' ';
        ++line;
      }
      out += word;
      line += word.size();
      line_empty = false;
    }
    if (end < words.size() && words[end] == '\n') {
      out += "\n" + indent;
      line = indent.size();
      line_empty = true;
    }
    pos = end + 1;
  }
  return out + "\n";
}

// True for "--", and for a word that names one of the options (with or without a value).
bool names_an_option(const std::string& word) {
  if (word == "--") return true;
  if (word.size() == 2 && word[0] == '-') return find_short(word[1]) != nullptr;
  if (word.rfind("--", 0) != 0) return false;
  return find_long(word.substr(2, word.find('=') == std::string::npos ? std::string::npos
                                                                      : word.find('=') - 2)) != nullptr;
}

}  // namespace

flow::LyapunovSettings analysis_settings(const Options& options) {
  flow::LyapunovSettings settings;
  if (options.analysis_time) settings.time = *options.analysis_time;
  if (options.analysis_transient) settings.transient = *options.analysis_transient;
  if (options.analysis_step) settings.step = *options.analysis_step;
  return settings;
}

std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args) {
  return parse_command_options(args, nullptr, Options{}, "");
}

std::variant<Options, UsageError> parse_command_options(const std::vector<std::string>& args,
                                                        const std::vector<std::string>* allowed,
                                                        Options preset, const std::string& command) {
  Options options = std::move(preset);
  std::vector<std::string> words;
  std::set<std::string> given;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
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
    std::string shown;
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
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
      if (arg.size() == flow::case_code_length) {
        return UsageError{"'" + printable(arg) +
                          "' is not an option; a 31-character case code that starts with '-' "
                          "goes after '--': quadflow -- CODE",
                          ""};
      }
      return UsageError{"unknown option '" + printable(shown.empty() ? arg : shown) + "'", ""};
    }
    if (allowed && std::find(allowed->begin(), allowed->end(), spec->long_name) == allowed->end()) {
      return UsageError{"option '" + shown + "' does not go with '" + command + "'", ""};
    }
    std::string value;
    if (spec->value_name && spec->next_word_is_value) {
      if (inline_value) {
        if (inline_value->empty()) return UsageError{"option " + shown + "= needs a value after '='", ""};
        value = *inline_value;
      } else if (i + 1 < args.size() && spec->next_word_is_value(args[i + 1])) {
        value = args[++i];
      }
    } else if (spec->value_name) {
      // A next word that is one of the options itself (or "--") means the value was left
      // out; such a value can still be given as --name=value.
      const bool next_is_value = i + 1 < args.size() && !names_an_option(args[i + 1]);
      if (inline_value) {
        value = *inline_value;
      } else if (next_is_value) {
        value = args[++i];
      } else {
        return UsageError{"option '" + shown + "' needs a value " + spec->value_name, ""};
      }
    } else if (inline_value) {
      return UsageError{"option '" + shown + "' takes no value", ""};
    }
    if (auto message = spec->apply(options, value)) return usage_error(*message);
    given.insert(spec->long_name);
  }
  if (given.count("fps") && !options.gif) {
    return UsageError{"--fps sets the speed of the GIF, so it needs --gif", ""};
  }
  if (options.view && command.empty()) {
    if (options.mode != Options::Mode::pictures) {
      return UsageError{"--view draws a picture; it does not go with --analyze, --print-code or --print-equations", ""};
    }
    if (options.gif) return UsageError{"--view writes one picture, not a GIF", ""};
    if (options.format == PictureFormat::both) {
      return UsageError{"--view writes one picture: --format png or --format bmp", ""};
    }
    for (const char* name : {"window", "hold", "zoom", "wav"}) {
      if (given.count(name)) return UsageError{std::string("--view opens no window and makes no sound: --") + name + " does not go with it", ""};
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) options.selection += ' ';
    options.selection += words[i];
  }
  const auto first = options.selection.find_first_not_of(' ');
  options.selection.erase(0, first == std::string::npos ? options.selection.size() : first);
  if (auto message = check_analysis_options(options)) return UsageError{*message, ""};
  return options;
}

std::string options_help(const std::vector<std::string>* names) {
  std::string text;
  for (const auto& spec : option_table()) {
    if (names && std::find(names->begin(), names->end(), spec.long_name) == names->end()) continue;
    std::string shown = spec.short_name ? std::string("-") + spec.short_name + ", " : "    ";
    shown += "--" + std::string(spec.long_name);
    if (spec.value_name) shown += (spec.next_word_is_value ? "" : " ") + std::string(spec.value_name);
    if (shown.size() < 22) shown.resize(22, ' ');
    // A help text may hold line ends of its own; long lines are broken at blanks.
    text += wrapped("  " + shown + " ", spec.help);
  }
  return text;
}

std::string help_text() {
  std::string text =
      "Usage: quadflow [OPTIONS] [--] [SELECTION]\n"
      "       quadflow COMMAND [OPTIONS] [ARGUMENTS]   (quadflow COMMAND --help for its own)\n"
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
  for (const auto& entry : flow::case_catalogue) {
    text += "  " + std::string(entry.letter) + "  " + flow::format_equations(entry.code) + "\n";
  }
  text +=
      "\n"
      "Equations: --flow \"dx = y; dy = -x + y*z; dz = 1 - y^2\" stands for the code of\n"
      "those equations, with type letter Q. Terms may come in any order and be written\n"
      "x*y or xy, x^2 or x*x, 0.5*x or 0.5x; a term given twice is summed. Every\n"
      "coefficient must be a multiple of 0.1 from -7.7 to 17.8.\n"
      "\n"
      "Analysis: --analyze integrates the flow and its variational equations (RK4 in\n"
      "80-bit reals) and prints the three Lyapunov exponents, largest first, with their\n"
      "standard errors; their sum next to the mean divergence of the field (the two\n"
      "agree when the integration is accurate); the Kaplan-Yorke dimension; and a\n"
      "verdict: chaotic, periodic (a limit cycle or a torus), equilibrium, or unbounded\n"
      "(with the time the flow left |x|, |y|, |z| <= 1e8). It starts where a run does.\n"
      "The prompt and the progress bar go to standard error. quadflow analyze is the same\n"
      "as --analyze.\n"
      "\n"
      "Commands:\n" +
      commands_help() +
      "\n"
      "Options:\n";
  text += options_help(nullptr);
  text +=
      "\n"
      "Files: picture k (0 to 23) of selection SEL is written as Case + SEL + kk + .bmp,\n"
      "for example CaseS00.bmp to CaseS23.bmp, and as .png with --format png or both;\n"
      "the GIF is Case + SEL + .gif, for example CaseS.gif. In a name every byte of the\n"
      "selection stays as it is except control bytes, bytes above 126 and\n"
      "/ \\ < > : \" | ? *, which are written as % and two hex digits (a slash becomes\n"
      "%2F). A --gif FILE is taken as given, not inside DIR. Each file is written under a\n"
      "temporary name and renamed into place when complete; the GIF only once all 24\n"
      "pictures are in it.\n"
      "\n"
      "Sound: the beep after each picture, its count in Morse code and the two closing\n"
      "sweeps play on the default audio device; the Morse of one picture sounds while the\n"
      "run goes on, and a full tone queue or a beep makes the run wait for the sound.\n"
      "When no audio device opens, the run is silent and says so on standard error.\n"
      "--wav FILE writes the sound track (16-bit PCM, mono, 44100 Hz; the tones back to\n"
      "back, without the idle time between them) on a virtual clock, so it never slows a\n"
      "run; it is written when the run ends, after the last picture, on ESC, on an error\n"
      "or on a signal, under a temporary name that is renamed into place when complete.\n"
      "With both a device and --wav, both play.\n"
      "\n"
      "Examples:\n"
      "  quadflow S                         CaseS00.bmp .. CaseS23.bmp, 320 x 200\n"
      "  quadflow --format png S            CaseS00.png .. CaseS23.png instead\n"
      "  quadflow --format both --out p S   both kinds, into the directory p\n"
      "  quadflow --scale 4 S               the bitmaps at 1280 x 800\n"
      "  quadflow --gif S                   the bitmaps and CaseS.gif, 12 frames a second\n"
      "  quadflow --gif spin.gif --fps 24 S the bitmaps and spin.gif, 24 frames a second\n"
      "  quadflow --gif=out/turn S          the GIF as out/turn (any name after '=')\n"
      "A selection that ends in .gif, or starts with '-', goes after '--'.\n"
      "\n"
      "Keys: ESC ends a run at once; the pictures saved so far stay, the tones\n"
      "already queued play out, and no GIF is written. Ctrl+C (or the signal SIGINT,\n"
      "SIGTERM, SIGHUP or SIGPIPE) ends it too, and the sound at once (a --wav recording\n"
      "keeps what has played); the terminal is put back and no partial file is left.\n"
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
      "finds no display, 2 for a bad command line (equations of --flow that cannot be\n"
      "read included: the message points at the place), 130 when interrupted, 128 + N\n"
      "after signal N (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).\n";
  return text;
}

std::string version_text() { return "quadflow " QUADFLOW_VERSION "\n"; }

}  // namespace app

/*
 * Turns the words of a quadflow command line into an Options struct or a usage error, and composes
 * the help and version texts. Groups of rows, each pairing an option's help with a lambda that
 * reads its value, are gathered once into a table, and a second static list merges in the
 * analysis's own rows right after --analyze. parse_options has the parser call the matching row
 * for each option, then makes the checks that need the whole line: look, point count, mode, and
 * options that depend on others. The help is generated from the same rows, so what is listed and
 * what is accepted stay together. Both tables are built on first use and must not change
 * afterwards, since the merged list points into them.
 */
#include "app/options.h"

#include "app/command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "bitmap/gif_export.h"
#include "density/density.h"
#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "flow/equations.h"
#include "flow/lyapunov.h"
#include "platform/text_escape.h"
#include "render/trajectory_export.h"

namespace app {

namespace {

using OptionSpec = cli::Option<Options>;

// Display::automatic stands for "nothing chosen yet", so the first choice is stored, the same
// choice again passes, and the opposite one is refused. With --window --headless, the second call
// finds window, which is neither automatic nor headless, and returns the message.
std::optional<std::string> choose_display(Options& o, Display d) {
  if (o.display != Display::automatic && o.display != d) {
    return "--window and --headless cannot be used together";
  }
  o.display = d;
  return std::nullopt;
}

using cli::printable;

// Sets the mode, unless another mode was chosen already.
std::optional<std::string> set_mode(Options& o, Options::Mode mode, const char* name) {
  // Options::Mode::pictures doubles as "no mode chosen". A repeated --analyze therefore passes,
  // while --analyze followed by --print-code finds analyze stored and is refused.
  if (o.mode != Options::Mode::pictures && o.mode != mode) {
    return std::string("--") + name + " cannot be combined with another of --analyze, "
           "--print-code and --print-equations";
  }
  o.mode = mode;
  return std::nullopt;
}

// Decides whether the word after a bare --gif is its FILE or already the selection. At least five
// characters are required, so ".gif" alone, with no name before it, does not count, and a word
// starting with '-' is left to be read as an option. Letter case is ignored through ASCII
// arithmetic, which no locale can alter: "spin.GIF" has the tail ".GIF", becomes ".gif" and
// matches.
bool ends_in_gif(const std::string& word) {
  if (word.size() < 5 || word[0] == '-') return false;
  std::string tail = word.substr(word.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return tail == ".gif";
}

// The density options' own limits (the size's), as a message, or nullopt.
std::optional<std::string> density_error(const Options& o) {
  // Checks the whole of o.density, so the size is judged together with whatever density settings
  // earlier options on the line have already stored.
  if (auto error = density::check_options(o.density)) return error->reason;
  return std::nullopt;
}

// The run's outputs, sound and window.
std::vector<OptionSpec> run_options() {
  return {
      option(out_row(), &Options::out_dir),
      {"silent", 0, nullptr, "make no sound: open no audio device and never wait for one",
       [](Options& o, const std::string&) -> std::optional<std::string> {
         o.silent = true;
         return std::nullopt;
       }},
      {"wav", 0, "FILE",
       "also record the sound to FILE, a WAV (the path is taken from the "
       "current directory, not from --out)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         // An empty value is refused here, so a path stored by this row has at least one
         // character.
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
           "; the largest that fits the display when N does not); a --scale screen is "
           "shrunk to fit, and shows all its pixels at N = scale",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         // std::stoi throws on a text without digits and on a number too large for an int, so the
         // text must first prove to be one or two digits. Anything else becomes 0, which the range
         // check below turns into the message as long as min_zoom is at least 1. "3" gives 3,
         // while "+3", "3x" and "003" all give 0. A max_zoom of three digits would need the length
         // limit raised.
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
  };
}

// The flow as equations, and the modes other than the run: the analysis (whose own
// options come after --analyze in the line's table, see run_line) and printing.
std::vector<OptionSpec> mode_options() {
  return {
      option(flow_row(), &Options::flow),
      option(name_row(), &Options::name),
      {"analyze", 0, nullptr,
       "analyse the flow instead of drawing it (see Analysis); the SELECTION all gives a "
       "table of the 19 cases, computed in parallel",
       [](Options& o, const std::string&) { return set_mode(o, Options::Mode::analyze, "analyze"); }},
      {"print-code", 0, nullptr, "print the case code of the selection (or of --flow) and exit",
       [](Options& o, const std::string&) { return set_mode(o, Options::Mode::print_code, "print-code"); }},
      {"print-equations", 0, nullptr, "print the equations of the selection (or of --flow) and exit",
       [](Options& o, const std::string&) {
         return set_mode(o, Options::Mode::print_equations, "print-equations");
       }},
  };
}

// The exact pictures: their files, size, one view, the GIF.
std::vector<OptionSpec> picture_options() {
  return {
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
           return "--format must be bmp, png or both, not '" + printable(v) + "'";
         }
         return std::nullopt;
       }},
      option(scale_row(), &Options::scale),
      option(view_row(), &Options::view),
      {"gif", 0, "[=FILE]",
       "also write the 24 pictures as one GIF that loops forever, to FILE or else Case + SEL "
       "+ .gif in DIR; FILE goes after '=', or is the next word if that ends in .gif",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         // The wish for a GIF and its file name are kept apart, because the name may be left out
         // and the default name depends on the selection, which is not settled until the whole
         // line is read. Unlike --wav, this row does not refuse an empty text.
         o.gif = true;
         o.gif_file = v;
         return std::nullopt;
       },
       ends_in_gif},
      {"fps", 0, "N",
       "frames per second of the GIF, " + range_text(bitmap::min_fps, bitmap::max_fps) +
           " (default: " + std::to_string(default_fps) + ")",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         // Whether --gif is there cannot be judged yet, since it may follow later on the line;
         // parse_options checks that at the end.
         const auto n = whole_number(v, bitmap::min_fps, bitmap::max_fps);
         if (!n) return "--fps must be a whole number from " + range_text(bitmap::min_fps, bitmap::max_fps) + ", not '" + printable(v) + "'";
         o.fps = *n;
         return std::nullopt;
       }},
  };
}

// The look, and the density look's settings.
std::vector<OptionSpec> density_options() {
  return {
      {"render", 0, "LOOK",
       "exact (the default: the 16-colour pictures) or density: true-colour PNGs of very "
       "many points (see Density)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         if (v != "exact" && v != "density") return "--render must be exact or density, not '" + printable(v) + "'";
         // The test above leaves two possible words, so comparing with one of them settles the
         // look. The options that belong to one look are checked in parse_options, which lets
         // --size come before --render density.
         o.look = v == "density" ? Options::Look::density : Options::Look::exact;
         return std::nullopt;
       }},
      {"size", 0, "WxH",
       "with --render density: the picture size, " + std::to_string(density::smallest_side) + "x" +
           std::to_string(density::smallest_side) + " to " + std::to_string(density::largest_width) + "x" +
           std::to_string(density::largest_height) + " (default 1920x1200)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         const auto size = density::parse_size(v);
         if (!size) return "--size needs WIDTHxHEIGHT such as 1920x1200, not '" + printable(v) + "'";
         // Width and height are both stored before the limits are checked, so the check sees the
         // new pair and never a new width beside an old height.
         std::tie(o.density.width, o.density.height) = *size;
         return density_error(o);
       }},
      {"colormap", 0, "NAME",
       "with --render density: viridis (the default), ember or ink (see Density)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         const auto map = density::colormap_named(v);
         if (!map) return "--colormap must be viridis, ember or ink, not '" + printable(v) + "'";
         o.density.colormap = *map;
         return std::nullopt;
       }},
      {"tone", 0, "CURVE",
       "with --render density: log (the default) or equalize (see Density)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         const auto tone = density::tone_named(v);
         if (!tone) return "--tone must be log or equalize, not '" + printable(v) + "'";
         o.density.tone = *tone;
         return std::nullopt;
       }},
      {"gamma", 0, "G",
       "with --render density: raise the tone's levels to 1/G, 0.2 to 5 (default 1; above 1 "
       "brightens the faint parts)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         const auto g = decimal_value(v);
         if (!g || *g < 0.2 || *g > 5) return "--gamma needs a number from 0.2 to 5, not '" + printable(v) + "'";
         o.density.gamma = static_cast<double>(*g);
         return std::nullopt;
       }},
      {"depth", 0, "BITS",
       "with --render density: 8 (the default) or 16 bits a colour channel",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         // The value is compared as text, so other spellings of the same number, such as "08" or
         // "16.0", are refused.
         if (v != "8" && v != "16") return "--depth must be 8 or 16, not '" + printable(v) + "'";
         o.density.bit_depth = v == "8" ? 8 : 16;
         return std::nullopt;
       }},
      {"fit", 0, "HOW",
       "with --render density: attractor (the default: each view scaled and centred on the "
       "attractor's own extent, inside --margin) or exact (the exact pictures' framing, so "
       "the picture lies over the exact one)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         if (v != "attractor" && v != "exact") return "--fit must be attractor or exact, not '" + printable(v) + "'";
         o.density.fit = v == "exact" ? density::Fit::exact : density::Fit::attractor;
         return std::nullopt;
       }},
      {"margin", 0, "F",
       "with --render density --fit attractor: the free border on each side, as a fraction "
       "of the picture's width and height, 0 to 0.4 (default 0.05)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         const auto f = decimal_value(v);
         if (!f || *f < 0 || *f > density::largest_margin) return "--margin needs a number from 0 to 0.4, not '" + printable(v) + "'";
         o.density.margin = static_cast<double>(*f);
         return std::nullopt;
       }},
  };
}

// Where the trajectory starts, how much of it is drawn, the files' colours and the export.
std::vector<OptionSpec> trajectory_options() {
  return {
      option(start_row(), &Options::start),
      {"points", 0, "N",
       "draw N points per picture: 1 to " + std::to_string(max_points) + " (default: " +
           std::to_string(render::steps_per_frame - render::survey_steps - 1) +
           "; the survey that fixes the view stays as it is), or with --render density 1 "
           "to 1e11 (default 1e8)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         // The range depends on the look, which may be chosen later on the line: the
         // count is kept and applied once the whole line is read.
         const auto n = decimal_value(v);
         // The order of these tests matters: the first keeps the others from reading an empty
         // optional, and the bounds make the cast below well defined, as 1e11 fits easily in 64
         // bits. The floor test refuses fractions: "1e6" is stored as 1000000, while "2.5" differs
         // from its floor 2 and gets the message.
         if (!n || *n < 1 || *n > 1e11 || *n != std::floor(*n)) {
           return "--points needs a whole number from 1 to 1e11, not '" + printable(v) + "'";
         }
         o.points = static_cast<std::int64_t>(*n);
         return std::nullopt;
       }},
      {"palette", 0, "WHICH",
       "the colours of the PNG and GIF files: file (default), the bitmaps' fixed colour "
       "table, or screen, the window's colours (then the bitmaps' colour table too)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         if (v == "file") {
           o.palette = FilePalette::file;
         } else if (v == "screen") {
           o.palette = FilePalette::screen;
         } else {
           return "--palette must be file or screen, not '" + printable(v) + "'";
         }
         return std::nullopt;
       }},
      {"export", 0, "FILE",
       "also write the drawn trajectory (t, x, y, z, one row a point) to FILE, a .csv text "
       "or a .npy array of float64 (the path is taken from the current directory)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         // The ending of the name chooses the export's format, so a name with another ending is
         // refused while the line is read, before any drawing starts.
         if (!render::export_format_for(v)) {
           return "--export needs a file name ending in .csv or .npy, not '" + printable(v) + "'";
         }
         o.export_path = v;
         return std::nullopt;
       }},
      {"every", 0, "K",
       "with --export: write every K-th point only, the first included (default: 1)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         // K has the same upper limit as the number of points a picture may have in the exact
         // look. That --export is given too is checked in parse_options, as it may come later on
         // the line.
         const auto n = whole_number(v, 1, max_points);
         if (!n) return "--every must be a whole number from 1 to " + std::to_string(max_points) + ", not '" + printable(v) + "'";
         o.export_every = *n;
         return std::nullopt;
       }},
  };
}

// Help and version.
std::vector<OptionSpec> information_options() {
  return {
      option(help_row(), &Options::help),
      option(version_row(), &Options::version),
  };
}

// Every option of the run itself, in the order --help lists them.
const std::vector<OptionSpec>& option_table() {
  // The lambda runs once, on the first call, and the language makes that initialisation
  // thread-safe. run_line keeps pointers to the names and help strings in here, so the vector has
  // to stay constant and alive for as long as those are used, which a const static ensures.
  static const std::vector<OptionSpec> table = [] {
    std::vector<OptionSpec> all;
    // The order of this list is the order of the help. Each call of group() returns a fresh vector
    // that lives until the inner loop ends, so its rows can be moved out. The loop variable hides
    // the function template option() inside the loop.
    for (auto group : {run_options, mode_options, picture_options, density_options, trajectory_options,
                       information_options}) {
      for (auto& option : group()) all.push_back(std::move(option));
    }
    return all;
  }();
  return table;
}

// Tells run_line which rows of the analysis's table to leave out because the run has an option of
// the same long name. The name is compared without its leading dashes.
bool in_run_table(const std::string& name) {
  for (const auto& spec : option_table()) {
    if (name == spec.long_name) return true;
  }
  return false;
}

// The run's line: its own options, and right after --analyze the rows of the analysis's
// table that the run has not (--time, --json, --sweep, ...), worded "with --analyze: ...".
// Those are read into a scratch AnalyzeOptions, for their values' messages; a line with
// --analyze is read again by the analysis's parser. A row added to the analysis's table
// is on the run's line with it.
struct RunLine {
  // Says where the row at one position of the merged line comes from. rows and infos run in
  // parallel: the parser reports an option by its position in infos, and parse_options uses that
  // same position in rows to find the function that reads the value. Adding to one without the
  // other would send values to the wrong option.
  struct Row {
    bool analysis;      // a row of analyze_table(), else of option_table()
    std::size_t index;  // in that table
  };
  std::vector<Row> rows;
  std::vector<std::string> texts;  // the help of the analysis's rows, as the run words it
  std::vector<cli::OptionInfo> infos;
};

// Built in two passes: the first fixes the order of the rows, the second fills infos from them in
// that order, which keeps the two lists parallel. If the run's table held out, analyze, gif and
// the analysis's table out, time, the rows would be out, analyze, time, gif: the analysis's out is
// dropped because the run has its own.
const RunLine& run_line() {
  static const RunLine line = [] {
    RunLine out;
    const auto& analysis = analyze_table();
    // infos keeps pointers to the strings in texts, so texts must never grow beyond its reserved
    // room: a reallocation would move the strings and leave the earlier pointers dangling. The
    // size of the analysis's table is enough, because each of its rows is added at most once.
    out.texts.reserve(analysis.size());
    for (std::size_t i = 0; i < option_table().size(); ++i) {
      out.rows.push_back({false, i});
      // Every row but --analyze goes straight on to the next one, so the analysis's rows are put
      // in once, directly behind it.
      if (std::string(option_table()[i].long_name) != "analyze") continue;
      for (std::size_t j = 0; j < analysis.size(); ++j) {
        // A name that both tables have is listed once and read by the run's row at first; with
        // --analyze, the second reading of the line gives it to the analysis's row as well.
        if (!in_run_table(analysis[j].long_name)) out.rows.push_back({true, j});
      }
    }
    for (const RunLine::Row& row : out.rows) {
      if (!row.analysis) {
        const OptionSpec& o = option_table()[row.index];
        // The help is passed by address and points into the static option table, so no copy is
        // made for the run's own rows.
        out.infos.push_back({o.long_name, o.short_name, o.value_name, &o.help, o.next_word_is_value});
        continue;
      }
      const cli::Option<AnalyzeOptions>& o = analysis[row.index];
      out.texts.push_back("with --analyze: " + o.help);
      out.infos.push_back({o.long_name, o.short_name, o.value_name, &out.texts.back(), o.next_word_is_value});
    }
    // Returning the struct by value does not disturb the pointers into texts: a vector that is
    // moved hands over its storage, and its elements stay at their addresses. Copying a RunLine
    // would leave the copy's infos pointing at the texts of the original.
    return out;
  }();
  return line;
}

// An option of the analysis's table that the run has not: it works with --analyze only.
bool analysis_only(const std::string& name) {
  // Goes by the rows that run_line added, so a name that both tables have, such as one the run
  // also reads, gives false and is not tied to --analyze.
  for (const RunLine::Row& row : run_line().rows) {
    if (row.analysis && name == analyze_table()[row.index].long_name) return true;
  }
  return false;
}

// The modes a command line can be in, as bits: a run that may show a window, a run
// without one (--headless), the analysis, and printing a code or the equations.
enum ModeBit : unsigned { in_window = 1, in_run = 2, in_analysis = 4, in_printing = 8 };
// Used in two ways: as the modes of an option that works with or without a window, and as the mode
// of an ordinary run, which may or may not get one. A mode and a row agree when they share at
// least one bit.
constexpr unsigned in_any_run = in_window | in_run;

// Which options do something in which modes: one row per option of the run's own that
// does not work in every mode (an option without a row works in all; --silent and
// --headless ask for what the modes without a run do anyway), and the analysis's own
// options work with --analyze only. An option given in a mode it does nothing in is a
// usage error naming both options; `opened_by` names the option whose mode it needs, for
// the message ("--time goes with --analyze", and ", not with --print-code" when another
// mode was chosen).
struct OptionModes {
  const char* option;
  unsigned modes;
  const char* opened_by = nullptr;
};
// An option is refused when its modes and the chosen mode have no bit in common. --gif with
// --analyze gives 3 & 4 = 0, and --hold with --headless gives 1 & 2 = 0; --out with --analyze
// gives 7 & 4 = 4 and passes. Every row here includes in_window, so an ordinary run, whose mode is
// 3, refuses none of them. A row without a run bit would need opened_by, because the message for
// an ordinary run has no chosen option to name.
constexpr OptionModes option_modes[] = {
    {"out", in_any_run | in_analysis},  // a sweep or a section writes into it
    {"format", in_any_run},       {"scale", in_any_run},
    {"gif", in_any_run},          {"fps", in_any_run},     {"wav", in_any_run},
    {"points", in_any_run},       {"palette", in_any_run}, {"export", in_any_run},
    {"every", in_any_run},
    {"window", in_window},        {"zoom", in_window},     {"hold", in_window},
    {"start", in_any_run | in_analysis},
};

// The mode of the options, and the option that chose it ("" for a run that may show a
// window, which needs no option).
std::pair<unsigned, std::string> chosen_mode(const Options& o) {
  // The three modes without pictures are settled before the display is looked at, so --headless
  // beside --analyze still counts as the analysis.
  switch (o.mode) {
    case Options::Mode::analyze: return {in_analysis, "analyze"};
    case Options::Mode::print_code: return {in_printing, "print-code"};
    case Options::Mode::print_equations: return {in_printing, "print-equations"};
    case Options::Mode::pictures: break;
  }
  // Without --headless the mode is both run bits, even though no display may turn out to be there:
  // --zoom and --hold are accepted, since the line alone cannot tell whether a window will open.
  if (o.display == Display::headless) return {in_run, "headless"};
  return {in_any_run, ""};
}

// The first option given (in the order of the option modes, then of the line) that does
// nothing in the mode chosen.
std::optional<std::string> check_option_modes(const Options& o, const std::set<std::string>& given) {
  const auto [mode, chosen_by] = chosen_mode(o);
  // chosen_by is a structured binding, which a C++17 lambda cannot capture by its plain name,
  // hence the capture with an initialiser. It refers to the string of this call, so the lambda
  // must not outlive the function.
  auto refusal = [&chosen_by = chosen_by](const std::string& name, const char* opened_by) {
    const std::string option = "--" + name;
    if (!opened_by) return option + " does nothing with --" + chosen_by;
    if (chosen_by.empty()) return option + " goes with --" + opened_by;
    return option + " goes with --" + opened_by + ", not with --" + chosen_by;
  };
  for (const OptionModes& row : option_modes) {
    if (given.count(row.option) && (row.modes & mode) == 0) return refusal(row.option, row.opened_by);
  }
  // In the analysis its own options are at home. In any other mode they are refused with "analyze"
  // as the opening option: a plain run with --time says "--time goes with --analyze", and with
  // --print-code the message adds ", not with --print-code".
  if (mode != in_analysis) {
    for (const cli::OptionInfo& info : run_line().infos) {
      if (given.count(info.long_name) && analysis_only(info.long_name)) return refusal(info.long_name, "analyze");
    }
  }
  return std::nullopt;
}

// The options that only a density render takes.
constexpr const char* density_only[] = {"size", "colormap", "tone", "gamma", "depth", "fit", "margin"};

// Options of one look given with the other: each names the option and the look.
std::optional<std::string> check_look_options(const Options& o, const std::set<std::string>& given) {
  // A density render makes no sound, opens no window, draws no exact picture and is no
  // analysis (nor are the analysis's own options for it).
  static const char* const exact_only[] = {"scale", "format", "gif", "fps", "wav", "window", "zoom", "hold",
                                           "palette", "export", "every",
                                           "analyze", "print-code", "print-equations"};
  // Runs after the whole line is read, so it judges by the final look, wherever --render stands.
  // The exact look is also what holds when --render is absent, so --size 800x600 alone gets
  // "--size goes with --render density". When several options clash, the order of the lists
  // decides which one is named, not the order on the line.
  if (o.look == Options::Look::density) {
    for (const char* name : exact_only) {
      if (given.count(name)) return std::string("--") + name + " does not go with --render density";
    }
    for (const cli::OptionInfo& info : run_line().infos) {
      if (given.count(info.long_name) && analysis_only(info.long_name)) {
        return std::string("--") + info.long_name + " does not go with --render density";
      }
    }
  } else {
    for (const char* name : density_only) {
      if (given.count(name)) return std::string("--") + name + " goes with --render density";
    }
  }
  return std::nullopt;
}

// The line without its --analyze (every "--analyze" before "--" is the option: no option
// takes a word naming an option as its value).
std::vector<std::string> without_analyze(const std::vector<std::string>& args) {
  // The words after "--" are kept even when one of them reads "--analyze", since there it is no
  // option. The "--" itself is copied too, because the second parser needs it to see where the
  // options end: {--analyze, --, -x} becomes {--, -x}.
  std::vector<std::string> out;
  bool ended = false;
  for (const std::string& word : args) {
    if (!ended && word == "--analyze") continue;
    ended = ended || word == "--";
    out.push_back(word);
  }
  return out;
}

}  // namespace

// Works in stages whose order decides which message the user sees: each option's value is read as
// the parser meets it, then come the checks on combinations, then the selection and --flow, and
// last the second reading for the analysis. The first problem found ends the work, and the
// half-filled Options are dropped in favour of a UsageError.
std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args) {
  Options options;
  // A scratch copy that gives the analysis's rows something to write into, so that a bad value is
  // reported in the first reading. It is discarded; options.analysis is filled by
  // parse_analyze_options further down.
  AnalyzeOptions analysis;  // the analysis's rows before --analyze is known to be there
  cli::Rules rules;
  rules.words = true;
  // A run keeps the last of an option given twice, as it always did (the analysis, read
  // by its own rules, refuses a repeat).
  rules.repeats = true;
  rules.explain_unknown = explain_code_word;
  const RunLine& line = run_line();
  // i is a position in line.infos, and the row at the same position in line.rows names the table
  // and the index there. The two branches write into different structs, because each table's rows
  // are bound to the fields of its own.
  auto read = cli::parse_with(line.infos, args, rules, [&](std::size_t i, const std::string& value) {
    const RunLine::Row& row = line.rows[i];
    return row.analysis ? analyze_table()[row.index].apply(analysis, value)
                        : option_table()[row.index].apply(options, value);
  });
  if (auto* usage = std::get_if<UsageError>(&read)) return *usage;
  const auto& [words, given] = std::get<cli::Parsed>(read);
  // Comes before the mode check, so --render density --time 100 is told that --time does not go
  // with the density look, rather than that it goes with --analyze. Once this passes, a density
  // render is also known to be in the pictures mode, since the options that choose another mode
  // are among those refused.
  if (auto message = check_look_options(options, given)) return UsageError{*message, ""};
  // The count waited for the look. 1e9 points go into the density settings as they are, while in
  // the exact look the count must also keep to max_points.
  if (options.points) {
    if (options.look == Options::Look::density) {
      options.density.points = *options.points;
    } else if (*options.points > max_points) {
      return UsageError{"--points draws at most " + std::to_string(max_points) +
                            " points per picture in the exact look (up to 1e11 with --render density), not " +
                            std::to_string(*options.points),
                        ""};
    } else {
      // The steps drawn are those after the survey and one more step, so the total is the inverse
      // of the default named in the --points help: --points 1000 gives survey + 1001. The survey's
      // own length is left alone. The narrowing cast follows the max_points check, so a count such
      // as 1e11 never reaches it.
      options.steps.total = options.steps.survey + 1 + static_cast<std::int32_t>(*options.points);
    }
  }
  if (auto message = check_option_modes(options, given)) return UsageError{*message, ""};
  // given records which options stood on the line. The value cannot tell that, because fps has a
  // default and so holds a number even when --fps is absent.
  if (given.count("fps") && !options.gif) {
    return UsageError{"--fps sets the speed of the GIF, so it needs --gif", ""};
  }
  if (given.count("every") && options.export_path.empty()) {
    return UsageError{"--every thins out the trajectory of --export, so it needs --export", ""};
  }
  // One view means one picture file, so whatever asks for several files, for a window or for the
  // recorded sound is refused. --headless is not in the list below, as it asks for what a single
  // picture does anyway.
  if (options.view) {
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
  // The words must be joined first: apply_flow has to see whether a selection was given beside
  // --flow, and then writes the flow's name into the same string.
  options.selection = selection_of(words);
  if (auto message = apply_flow(options.selection, options.flow, options.name)) return UsageError{*message, ""};
  // Reached once the run's own checks have passed. The second reading starts from the original
  // words, so it does not depend on what the first one stored, and an option that the run
  // tolerates twice can still be refused here.
  if (options.mode == Options::Mode::analyze) {
    // The line is the analysis's: read by its own table, rules and checks, it is what
    // `quadflow analyze` would be given.
    auto analysed = parse_analyze_options(without_analyze(args));
    if (auto* usage = std::get_if<UsageError>(&analysed)) return *usage;
    options.analysis = std::move(std::get<AnalyzeOptions>(analysed));
  }
  return options;
}

// Prepares the parsing rules of another command, so that an option of the run given there is
// reported as belonging elsewhere instead of as unknown. rules.command has to be set before the
// call, because it is captured now for the messages; a later change would not show in them. Any
// explain_unknown set earlier is replaced.
void refuse_run_options(cli::Rules& rules) {
  rules.other_options.clear();
  for (const auto& info : option_infos()) rules.other_options.push_back(info.long_name);
  rules.explain_unknown = [command = rules.command](const std::string& word) -> std::optional<std::string> {
    if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
      // Cuts the name out of the word, without the dashes and without a value after '='. In
      // "--gif=a.gif" the '=' is at position 5, so 5 - 2 = 3 characters are taken from position 2:
      // "gif". Without '=' the rest of the word is the name.
      const std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
      for (const auto& info : option_infos()) {
        if (name == info.long_name) return "option '--" + name + "' does not go with '" + command + "'";
      }
    }
    // Also reached by words with two dashes that match no option of the run, because a case code
    // may itself begin with "--".
    return explain_code_word(word);
  };
}

// The reference, and the name and help pointers inside the rows, refer to static tables, so
// callers may keep them while the program runs.
const std::vector<cli::OptionInfo>& option_infos() { return run_line().infos; }

std::string options_help(const std::vector<std::string>* names) { return cli::options_help(option_infos(), names); }

// Kept as a block of complete lines, each ending in a newline, so that it can be put between other
// sections as it is. The range quoted for case codes is that of one byte read as (code - 77)/10:
// code 0 gives -7.7 and code 255 gives 17.8.
std::string equations_help() {
  return "Equations: --flow \"dx = y; dy = -x + y*z; dz = 1 - y^2\" gives the flow of those\n"
         "equations. Terms may come in any order and be written x*y or xy, x^2 or x*x,\n"
         "0.5*x or 0.5x; a coefficient may be any finite decimal (2.5, 1e-3), a fraction\n"
         "(8/3*z, z/3) or a product (10*y); a term given twice is summed, exactly, and each\n"
         "coefficient is then rounded once to 80 bits. At most 1e6 in magnitude. When every\n"
         "coefficient is a multiple of 0.1 from -7.7 to 17.8 the flow is its case code (type\n"
         "letter Q), named by it; otherwise its files are named by --name NAME, or by\n"
         "flow- and 12 hex digits of a digest of its equations.\n";
}

// Joins fixed prose with parts made from the program's own tables: the cases, the commands and the
// options. Numbers inside the prose, such as 24 views, 320 x 200, the 0.05 margin or the 768 MB,
// are plain text, so a change to the behaviour behind them has to be made here by hand as well.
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
      "selection, or with one that is not understood (said first on standard error), the\n"
      "program asks for a letter; ESC there ends it. A code that starts with '-' goes\n"
      "after '--'. A code starts from (0.05, 0.05, 0.05) and case A from (0, 5, 0), so\n"
      "case A's code QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM draws a thin ring, not A's tangle,\n"
      "unless given --start 0,5,0.\n"
      "\n"
      "Cases:\n";
  // A case added to the catalogue gets its line here by itself, but the words "A to S" above and
  // "19 cases" in the --analyze row are fixed text.
  for (const auto& entry : flow::case_catalogue) {
    text += "  " + std::string(entry.letter) + "  " + flow::format_equations(entry.code) + "\n";
  }
  // Neighbouring literals are joined by the compiler before any + is applied, so each + here has a
  // std::string on one side. A + between two bare literals would not compile.
  text +=
      "\n" +
      equations_help() +
      "\n"
      "Analysis: --analyze integrates the flow and its variational equations (RK4 in\n"
      "double precision, vectorised) and prints the three Lyapunov exponents, largest\n"
      "first, with their standard errors; their sum next to the mean divergence of the\n"
      "field (the two agree when the integration is accurate); the Kaplan-Yorke\n"
      "dimension; a verdict: chaotic, conservative (chaotic, volume-preserving),\n"
      "periodic (a limit cycle or a torus), planar (a positive exponent on an orbit on a\n"
      "plane or curve), equilibrium, drifting (going off without coming back), unbounded\n"
      "(with the time the flow left |x|, |y|, |z| <= 1e8), or doubtful (a check failed:\n"
      "it says which and what to try); the checks; and every\n"
      "equilibrium with its eigenvalues and kind. It starts where a run does. The prompt\n"
      "and the progress bar go to standard error. quadflow analyze is the same as\n"
      "--analyze, and also draws parameter sweeps and Poincare sections (quadflow\n"
      "analyze --help).\n"
      "The averaging time (--time) must hold 20 intervals of 0.1, so it is at least 2.\n"
      "\n"
      "Commands:\n" +
      commands_help() +
      "\n"
      "Options:\n";
  text += options_help(nullptr);
  // The exit statuses near the end of this block follow the rule 128 + signal number: SIGHUP is 1
  // and gives 129, SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
  text +=
      "\n"
      "Files: picture k (0 to 23) of selection SEL is written as Case + SEL + kk + .bmp,\n"
      "for example CaseS00.bmp to CaseS23.bmp, and as .png with --format png or both;\n"
      "the GIF is Case + SEL + .gif, for example CaseS.gif. In a name every byte of the\n"
      "selection stays as it is except control bytes, bytes above 126 and\n"
      "/ \\ < > : \" | ? *, which are written as % and two hex digits (a slash becomes\n"
      "%2F). With --flow, SEL is its --name, else its code, else flow- and 12 hex digits\n"
      "of a digest of its equations. A --gif FILE is taken as given, not inside DIR.\n"
      "Each file is written under a temporary name and renamed into place when complete;\n"
      "the GIF only once all 24 pictures are in it.\n"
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
      "Density: --render density draws the same 24 views (or the one of --view) as\n"
      "true-colour PNGs made of very many points: each point adds to the four pixels\n"
      "around it (bilinear weights), the mean depth of a pixel's points fades far strands\n"
      "toward the background, and the shadow is a soft darkening. The view box and the\n"
      "perspective are the exact pictures'; each view is then scaled and centred on the\n"
      "attractor's own extent as it sees it, inside --margin F of the picture on each side\n"
      "(default 0.05), so no lit pixel touches the border. --fit exact keeps the exact\n"
      "pictures' framing, so the picture lies over the exact one of the same angle. The\n"
      "points come from many trajectories at once, each started on the attractor.\n"
      "Picture k is Case + SEL + kk + -density.png, for example CaseS00-density.png;\n"
      "the picture of --view is named as an exact one's, ending in\n"
      "-density.png (CaseS_y120.00_p20.00_z1.00-density.png).\n"
      "  --tone log       (default) levels by the logarithm of the points in a pixel,\n"
      "                   relative to the densest pixels: faint parts stay visible\n"
      "  --tone equalize  levels by rank (histogram equalisation): even use of the map\n"
      "  --colormap viridis  (default) blue-violet, teal, green to yellow on near-black;\n"
      "                   perceptually uniform, the one to judge densities by\n"
      "  --colormap ember    black-red, orange to pale yellow on warm near-black\n"
      "  --colormap ink      pale blue-grey to deep blue-black on paper white, for print\n"
      "A progress bar goes to standard error when it is a terminal. ESC or a signal stops\n"
      "the render: the pictures written so far stay, the one being made leaves no file.\n"
      "The accumulation takes at most 768 MB (at 7680x4800 too).\n"      "\n"
      "Examples:\n"
      "  quadflow S                         CaseS00.bmp .. CaseS23.bmp, 320 x 200\n"
      "  quadflow --format png S            CaseS00.png .. CaseS23.png instead\n"
      "  quadflow --format both --out p S   both kinds, into the directory p\n"
      "  quadflow --scale 4 S               the bitmaps at 1280 x 800\n"
      "  quadflow --gif S                   the bitmaps and CaseS.gif, 12 frames a second\n"
      "  quadflow --gif spin.gif --fps 24 S the bitmaps and spin.gif, 24 frames a second\n"
      "  quadflow --gif=out/turn S          the GIF as out/turn (any name after '=')\n"
      "  quadflow --render density S        CaseS00-density.png .. CaseS23-density.png\n"
      "  quadflow --render density --size 3840x2400 --colormap ember --view 120,20 H\n"
      "                                     one 4K picture of case H, seen from above\n"
      "  quadflow --export t.npy --every 10 S   also the drawn trajectory, for NumPy\n"
      "A selection that ends in .gif, or starts with '-', goes after '--'.\n"
      "\n"
      "Modes: an option that does nothing in the mode chosen (--analyze with --gif,\n"
      "--headless with --hold, ...) is a usage error.\n"
      "\n"
      "Keys: ESC ends a run at once, whatever was typed before it; the pictures saved so\n"
      "far stay, the tones already queued play out, and no GIF or export is written.\n"
      "Ctrl+C (or the signal SIGINT, SIGTERM, SIGHUP or SIGPIPE) ends it too, and the\n"
      "sound at once (a --wav recording keeps what has played); the terminal is put back\n"
      "and no partial file is left.\n"
      "\n"
      "Screen: the pictures are shown in a window when a display can be opened (DISPLAY or\n"
      "WAYLAND_DISPLAY is set), otherwise they are only saved. Everything printed on the\n"
      "screen also goes to standard output. Keys are read from the window and from\n"
      "standard input alike. Closing the window ends the program as ESC\n"
      "does (status 0); Ctrl+C or Ctrl+Break in the window, or Ctrl+C in the terminal,\n"
      "interrupts it (status 130) and stops the sound. The pictures saved so far stay.\n"
      "The window shows the palette's colours; the files have the bitmaps' fixed colour\n"
      "table unless --palette screen.\n"
      "\n"
      "Exit status: 0 when the run ends (after the 24th picture, on ESC or when the window\n"
      "is closed), 1 after a run-time error (\"Error N at pgm-ctr: ...\") or when --window\n"
      "finds no display, 2 for a bad command line (equations of --flow that cannot be\n"
      "read included: the message points at the place), 130 when interrupted, 128 + N\n"
      "after signal N (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).\n";
  return text;
}

// QUADFLOW_VERSION has to be a macro that expands to a string literal, because it is joined with
// its neighbours at compile time; a number or a variable would not compile.
std::string version_text() { return "quadflow " QUADFLOW_VERSION "\n"; }

}  // namespace app

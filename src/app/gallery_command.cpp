/*
 * Turns the arguments of the gallery subcommand into a static site on disk. One table of options,
 * built on first use, feeds both the parser and the help, so an option added there shows up in
 * both. The run gathers its flows in a fixed order (built-in cases, the --flow one, the
 * catalogue's), gives each readable code its class, and hands the whole list to
 * gallery::build_gallery together with a file system and a progress callback. Usage errors and
 * --help return before signal handlers are installed or any flow is gathered.
 */
#include "app/gallery_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/catalogue_flows.h"
#include "app/option_rows.h"
#include "cli/parser.h"
#include "app/command.h"
#include "app/output_status.h"
#include "app/progress_bar.h"
#include "app/signals.h"
#include "flow/lyapunov.h"
#include "search/flow_code.h"
#include "search/space.h"
#include "gallery/builder.h"
#include "gallery/equilibria.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text_escape.h"

namespace app {

namespace {

// Shared by the default of GalleryOptions::out and the --out help text, so the two cannot
// disagree.
constexpr const char* default_out = "gallery";

// What stands here is what a run uses for options not given: an empty db reads no catalogue, and
// an unset flow adds none.
struct GalleryOptions {
  std::string db;
  std::optional<flow::Flow> flow;  // --flow: one more flow, after the cases
  std::string out = default_out;
  flow::LyapunovSettings spectrum;
  bool help = false;
};

// Zero passes in spite of the name, so a time of 0 is not refused here; only values below it are.
std::optional<long double> positive_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long double v = std::strtold(text.c_str(), &end);
  // The whole text must be used up: "10s" leaves end at the 's' and is refused, and "abc" leaves
  // it at the 'a'. The isfinite test turns away "nan" and "inf", which strtold reads, and also a
  // number too large for a long double, which it returns as infinity.
  if (*end != '\0' || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

// --db and --out: a path, not an empty text.
cli::Apply<GalleryOptions> path_into(std::string GalleryOptions::*field, const char* option, const char* kind) {
  // The setter keeps the pointers option and kind, not copies of their text, so they must live as
  // long as the table; the literals passed by gallery_table do.
  return [field, option, kind](GalleryOptions& o, const std::string& v) -> std::optional<std::string> {
    if (v.empty()) return std::string("option '--") + option + "' needs a value " + kind + ", not an empty text";
    o.*field = v;
    return std::nullopt;
  };
}

// --time and --transient: a number not below 0 (the settings' check follows).
cli::Apply<GalleryOptions> setting(long double flow::LyapunovSettings::*field, const char* option) {
  // The member pointer chooses which field of the spectrum settings is written, so one function
  // serves both times. Only the single value is judged here; parse_gallery_options checks the
  // settings as a whole after all options are read.
  return [field, option](GalleryOptions& o, const std::string& v) -> std::optional<std::string> {
    const auto value = positive_number(v);
    if (!value) return std::string("option '--") + option + "' needs a number, not '" + cli::printable(v) + "'";
    o.spectrum.*field = *value;
    return std::nullopt;
  };
}

// Both statics live to the end of the program, so the returned reference stays valid. The default
// times in the help come from a default-made LyapunovSettings, which is also what GalleryOptions
// starts with. The cast drops a fraction: a default of 2.5 would be shown as 2.
const std::vector<cli::Option<GalleryOptions>>& gallery_table() {
  static const flow::LyapunovSettings defaults;
  static const std::vector<cli::Option<GalleryOptions>> table = {
      {"db", 0, "FILE", "also show the chaotic flows of the catalogue FILE", path_into(&GalleryOptions::db, "db", "FILE")},
      option(worded(flow_row(), "also show the flow written as equations (see quadflow --help), after the cases; "
                                "any finite coefficients"),
             &GalleryOptions::flow),
      {"out", 0, "DIR",
       std::string("write the site into DIR (default: ") + default_out + "; created when missing)",
       path_into(&GalleryOptions::out, "out", "DIR")},
      {"time", 0, "T",
       "average the spectra over time T (default " + std::to_string(static_cast<long long>(defaults.time)) + ")",
       setting(&flow::LyapunovSettings::time, "time")},
      {"transient", 0, "T",
       "first discard time T (default " + std::to_string(static_cast<long long>(defaults.transient)) + ")",
       setting(&flow::LyapunovSettings::transient, "transient")},
      {"help", 'h', nullptr, "show this help and exit",
       [](GalleryOptions& o, const std::string&) -> std::optional<std::string> {
         o.help = true;
         return std::nullopt;
       }},
  };
  return table;
}

// An error from cli::parse comes first, then --help, then the check of the settings. So --help
// still shows the help when a time was read well but would fail check_settings.
std::variant<GalleryOptions, UsageError> parse_gallery_options(const std::vector<std::string>& args) {
  GalleryOptions o;
  cli::Rules rules;
  rules.command = "gallery";
  const auto read = cli::parse(gallery_table(), args, rules, o);
  if (const auto* u = std::get_if<UsageError>(&read)) return *u;
  if (o.help) return o;
  if (auto problem = flow::check_settings(o.spectrum)) return UsageError{*problem, ""};
  return o;
}

}  // namespace

const std::vector<cli::OptionInfo>& gallery_option_infos() {
  static const std::vector<cli::OptionInfo> infos = cli::infos(gallery_table());
  return infos;
}

// The prose is literal, so its figures (19 cases, 24 pictures) must be kept in step by hand, while
// the list of options is generated from the table.
std::string gallery_help_text() {
  return "Usage: quadflow gallery [--db FILE] [--flow EQUATIONS] [--out DIR]\n"
         "\n"
         "Writes a static site of the 19 built-in cases (and, with --db, the flows of a\n"
         "search's catalogue after them, simplest first; with --flow, that flow after the\n"
         "cases; a found flow that is a case up to renaming and sign-flipping x, y, z is\n"
         "shown as that case) into DIR: index.html with a card per flow (a density still),\n"
         "sortable and filterable by its figures, and a page per flow with its attractor\n"
         "to turn by hand (WebGL), its 24 pictures, turntable GIF, Lyapunov spectrum,\n"
         "equilibria and the commands that reproduce it. It works from the files alone:\n"
         "open DIR/index.html in a browser.\n"
         "Pictures and spectra made by an earlier run into the same DIR for the same\n"
         "flow and settings are reused; the pages are written anew. A progress bar\n"
         "appears on standard error when it is a terminal.\n"
         "\n"
         "Options:\n" +
         cli::options_help(gallery_option_infos());
}

int run_gallery_command(const std::vector<std::string>& args, const CommandContext&) {
  const auto parsed = parse_gallery_options(args);
  if (const auto* usage = std::get_if<UsageError>(&parsed)) return report_usage(*usage, "gallery");
  const auto& options = std::get<GalleryOptions>(parsed);
  if (options.help) {
    put_text(stdout, gallery_help_text());
    return finish_output(stdout, stderr, exit_ok);
  }
  // Nothing below asks whether a signal came, so the handling has to be the kind that ends the
  // program by itself.
  install_signal_handlers(BreakHandling::at_once);

  std::vector<gallery::SiteFlow> flows = gallery::builtin_flows();
  if (options.flow) flows.push_back(gallery::coefficient_flow(*options.flow, "given by --flow"));
  if (!options.db.empty()) {
    // The result is either the flows or a message. A failure returns before build_gallery is
    // called, so an unreadable catalogue leaves DIR as it was.
    auto found = catalogue_flows(options.db);
    if (auto* message = std::get_if<std::string>(&found)) {
      std::fprintf(stderr, "quadflow gallery: %s\n",
                   platform::escape_bytes(*message, platform::EscapeRule::terminal_controls).c_str());
      return exit_error;
    }
    for (auto& f : std::get<std::vector<gallery::SiteFlow>>(found)) flows.push_back(std::move(f));
  }

  // A found flow that is a case up to renaming and sign-flipping the variables is shown
  // as that case.
  for (gallery::SiteFlow& f : flows) {
    search::Flow units;
    // Flows that differ only by such a change share one representative and so get the same
    // flow_class. A flow whose code cannot be read keeps the class it came with.
    if (search::flow_from_code(f.code, units)) f.flow_class = search::case_code(search::class_representative(units));
  }

  gallery::BuildSettings settings;
  settings.spectrum = options.spectrum;
  settings.equilibria = gallery::analysed_equilibria;
  auto files = platform::make_disk_file_system();
  ProgressBar bar(stderr, "gallery");
  // The list is moved away here and must not be read afterwards; the counts printed below come
  // from the report. The callback holds bar by reference and runs during this call.
  const auto built = gallery::build_gallery(std::move(flows), options.out, settings, *files,
                                            [&](const gallery::BuildProgress& p) { bar.update(p.fraction); });
  // The bar ends before either outcome is printed, so that it does not mix with the error or the
  // summary on a terminal.
  bar.finish();
  if (const auto* err = std::get_if<platform::Error>(&built)) {
    std::fprintf(stderr, "quadflow gallery: %s\n", platform::error_report(*err).c_str());
    return exit_error;
  }
  const auto& r = std::get<gallery::BuildReport>(built);
  put_text(stdout, platform::escape_bytes(r.index, platform::EscapeRule::terminal_controls) + ": " +
                       std::to_string(r.flows) + " flows; pictures of " + std::to_string(r.pictures_made) + " made, " +
                       std::to_string(r.pictures_reused) + " reused; spectra of " + std::to_string(r.spectra_made) +
                       " computed, " + std::to_string(r.spectra_reused) + " reused\n");
  // The status goes through finish_output, so that a summary that could not be written is not
  // reported as success.
  return finish_output(stdout, stderr, exit_ok);
}

}  // namespace app

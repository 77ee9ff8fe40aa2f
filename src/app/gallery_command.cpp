#include "app/gallery_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/catalogue_flows.h"
#include "app/command.h"
#include "app/progress_bar.h"
#include "app/signals.h"
#include "flow/lyapunov.h"
#include "gallery/builder.h"
#include "gallery/equilibria.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text_escape.h"

namespace app {

namespace {

constexpr const char* default_out = "gallery";

struct GalleryOptions {
  std::string db;
  std::string out = default_out;
  flow::LyapunovSettings spectrum;
  bool help = false;
};

std::optional<long double> positive_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long double v = std::strtold(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

std::variant<GalleryOptions, UsageError> parse_gallery_options(const std::vector<std::string>& args) {
  GalleryOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    std::string name = arg, value;
    bool has_value = false;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name != "--db" && name != "--out" && name != "--time" && name != "--transient") {
      return UsageError{arg.starts_with("-") ? "unknown option '" + platform::escape_bytes(arg, platform::EscapeRule::printable_ascii) + "'"
                                             : "unexpected word '" + platform::escape_bytes(arg, platform::EscapeRule::printable_ascii) + "'",
                        ""};
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return UsageError{"option '" + name + "' needs a value", ""};
      value = args[++i];
    }
    if (name == "--db" || name == "--out") {
      if (value.empty()) return UsageError{"option '" + name + "' needs a value", ""};
      (name == "--db" ? o.db : o.out) = value;
    } else {
      const auto v = positive_number(value);
      if (!v) return UsageError{"option '" + name + "' needs a number, not '" + platform::escape_bytes(value, platform::EscapeRule::printable_ascii) + "'", ""};
      (name == "--time" ? o.spectrum.time : o.spectrum.transient) = *v;
    }
  }
  if (auto problem = flow::check_settings(o.spectrum)) return UsageError{*problem, ""};
  return o;
}

}  // namespace

std::string gallery_help_text() {
  const flow::LyapunovSettings defaults;
  return "Usage: quadflow gallery [--db FILE] [--out DIR]\n"
         "\n"
         "Writes a static site of the 19 built-in cases (and, with --db, the flows of a\n"
         "search's catalogue after them, simplest first) into DIR: index.html with a card\n"
         "per flow, sortable and filterable by its figures, and a page per flow with its\n"
         "24 pictures, turntable GIF, Lyapunov spectrum, equilibria and the commands that\n"
         "reproduce it. It works from the files alone: open DIR/index.html in a browser.\n"
         "Pictures and spectra made by an earlier run into the same DIR for the same\n"
         "flow and settings are reused; the pages are written anew. A progress bar\n"
         "appears on standard error when it is a terminal.\n"
         "\n"
         "Options:\n"
         "      --db FILE      also show the chaotic flows of the catalogue FILE\n"
         "      --out DIR      write the site into DIR (created when missing; default: " +
         std::string(default_out) + ")\n"
         "      --time T       average the spectra over time T (default " +
         std::to_string(static_cast<long long>(defaults.time)) + ")\n"
         "      --transient T  first discard time T (default " +
         std::to_string(static_cast<long long>(defaults.transient)) + ")\n"
         "  -h, --help         show this help and exit\n";
}

int run_gallery_command(const std::vector<std::string>& args, const CommandContext&) {
  const auto parsed = parse_gallery_options(args);
  if (const auto* usage = std::get_if<UsageError>(&parsed)) return report_usage(*usage, "gallery");
  const auto& options = std::get<GalleryOptions>(parsed);
  if (options.help) {
    std::fputs(gallery_help_text().c_str(), stdout);
    return exit_ok;
  }
  install_signal_handlers(BreakHandling::at_once);

  std::vector<gallery::SiteFlow> flows = gallery::builtin_flows();
  if (!options.db.empty()) {
    auto found = catalogue_flows(options.db);
    if (auto* message = std::get_if<std::string>(&found)) {
      std::fprintf(stderr, "quadflow gallery: %s\n",
                   platform::escape_bytes(*message, platform::EscapeRule::terminal_controls).c_str());
      return exit_error;
    }
    for (auto& f : std::get<std::vector<gallery::SiteFlow>>(found)) flows.push_back(std::move(f));
  }

  gallery::BuildSettings settings;
  settings.spectrum = options.spectrum;
  settings.equilibria = gallery::analysed_equilibria;
  auto files = platform::make_disk_file_system();
  ProgressBar bar(stderr, "gallery");
  const auto built = gallery::build_gallery(std::move(flows), options.out, settings, *files,
                                            [&](const gallery::BuildProgress& p) { bar.update(p.fraction); });
  bar.finish();
  if (const auto* err = std::get_if<platform::Error>(&built)) {
    std::fprintf(stderr, "quadflow gallery: %s\n", platform::error_report(*err).c_str());
    return exit_error;
  }
  const auto& r = std::get<gallery::BuildReport>(built);
  std::printf("%s: %d flows; pictures of %d made, %d reused; spectra of %d computed, %d reused\n",
              platform::escape_bytes(r.index, platform::EscapeRule::terminal_controls).c_str(), r.flows, r.pictures_made, r.pictures_reused,
              r.spectra_made, r.spectra_reused);
  return exit_ok;
}

}  // namespace app

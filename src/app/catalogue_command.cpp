#include "app/catalogue_command.h"

#include <cstdio>
#include <optional>

#include "app/command.h"
#include "app/signals.h"
#include "catalogue/catalogue.h"
#include "platform/text_escape.h"
#include "search/report.h"

namespace app {

namespace {

std::string shown(const std::string& text) { return platform::escape_bytes(text, platform::EscapeRule::terminal_controls); }

int report_error(const catalogue::CatalogueError& e) {
  std::fprintf(stderr, "quadflow catalogue: %s\n", shown(e.message).c_str());
  return exit_error;
}

int run_merge(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(catalogue_help_text().c_str(), stdout);
      return exit_ok;
    }
    if (args[i] == "--") {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (args[i].rfind("-", 0) == 0) {
      return report_usage({"merge: unknown option '" +
                               platform::escape_bytes(args[i], platform::EscapeRule::printable_ascii) + "'",
                           ""},
                          "catalogue");
    }
    files.push_back(args[i]);
  }
  if (files.size() < 2) return report_usage({"merge needs OUT.db and at least one IN.db", ""}, "catalogue");
  const std::vector<std::string> inputs(files.begin() + 1, files.end());
  for (const auto& in : inputs) {
    if (in == files[0]) return report_usage({"merge: " + shown(in) + " is both the output and an input", ""}, "catalogue");
  }
  install_signal_handlers(BreakHandling::at_once);
  if (auto e = catalogue::merge_catalogues(files[0], inputs)) return report_error(*e);
  return exit_ok;
}

}  // namespace

std::string catalogue_help_text() {
  return "Usage: quadflow catalogue [--db FILE] [--verdict V] [--json] [--limit N]\n"
         "       quadflow catalogue merge OUT.db IN.db...\n"
         "\n"
         "Lists what a catalogue of quadflow search holds: each search with the blocks it\n"
         "has done and the counts of its verdicts, then the chaotic flows (simplest and most\n"
         "chaotic first) as equations, code (quoted for a POSIX shell), exponents and\n"
         "Kaplan-Yorke dimension, the reason of a verdict that has one, and the command that\n"
         "reproduces the figures (with the start the search found the flow from, when it is\n"
         "not a code's own). A catalogue may be read while a search writes it.\n"
         "\n"
         "merge puts the catalogues IN.db... (the parts of one search, from quadflow search\n"
         "--shard K/N, or runs of one search on several machines) into OUT.db, created when\n"
         "missing. Catalogues of different searches (other options) or of another schema are\n"
         "refused, and OUT.db is then left as it was.\n"
         "\n"
         "Options:\n"
         "  --db FILE   the catalogue (default quadflow.db in this directory)\n"
         "  --verdict V the flows of verdict V instead of the chaotic ones: chaotic,\n"
         "              conservative, doubtful, planar, periodic, equilibrium or unbounded\n"
         "  --json      the flows as a JSON array, nothing else\n"
         "  --limit N   at most N flows\n"
         "  --help      this text\n"
         "\n"
         "Exit status: 0, 1 after an error of a catalogue (one line on standard error), 2\n"
         "for a bad command line.\n";
}

int run_catalogue_command(const std::vector<std::string>& args, const CommandContext&) {
  if (!args.empty() && args[0] == "merge") return run_merge({args.begin() + 1, args.end()});
  std::string db = "quadflow.db";
  bool json = false;
  std::int64_t limit = -1;
  search::Verdict verdict = search::Verdict::chaotic;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool has_value = false;
    if (const auto eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if ((name == "--help" || name == "-h") && !has_value) {
      std::fputs(catalogue_help_text().c_str(), stdout);
      return exit_ok;
    }
    if (name == "--json" && !has_value) {
      json = true;
      continue;
    }
    if (name == "--db" || name == "--limit" || name == "--verdict") {
      if (!has_value) {
        if (i + 1 >= args.size()) return report_usage({name + " needs a value", ""}, "catalogue");
        value = args[++i];
      }
      if (name == "--db") {
        if (value.empty()) return report_usage({"--db needs a file name", ""}, "catalogue");
        db = value;
        continue;
      }
      if (name == "--verdict") {
        bool known = false;
        for (int v = 0; v < search::verdict_count; ++v) {
          if (value == search::verdict_name(static_cast<search::Verdict>(v))) {
            verdict = static_cast<search::Verdict>(v);
            known = true;
          }
        }
        if (!known) {
          return report_usage({"--verdict: '" + platform::escape_bytes(value, platform::EscapeRule::printable_ascii) +
                                   "' is not one of chaotic, conservative, doubtful, planar, periodic, equilibrium, "
                                   "unbounded",
                               ""},
                              "catalogue");
        }
        continue;
      }
      bool ok = !value.empty() && value.size() <= 12;
      for (char c : value) ok = ok && c >= '0' && c <= '9';
      if (!ok) {
        return report_usage(
            {"--limit: '" + platform::escape_bytes(value, platform::EscapeRule::printable_ascii) + "' is not a count", ""},
            "catalogue");
      }
      limit = std::stoll(value);
      continue;
    }
    return report_usage({"unknown word '" + platform::escape_bytes(args[i], platform::EscapeRule::printable_ascii) + "'", ""},
                        "catalogue");
  }
  install_signal_handlers(BreakHandling::at_once);
  auto opened = catalogue::Catalogue::open(db, catalogue::Catalogue::Access::read_only);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&opened)) return report_error(*e);
  const auto& c = *std::get<std::unique_ptr<catalogue::Catalogue>>(opened);
  auto flows = c.flows_with_verdict(verdict, limit);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&flows)) return report_error(*e);
  const auto& found = std::get<std::vector<search::FoundFlow>>(flows);
  if (json) {
    std::fputs(search::format_found_json(found, verdict).c_str(), stdout);
    return exit_ok;
  }
  auto searches = c.searches();
  if (auto* e = std::get_if<catalogue::CatalogueError>(&searches)) return report_error(*e);
  for (const auto& s : std::get<std::vector<catalogue::SearchRecord>>(searches)) {
    auto blocks = c.blocks(s.parameters);
    if (auto* e = std::get_if<catalogue::CatalogueError>(&blocks)) return report_error(*e);
    search::SearchSummary sum;
    for (const auto& b : std::get<std::vector<catalogue::BlockRow>>(blocks)) {
      sum.classes += b.classes;
      for (int v = 0; v < search::verdict_count; ++v) sum.counts[v] += b.counts[v];
    }
    std::string counts = search::format_summary(sum);
    counts = counts.substr(0, counts.find(';'));
    std::printf("search %s\n  %lld of %lld blocks, %lld classes: %s\n", shown(s.parameters).c_str(),
                static_cast<long long>(s.blocks_done), static_cast<long long>(s.blocks),
                static_cast<long long>(sum.classes), counts.c_str());
  }
  std::fputs(search::format_found_text(found, verdict).c_str(), stdout);
  return exit_ok;
}

}  // namespace app

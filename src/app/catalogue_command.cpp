/*
 * Answers quadflow catalogue, either by listing what a catalogue file holds or by merging several
 * files into one. The first word decides between the two, and each has its own option table over
 * the shared ListOptions. The listing opens the file read-only, fetches the flows first, and then
 * prints either JSON alone or the searches with their counts followed by the flows. Errors of the
 * command line go through report_usage and those of a catalogue through report_error, so the two
 * end with different exit statuses.
 */
#include "app/catalogue_command.h"

#include <cstdio>
#include <optional>

#include "app/command.h"
#include "app/output_status.h"
#include "cli/parser.h"
#include "app/signals.h"
#include "catalogue/catalogue.h"
#include "platform/text_escape.h"
#include "search/report.h"

namespace app {

namespace {

// Escapes control characters in file names, messages and stored parameters, which could otherwise
// act on the terminal they are printed to.
std::string shown(const std::string& text) { return platform::escape_bytes(text, platform::EscapeRule::terminal_controls); }

int report_error(const catalogue::CatalogueError& e) {
  std::fprintf(stderr, "quadflow catalogue: %s\n", shown(e.message).c_str());
  return exit_error;
}

// What quadflow catalogue (the listing) is asked for.
struct ListOptions {
  // These defaults are what a bare quadflow catalogue uses. The limit of -1 stands for "not given"
  // and cannot be typed, because --limit takes digits only; 0 has a meaning of its own, the counts
  // without a list.
  std::string db = "quadflow.db";
  bool json = false;
  std::int64_t limit = -1;
  search::Verdict verdict = search::Verdict::chaotic;
  bool help = false;
};

// Shared by the tables of the listing and of merge, so both set the same `help` flag.
cli::Apply<ListOptions> show_help() {
  return [](ListOptions& o, const std::string&) -> std::optional<std::string> {
    o.help = true;
    return std::nullopt;
  };
}

const std::vector<cli::Option<ListOptions>>& list_table() {
  static const std::vector<cli::Option<ListOptions>> table = {
      {"db", 0, "FILE", "the catalogue (default quadflow.db in this directory)",
       [](ListOptions& o, const std::string& v) -> std::optional<std::string> {
         if (v.empty()) return "option '--db' needs a value FILE, not an empty text";
         o.db = v;
         return std::nullopt;
       }},
      {"verdict", 0, "V",
       "the flows of verdict V instead of the chaotic ones: chaotic, conservative, doubtful, planar, "
       "periodic, equilibrium or unbounded",
       [](ListOptions& o, const std::string& v) -> std::optional<std::string> {
         // Walks the verdicts by number, which needs the enum to run from 0 to verdict_count - 1
         // without gaps. The spelling must match verdict_name exactly, so "Chaotic" is refused.
         for (int k = 0; k < search::verdict_count; ++k) {
           if (v == search::verdict_name(static_cast<search::Verdict>(k))) {
             o.verdict = static_cast<search::Verdict>(k);
             return std::nullopt;
           }
         }
         return "--verdict: '" + cli::printable(v) +
                "' is not one of chaotic, conservative, doubtful, planar, periodic, equilibrium, unbounded";
       }},
      {"json", 0, nullptr, "the flows as a JSON array, nothing else",
       [](ListOptions& o, const std::string&) -> std::optional<std::string> {
         o.json = true;
         return std::nullopt;
       }},
      {"limit", 0, "N", "at most N flows (0: the searches and their counts only)",
       [](ListOptions& o, const std::string& v) -> std::optional<std::string> {
         // Digits only, at most 12 of them: the largest value, 999999999999, fits in 64 bits, so
         // std::stoll below cannot throw. An empty text, "-5" and "1e3" are all refused.
         bool ok = !v.empty() && v.size() <= 12;
         for (char c : v) ok = ok && c >= '0' && c <= '9';
         if (!ok) return "--limit: '" + cli::printable(v) + "' is not a count";
         o.limit = std::stoll(v);
         return std::nullopt;
       }},
      {"help", 'h', nullptr, "show this help and exit", show_help()},
  };
  return table;
}

// catalogue merge takes only --help; its words are the files.
const std::vector<cli::Option<ListOptions>>& merge_table() {
  static const std::vector<cli::Option<ListOptions>> table = {
      {"help", 'h', nullptr, "show this help and exit", show_help()},
  };
  return table;
}

int show_catalogue_help() {
  put_text(stdout, catalogue_help_text());
  return finish_output(stdout, stderr, exit_ok);
}

// The first word is OUT.db and the others are inputs, so "merge a.db" alone is refused. Names are
// compared as typed, and all these checks come before any file is opened.
int run_merge(const std::vector<std::string>& args) {
  ListOptions o;
  cli::Rules rules;
  rules.command = "catalogue merge";
  rules.words = true;
  const auto read = cli::parse(merge_table(), args, rules, o);
  if (const auto* u = std::get_if<UsageError>(&read)) return report_usage(*u, "catalogue");
  if (o.help) return show_catalogue_help();
  const auto& files = std::get<cli::Parsed>(read).words;
  // Must come before the inputs are copied from files.begin() + 1, which needs at least one word
  // to be valid.
  if (files.size() < 2) return report_usage({"merge needs OUT.db and at least one IN.db", ""}, "catalogue");
  const std::vector<std::string> inputs(files.begin() + 1, files.end());
  for (const auto& in : inputs) {
    if (in == files[0]) return report_usage({"merge: " + shown(in) + " is both the output and an input", ""}, "catalogue");
  }
  // Installed only once the command line is accepted, just before the work that may take long.
  install_signal_handlers(BreakHandling::at_once);
  if (auto e = catalogue::merge_catalogues(files[0], inputs)) return report_error(*e);
  return exit_ok;
}

}  // namespace

const std::vector<cli::OptionInfo>& catalogue_option_infos() {
  static const std::vector<cli::OptionInfo> infos = cli::infos(list_table());
  return infos;
}

const std::vector<cli::OptionInfo>& catalogue_merge_option_infos() {
  static const std::vector<cli::OptionInfo> infos = cli::infos(merge_table());
  return infos;
}

// The option list is produced from list_table, so a new row shows up here by itself, while the
// usage lines and the prose have to be kept in step by hand. merge --help prints this same text.
std::string catalogue_help_text() {
  return "Usage: quadflow catalogue [--db FILE] [--verdict V] [--json] [--limit N]\n"
         "       quadflow catalogue merge OUT.db IN.db...\n"
         "\n"
         "Lists what a catalogue of quadflow search holds: each search with the blocks it\n"
         "has done and the counts of its verdicts, then the chaotic flows (simplest and most\n"
         "chaotic first) as equations, code (quoted for a POSIX shell), exponents and\n"
         "Kaplan-Yorke dimension, the reason of a verdict that has one, and the command that\n"
         "reproduces the figures (with the start the search found the flow from, when it is\n"
         "not a code's own). A catalogue may be read while a search writes it, and from\n"
         "read-only storage.\n"
         "\n"
         "merge puts the catalogues IN.db... (the parts of one search, from quadflow search\n"
         "--shard K/N, or runs of one search on several machines) into OUT.db, created when\n"
         "missing. Catalogues of different searches (other options) or of another schema, and\n"
         "a block or a flow stored with other figures in two of them, are refused, and OUT.db\n"
         "is then left as it was.\n"
         "\n"
         "Options:\n" +
         cli::options_help(catalogue_option_infos()) +
         "\n"
         "Exit status: 0, 1 after an error of a catalogue (one line on standard error), 2\n"
         "for a bad command line.\n";
}

int run_catalogue_command(const std::vector<std::string>& args, const CommandContext&) {
  // Only the first word is looked at, so an option typed before "merge" leads to the listing's
  // parser instead. The word itself is removed before the rest is passed on.
  if (!args.empty() && args[0] == "merge") return run_merge({args.begin() + 1, args.end()});
  ListOptions o;
  cli::Rules rules;
  rules.command = "catalogue";
  const auto read = cli::parse(list_table(), args, rules, o);
  if (const auto* u = std::get_if<UsageError>(&read)) return report_usage(*u, "catalogue");
  if (o.help) return show_catalogue_help();
  const std::string& db = o.db;
  const bool json = o.json;
  const std::int64_t limit = o.limit;
  const search::Verdict verdict = o.verdict;
  install_signal_handlers(BreakHandling::at_once);
  auto opened = catalogue::Catalogue::open(db, catalogue::Catalogue::Access::read_only);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&opened)) return report_error(*e);
  // A reference into `opened`, which owns the catalogue and has to outlive every query below.
  const auto& c = *std::get<std::unique_ptr<catalogue::Catalogue>>(opened);
  // Queried before anything is printed, so a failure here leaves standard output empty in both
  // forms.
  auto flows = c.flows_with_verdict(verdict, limit);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&flows)) return report_error(*e);
  const auto& found = std::get<std::vector<search::FoundFlow>>(flows);
  // Returns before the searches are read: the JSON array must stand alone on standard output to be
  // parsed.
  if (json) {
    put_text(stdout, search::format_found_json(found, verdict));
    return finish_output(stdout, stderr, exit_ok);
  }
  auto searches = c.searches();
  if (auto* e = std::get_if<catalogue::CatalogueError>(&searches)) return report_error(*e);
  for (const auto& s : std::get<std::vector<catalogue::SearchRecord>>(searches)) {
    // Blocks are read one search at a time while printing, so an error at a later search comes
    // after the lines of the earlier ones.
    auto blocks = c.blocks(s.parameters);
    if (auto* e = std::get_if<catalogue::CatalogueError>(&blocks)) return report_error(*e);
    // Starts afresh for each search and adds up its blocks: two blocks of 100 and 50 classes are
    // shown as 150, and the counts are added verdict by verdict.
    search::SearchSummary sum;
    for (const auto& b : std::get<std::vector<catalogue::BlockRow>>(blocks)) {
      sum.classes += b.classes;
      for (int v = 0; v < search::verdict_count; ++v) sum.counts[v] += b.counts[v];
    }
    std::string counts = search::format_summary(sum);
    // Keeps only what stands before the first semicolon of the summary. Without one, find returns
    // npos and substr keeps the whole text.
    counts = counts.substr(0, counts.find(';'));
    put_text(stdout, "search " + shown(s.parameters) + "\n  " + std::to_string(s.blocks_done) + " of " +
                         std::to_string(s.blocks) + " blocks, " + std::to_string(sum.classes) + " classes: " + counts +
                         "\n");
  }
  // --limit 0 asks for the counts alone: no list, and no "No ... flow found." under counts
  // that say there are some.
  if (limit != 0) put_text(stdout, search::format_found_text(found, verdict));
  return finish_output(stdout, stderr, exit_ok);
}

}  // namespace app

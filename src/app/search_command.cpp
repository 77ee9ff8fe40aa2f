#include "app/search_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/command.h"
#include "app/progress_bar.h"
#include "app/signals.h"
#include "catalogue/catalogue.h"
#include "platform/program_break.h"
#include "platform/text_escape.h"
#include "search/report.h"

namespace app {

namespace {

UsageError usage(const std::string& message) { return UsageError{message, ""}; }

// A whole number of at most `digits` digits, or nullopt.
std::optional<std::uint64_t> whole_number(const std::string& text, std::size_t digits) {
  if (text.empty() || text.size() > digits) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The progress of a search on one line of a terminal: classes done of the total (an
// estimate until the last block), the rate of this run, the flows found so far, and the
// time left at this run's rate. Redrawn at most ten times a second.
class SearchProgressBar {
 public:
  explicit SearchProgressBar(std::FILE* stream) : line_(stream) {}

  void update(const search::SearchProgress& p) {
    if (!line_.active()) return;
    const auto now = std::chrono::steady_clock::now();
    if (line_.drawn() && now - last_ < std::chrono::milliseconds(100) && p.blocks_done != p.blocks_total) return;
    last_ = now;
    const double fraction = p.blocks_total ? static_cast<double>(p.blocks_done) / static_cast<double>(p.blocks_total) : 1;
    // The rate of this run: the classes of the blocks it computed.
    const double per_block = p.blocks_done ? static_cast<double>(p.classes_done) / static_cast<double>(p.blocks_done) : 0;
    const double rate = p.seconds > 0 ? per_block * static_cast<double>(p.blocks_this_run) / p.seconds : 0;
    const double blocks_per_second = p.seconds > 0 ? static_cast<double>(p.blocks_this_run) / p.seconds : 0;
    std::string left = "--:--";
    if (blocks_per_second > 0) {
      const long s = static_cast<long>(static_cast<double>(p.blocks_total - p.blocks_done) / blocks_per_second + 0.5);
      char text[32];
      std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
      left = text;
    }
    char text[256];
    std::snprintf(text, sizeof text, "%s %lld of %s%lld classes, %.0f/s, %lld found, %s left ",
                  bar_text(static_cast<int>(fraction * 30), 30).c_str(), static_cast<long long>(p.classes_done),
                  p.blocks_done == p.blocks_total ? "" : "~", static_cast<long long>(p.classes_total), rate,
                  static_cast<long long>(p.found), left.c_str());
    line_.draw(text);
  }

  // Removes the bar, leaving the cursor at the start of an empty line.
  void finish() { line_.finish(); }

 private:
  TerminalLine line_;
  std::chrono::steady_clock::time_point last_{};
};

// `text` broken into lines of at most `width` characters at blanks.
std::string wrapped(const std::string& text, std::size_t width = 86) {
  std::string out, line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  return out + line + "\n";
}

}  // namespace

std::variant<SearchRequest, UsageError> parse_search_arguments(const std::vector<std::string>& args) {
  SearchRequest r;
  bool seed_given = false;
  std::optional<std::uint64_t> random_count;
  std::optional<std::uint64_t> starts;
  std::uint64_t seed = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i];
    if (word == "--help" || word == "-h") {
      r.help = true;
      continue;
    }
    if (word.rfind("--", 0) != 0) {
      return usage("unexpected word '" + platform::escape_bytes(word, platform::EscapeRule::printable_ascii) + "': search takes options only");
    }
    std::string name = word.substr(2), value;
    bool has_value = false;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const bool is_flag = name == "normalise" || name == "normalize" || name == "json";
    static const char* const valued[] = {"terms",   "coefficients", "nonlinear", "random", "starts",
                                         "seed",    "db",           "threads",   "shard"};
    const bool is_valued = std::find_if(std::begin(valued), std::end(valued),
                                        [&](const char* v) { return name == v; }) != std::end(valued);
    if (!is_flag && !is_valued) return usage("unknown option '" + platform::escape_bytes(word, platform::EscapeRule::printable_ascii) + "'");
    if (is_flag) {
      if (has_value) return usage("--" + name + " takes no value");
      if (name == "json") {
        r.json = true;
      } else {
        r.parameters.space.normalise = true;
      }
      continue;
    }
    if (!has_value) {
      // The next word is the value, whatever it starts with (--coefficients -1,1).
      if (i + 1 >= args.size()) return usage("--" + name + " needs a value");
      value = args[++i];
    }
    auto& space = r.parameters.space;
    if (name == "terms" || name == "nonlinear") {
      const auto range = search::parse_count_range(value, name == "terms" ? 1 : 0, name == "terms" ? "--terms" : "--nonlinear");
      if (auto* e = std::get_if<search::SpecError>(&range)) return usage(e->message);
      const auto [lo, hi] = std::get<std::pair<int, int>>(range);
      if (name == "terms") {
        space.terms_min = lo;
        space.terms_max = hi;
      } else {
        space.nonlinear_min = lo;
        space.nonlinear_max = hi;
      }
    } else if (name == "coefficients") {
      const auto values = search::parse_coefficients(value);
      if (auto* e = std::get_if<search::SpecError>(&values)) return usage("--coefficients: " + e->message);
      space.values = std::get<std::vector<int>>(values);
    } else if (name == "random") {
      random_count = whole_number(value, 18);
      if (!random_count || *random_count == 0) {
        return usage("--random: '" + platform::escape_bytes(value, platform::EscapeRule::printable_ascii) + "' is not a count from 1 to 10^18");
      }
    } else if (name == "starts") {
      starts = whole_number(value, 3);
      if (!starts || *starts > 256) {
        return usage("--starts: '" + platform::escape_bytes(value, platform::EscapeRule::printable_ascii) +
                     "' is not a count from 0 to 256");
      }
    } else if (name == "seed") {
      const auto s = whole_number(value, 19);
      if (!s) return usage("--seed: '" + platform::escape_bytes(value, platform::EscapeRule::printable_ascii) + "' is not a whole number below 10^19");
      seed = *s;
      seed_given = true;
    } else if (name == "db") {
      if (value.empty()) return usage("--db needs a file name");
      r.db = value;
    } else if (name == "threads") {
      const auto t = whole_number(value, 4);
      if (!t || *t < 1 || *t > 1024) return usage("--threads: '" + platform::escape_bytes(value, platform::EscapeRule::printable_ascii) + "' is not a count from 1 to 1024");
      r.parameters.threads = static_cast<int>(*t);
    } else if (name == "shard") {
      const auto s = search::parse_shard(value);
      if (auto* e = std::get_if<search::SpecError>(&s)) return usage(e->message);
      r.shard = std::get<search::Shard>(s);
    }
  }
  if (seed_given && !random_count && !starts) return usage("--seed goes with --random COUNT or --starts K");
  if (random_count) r.parameters.random = search::RandomDraw{*random_count, seed};
  if (starts) {
    r.parameters.extra_starts = static_cast<int>(*starts);
    r.parameters.start_seed = seed;
  }
  if (r.help) return r;
  // The space itself: out of range, empty, or too large for an exhaustive search.
  auto made = search::Space::make(r.parameters.space);
  if (auto* e = std::get_if<search::SpecError>(&made)) return usage(e->message);
  std::string error;
  if (!search::search_blocks(std::get<search::Space>(made), r.parameters, error)) return usage(error);
  return r;
}

std::string search_help_text() {
  return std::string(
             "Usage: quadflow search [OPTIONS]\n"
             "\n"
             "Looks through a space of quadratic flows (three equations, each a sum of the ten\n"
             "monomials 1, x, y, z, x^2, y^2, z^2, xy, xz, yz) for chaotic ones. Every class is\n"
             "integrated from the start of a run of a code, (0.05, 0.05, 0.05) in single\n"
             "precision, and from its 7 other sign images (an attractor may lie in another\n"
             "octant), and screened (unbounded, equilibrium, periodic or chaotic); a flow that\n"
             "looks chaotic from one of them is confirmed from that start by its Lyapunov\n"
             "spectrum, with the sum of the exponents checked against the mean divergence,\n"
             "before it is reported chaotic. Flows that cannot be chaotic (an equation with no term, no\n"
             "quadratic term, a variable that nothing depends on, a closed planar part) are\n"
             "skipped.\n"
             "\n") +
         wrapped(search::canonical_rule) + wrapped(search::normalise_rule) +
         "\n"
         "What it finds goes into the catalogue (SQLite) in blocks of 4096 flows: a search\n"
         "stopped by Ctrl+C, SIGTERM or kill -9 and started again with the same options\n"
         "continues where it stopped and ends with the same catalogue. A progress bar goes to\n"
         "standard error when it is a terminal; at the end a summary and the chaotic flows\n"
         "found (simplest and most chaotic first), each with the command that reproduces its\n"
         "figures (the code quoted for a POSIX shell).\n"
         "\n"
         "Options:\n"
         "  --terms N|MIN-MAX      non-zero coefficients, 1 to 30 (default 5)\n"
         "  --coefficients LIST|LO:HI\n"
         "                         the values a non-zero coefficient takes: a list such as\n"
         "                         -1,1 (the default), or LO:HI for every non-zero multiple of\n"
         "                         0.1 from LO to HI; each a multiple of 0.1 from -7.7 to 17.8\n"
         "  --nonlinear K|MIN-MAX  quadratic terms among them (default any)\n"
         "  --normalise            rescalings of x, y, z and t are one class too (see above)\n"
         "  --random COUNT         screen COUNT flows drawn uniformly from the space instead\n"
         "                         of every class\n"
         "  --starts K             also screen every class from K more starts (0 to 256),\n"
         "                         drawn with the seed: start j has each coordinate a\n"
         "                         multiple of R/64 in [-R, R], R = 1, 2, 4, 8 for j mod 4 =\n"
         "                         0..3, so attractors far from the origin are reached\n"
         "  --seed S               the seed of --random and --starts (default 0); the same\n"
         "                         seed draws the same flows and starts everywhere\n"
         "  --db FILE              the catalogue (default quadflow.db in this directory)\n"
         "  --json                 the flows found as a JSON array on standard output (the\n"
         "                         summary then goes to standard error)\n"
         "  --threads N            worker threads (default: every processor this process may\n"
         "                         use)\n"
         "  --shard K/N            only the K-th of N disjoint parts of the space (block b\n"
         "                         belongs to part b mod N + 1), for job arrays; merge the\n"
         "                         parts' catalogues with quadflow catalogue merge\n"
         "  --help                 this text\n"
         "\n"
         "Exit status: 0 when the search (or its part) is complete, 1 after an error of the\n"
         "catalogue (one line on standard error; the file is left as it was), 2 for a bad\n"
         "command line, 128 + N after signal N (what was done is kept; run the same command\n"
         "again to continue).\n";
}

int run_parsed_search(const SearchRequest& request, const SearchEngine& engine) {
  if (request.help) {
    std::fputs(search_help_text().c_str(), stdout);
    return exit_ok;
  }
  auto opened = catalogue::Catalogue::open(request.db, catalogue::Catalogue::Access::read_write);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&opened)) {
    std::fprintf(stderr, "quadflow search: %s\n", platform::escape_bytes(e->message, platform::EscapeRule::terminal_controls).c_str());
    return exit_error;
  }
  auto& db = *std::get<std::unique_ptr<catalogue::Catalogue>>(opened);
  install_signal_handlers(BreakHandling::recorded);
  SearchProgressBar bar(stderr);
  const auto outcome = engine(
      request, db, [&](const search::SearchProgress& p) { bar.update(p); },
      [] { return platform::break_signal() != 0; });
  bar.finish();
  for (const auto& w : outcome.warnings) std::fprintf(stderr, "quadflow search: %s\n", w.c_str());
  if (outcome.error) {
    std::fprintf(stderr, "quadflow search: %s\n", platform::escape_bytes(*outcome.error, platform::EscapeRule::terminal_controls).c_str());
    return exit_error;
  }
  std::FILE* summary_stream = request.json ? stderr : stdout;
  std::fprintf(summary_stream, "%s\n", search::format_summary(outcome.summary).c_str());
  if (outcome.summary.stopped) {
    std::fprintf(stderr, "quadflow search: stopped; the same command continues it\n");
  }
  // The chaotic flows of this search's space that the catalogue holds (an earlier,
  // resumed run's included).
  auto listed = db.flows(false);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&listed)) {
    std::fprintf(stderr, "quadflow search: %s\n", platform::escape_bytes(e->message, platform::EscapeRule::terminal_controls).c_str());
    return exit_error;
  }
  const auto space = std::get<search::Space>(search::Space::make(request.parameters.space));
  std::vector<search::FoundFlow> found;
  for (const auto& f : std::get<std::vector<search::FoundFlow>>(listed)) {
    if (space.contains(f.flow)) found.push_back(f);
  }
  if (request.json) {
    std::fputs(search::format_found_json(found).c_str(), stdout);
  } else if (!outcome.summary.stopped || !found.empty()) {
    std::fputs(search::format_found_text(found).c_str(), stdout);
  }
  std::fflush(stdout);
  if (const int s = platform::break_signal()) return exit_status_for_signal(s);
  return outcome.summary.stopped ? exit_error : exit_ok;
}

int run_search_command(const std::vector<std::string>& args, const CommandContext&) {
  const auto parsed = parse_search_arguments(args);
  if (const auto* u = std::get_if<UsageError>(&parsed)) return report_usage(*u, "search");
  return run_parsed_search(std::get<SearchRequest>(parsed),
                           [](const SearchRequest& r, search::BlockStore& store, const auto& progress, const auto& stop) {
                             return search::run_search(r.parameters, store, progress, stop, r.shard);
                           });
}

}  // namespace app

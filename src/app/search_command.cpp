/*
 * Runs a search from its command line to its exit status. A table of options fills a SearchLine
 * word by word; parse_search_arguments then makes the checks that need the whole line, lists the
 * space once and returns a SearchRequest or a usage error. run_parsed_search opens the catalogue,
 * installs the signal handlers, hands the catalogue to the engine as its block store, and
 * afterwards reads the flows back from it for the report. The engine is a parameter, so the same
 * reporting serves another way of running the search. The help text is built from the same option
 * table that the parser reads.
 */
#include "app/search_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/command.h"
#include "app/output_status.h"
#include "app/progress_bar.h"
#include "app/signals.h"
#include "catalogue/catalogue.h"
#include "platform/program_break.h"
#include "cli/parser.h"
#include "parallel/task_group.h"
#include "platform/text_escape.h"
#include "search/report.h"

namespace app {

namespace {

UsageError usage(const std::string& message) { return UsageError{message, ""}; }

// A whole number of at most `digits` digits, or nullopt.
std::optional<std::uint64_t> whole_number(const std::string& text, std::size_t digits) {
  // The digit limit is also the overflow guard: the largest limit used here is 19, and
  // 9999999999999999999 still fits 64 bits. Leading zeros count, so with a limit of 4 "0008" is
  // read as 8 and "00008" is refused.
  if (text.empty() || text.size() > digits) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    // Signs, blanks and decimal points end here too, so "-1" and "+5" are no numbers.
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
    // The final state passes the time limit, so the last figures drawn are those of the finished
    // search. The first call passes too, because last_ means nothing until something has been
    // drawn.
    if (line_.drawn() && now - last_ < std::chrono::milliseconds(100) && p.blocks_done != p.blocks_total) return;
    last_ = now;
    // With no blocks at all the bar counts as full, which also avoids a division by zero.
    const double fraction = p.blocks_total ? static_cast<double>(p.blocks_done) / static_cast<double>(p.blocks_total) : 1;
    // The rate of this run: the classes of the blocks it computed.
    const double per_block = p.blocks_done ? static_cast<double>(p.classes_done) / static_cast<double>(p.blocks_done) : 0;
    // classes_done may include blocks of an earlier run, so it only supplies the average per
    // block, which is then scaled by the blocks of this run. With 400000 classes in 100 blocks, 20
    // of them done now in 10 s, that is 4000 * 20 / 10 = 8000 classes/s.
    const double rate = p.seconds > 0 ? per_block * static_cast<double>(p.blocks_this_run) / p.seconds : 0;
    // Only this run's blocks count; blocks taken over from an earlier run took none of these
    // seconds and would make the time left look too short.
    const double blocks_per_second = p.seconds > 0 ? static_cast<double>(p.blocks_this_run) / p.seconds : 0;
    // Stays as it is until this run has finished a block, since there is no rate to divide by
    // before that.
    std::string left = "--:--";
    if (blocks_per_second > 0) {
      // Adding 0.5 before the cast rounds to the nearest second. 1000 blocks left at 0.25 blocks/s
      // give 4000 s, shown as 1:06:40.
      const long s = static_cast<long>(static_cast<double>(p.blocks_total - p.blocks_done) / blocks_per_second + 0.5);
      char text[32];
      std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
      left = text;
    }
    char text[256];
    // The cast cuts the fraction off, so the thirtieth cell is filled only at the very end: 0.99 *
    // 30 = 29.7 gives 29. The "~" marks the total as an estimate and goes once all blocks are
    // done.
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
    // find gives npos after the last blank; min turns that into the end of the text, so the last
    // word needs no case of its own.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    // The 1 is the blank that would join the word to the line. A word longer than the width is
    // never split: it gets a line to itself, and the test for an empty line keeps a blank line
    // from appearing before it.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  // The last line is still pending when the loop ends. The result always ends in a newline, so
  // wrapped paragraphs can be joined directly.
  return out + line + "\n";
}

}  // namespace

namespace {

// The search's command line as it is read: the request, and the draws that are only made
// once the whole line is known (--seed goes with either).
struct SearchLine {
  SearchRequest request;
  // Optional, so that an option left out differs from one given as 0: --starts 0 still counts as
  // given when --seed is checked.
  std::optional<std::uint64_t> random_count, starts;
  // The default cannot show whether --seed was given; the parser's record of the options given
  // decides that.
  std::uint64_t seed = 0;
};

// Refused values quoted in the table's messages pass through here, so they are all shown in the
// same form.
std::string shown_value(const std::string& value) { return cli::printable(value); }

// --terms and --nonlinear: a count or a range.
cli::Apply<SearchLine> count_range(bool terms) {
  // `terms` is captured by value because the function object is kept in the option table long
  // after count_range has returned.
  return [terms](SearchLine& l, const std::string& v) -> std::optional<std::string> {
    const auto range = search::parse_count_range(v, terms ? 1 : 0, terms ? "--terms" : "--nonlinear");
    if (auto* e = std::get_if<search::SpecError>(&range)) return e->message;
    const auto [lo, hi] = std::get<std::pair<int, int>>(range);
    // Both ends are set at once, a single count giving a range like any other. Whether the range
    // suits the rest of the space is left to search::Space::make, once the whole line is read.
    auto& space = l.request.parameters.space;
    (terms ? space.terms_min : space.nonlinear_min) = lo;
    (terms ? space.terms_max : space.nonlinear_max) = hi;
    return std::nullopt;
  };
}

// Each row's function stores its value in the SearchLine and returns nullopt, or returns the text
// of a usage error. The table is built on the first call and lives until the program ends, so the
// reference stays valid.
const std::vector<cli::Option<SearchLine>>& search_table() {
  static const std::vector<cli::Option<SearchLine>> table = {
      {"terms", 0, "N|MIN-MAX", "non-zero coefficients, 1 to 30 (default 5)", count_range(true)},
      {"coefficients", 0, "LIST",
       "the values a non-zero coefficient takes: a list of decimals such as -1,1 (the default) or "
       "-2.5,-1,0.25,1, LO:HI for every non-zero multiple of 0.1 from LO to HI, or LO:HI:STEP; at most "
       "4 decimals; tenths from -7.7 to 17.8 give flows of case codes, finer values flows of "
       "their coefficients",
       [](SearchLine& l, const std::string& v) -> std::optional<std::string> {
         const auto values = search::parse_coefficients(v);
         // The option's name is added here because parse_coefficients is not told it, unlike
         // parse_count_range, which gets it as an argument.
         if (auto* e = std::get_if<search::SpecError>(&values)) return "--coefficients: " + e->message;
         // Values and scale come from one parse and must be replaced together.
         l.request.parameters.space.values = std::get<search::CoefficientValues>(values).values;
         l.request.parameters.space.scale = std::get<search::CoefficientValues>(values).scale;
         return std::nullopt;
       }},
      {"nonlinear", 0, "K|MIN-MAX", "quadratic terms among them (default any)", count_range(false)},
      {"normalise", 0, nullptr, "rescalings of x, y, z and t are one class too (see above)",
       [](SearchLine& l, const std::string&) -> std::optional<std::string> {
         l.request.parameters.space.normalise = true;
         return std::nullopt;
       }},
      {"normalize", 0, nullptr, "the same as --normalise",
       [](SearchLine& l, const std::string&) -> std::optional<std::string> {
         l.request.parameters.space.normalise = true;
         return std::nullopt;
       }},
      {"random", 0, "COUNT", "screen COUNT flows drawn uniformly from the space instead of every class",
       [](SearchLine& l, const std::string& v) -> std::optional<std::string> {
         l.random_count = whole_number(v, 19);
         // 10^18 itself has 19 digits, so the digit limit alone would let larger counts through;
         // the comparison refuses them, as it does 0.
         if (!l.random_count || *l.random_count == 0 || *l.random_count > 1000000000000000000ULL) return "--random: '" + shown_value(v) + "' is not a count from 1 to 10^18";
         return std::nullopt;
       }},
      {"starts", 0, "K",
       "also screen every class from K more starts (0 to 256), drawn with the seed: start j has each "
       "coordinate a multiple of R/64 in [-R, R], R = 1, 2, 4, 8 for j mod 4 = 0..3, so attractors far "
       "from the origin are reached",
       [](SearchLine& l, const std::string& v) -> std::optional<std::string> {
         l.starts = whole_number(v, 3);
         // Three digits reach 999, so 257 to 999 are refused by the comparison. 0 is allowed and
         // asks for no additional starts.
         if (!l.starts || *l.starts > 256) return "--starts: '" + shown_value(v) + "' is not a count from 0 to 256";
         return std::nullopt;
       }},
      {"seed", 0, "S",
       "the seed of --random and --starts (default 0); the same seed draws the same flows and starts "
       "everywhere",
       [](SearchLine& l, const std::string& v) -> std::optional<std::string> {
         // Every number of up to 19 digits fits the 64-bit seed, so no range check follows.
         const auto s = whole_number(v, 19);
         if (!s) return "--seed: '" + shown_value(v) + "' is not a whole number below 10^19";
         l.seed = *s;
         return std::nullopt;
       }},
      {"db", 0, "FILE", "the catalogue (default quadflow.db in this directory)",
       [](SearchLine& l, const std::string& v) -> std::optional<std::string> {
         if (v.empty()) return "option '--db' needs a value FILE, not an empty text";
         l.request.db = v;
         return std::nullopt;
       }},
      {"json", 0, nullptr,
       "the flows found as a JSON array on standard output (the summary then goes to standard error)",
       [](SearchLine& l, const std::string&) -> std::optional<std::string> {
         l.request.json = true;
         return std::nullopt;
       }},
      {"threads", 0, "N", "worker threads (default: every processor this process may use)",
       [](SearchLine& l, const std::string& v) -> std::optional<std::string> {
         const auto t = whole_number(v, 4);
         // The bounds also make the cast to int below lossless. 0 is refused; the default is had
         // by leaving the option out.
         if (!t || *t < 1 || *t > 1024) return "--threads: '" + shown_value(v) + "' is not a count from 1 to 1024";
         l.request.parameters.threads = static_cast<int>(*t);
         return std::nullopt;
       }},
      {"shard", 0, "K/N",
       "only the K-th of N disjoint parts of the space (block b belongs to part b mod N + 1), for job "
       "arrays; merge the parts' catalogues with quadflow catalogue merge",
       [](SearchLine& l, const std::string& v) -> std::optional<std::string> {
         // By the rule in the help text, 2/3 takes the blocks b with b mod 3 + 1 = 2, that is 1,
         // 4, 7 and so on.
         const auto s = search::parse_shard(v);
         if (auto* e = std::get_if<search::SpecError>(&s)) return e->message;
         l.request.shard = std::get<search::Shard>(s);
         return std::nullopt;
       }},
      {"help", 'h', nullptr, "show this help and exit",
       [](SearchLine& l, const std::string&) -> std::optional<std::string> {
         l.request.help = true;
         return std::nullopt;
       }},
  };
  return table;
}

}  // namespace

const std::vector<cli::OptionInfo>& search_option_infos() {
  // Derived from the parser's own table, so an option added there appears in the help as well.
  static const std::vector<cli::OptionInfo> infos = cli::infos(search_table());
  return infos;
}

std::variant<SearchRequest, UsageError> parse_search_arguments(const std::vector<std::string>& args) {
  SearchLine line;
  cli::Rules rules;
  rules.command = "search";
  const auto read = cli::parse(search_table(), args, rules, line);
  if (const auto* u = std::get_if<UsageError>(&read)) return *u;
  const auto& given = std::get<cli::Parsed>(read).given;
  SearchRequest r = line.request;
  // Returns before the checks of the whole line, so --help works beside options that do not fit
  // together. `space` is left empty then.
  if (r.help) return r;
  // A seed with nothing to draw would have no effect, so it is refused rather than ignored.
  if (given.count("seed") && !line.random_count && !line.starts) return usage("--seed goes with --random COUNT or --starts K");
  // --random and --starts may both be given; they then share the one seed.
  if (line.random_count) r.parameters.random = search::RandomDraw{*line.random_count, line.seed};
  if (line.starts) {
    r.parameters.extra_starts = static_cast<int>(*line.starts);
    r.parameters.start_seed = line.seed;
  }
  // The space itself: out of range, empty, or too large for an exhaustive search.
  auto made = search::Space::make(r.parameters.space);
  if (auto* e = std::get_if<search::SpecError>(&made)) return usage(e->message);
  std::string error;
  // Called only for its verdict on the size of the search. It reads the parameters, so the random
  // draw and the additional starts must be in place before it.
  if (!search::search_blocks(std::get<search::Space>(made), r.parameters, error)) return usage(error);
  // The move comes last because search_blocks still needs `made`. Copies of the request share this
  // one listing, which is const.
  r.space = std::make_shared<const search::Space>(std::get<search::Space>(std::move(made)));
  return r;
}

std::string search_help_text() {
  // The explicit std::string makes the + operators below join strings, since two literals cannot
  // be added.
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
         "continues where it stopped and ends with the same catalogue; two searches into one\n"
         "file share its blocks. A search of more than about a minute says first how large\n"
         "it is. A progress bar goes to standard error when it is a terminal; at the end a\n"
         "summary and the chaotic flows found (simplest and most chaotic first), each with\n"
         "the command that reproduces its figures (the code quoted for a POSIX shell, or its\n"
         "equations after --flow when it holds a zero byte).\n"
         "\n"
         "Options:\n" +
         cli::options_help(search_option_infos()) +
         "\n"
         "Exit status: 0 when the search (or its part) is complete, 1 after an error of the\n"
         "catalogue (one line on standard error; the file is left as it was), 2 for a bad\n"
         "command line, 128 + N after signal N (what was done is kept; run the same command\n"
         "again to continue).\n";
}

// A request without a listed space must still carry valid space parameters: the space is then made
// here, and std::get throws if that gives an error. The local `space` serves the notice and the
// filter of the listing; the engine gets the request as it came.
int run_parsed_search(const SearchRequest& request, const SearchEngine& engine) {
  if (request.help) {
    put_text(stdout, search_help_text());
    return finish_output(stdout, stderr, exit_ok);
  }
  // A search that would take more than a minute says so before it starts, on a terminal
  // or not (a job's log shows it too).
  const std::shared_ptr<const search::Space> space =
      request.space ? request.space
                    : std::make_shared<const search::Space>(std::get<search::Space>(search::Space::make(request.parameters.space)));
  {
    // Worked out for the notice alone; the request given to the engine keeps its own thread
    // setting.
    const int threads = request.parameters.threads > 0 ? request.parameters.threads : parallel::usable_processors();
    if (const auto notice = search::long_search_notice(*space, request.parameters, request.shard, threads)) {
      std::fprintf(stderr, "quadflow search: %s\n", notice->c_str());
    }
  }
  auto opened = catalogue::Catalogue::open(request.db, catalogue::Catalogue::Access::read_write);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&opened)) {
    std::fprintf(stderr, "quadflow search: %s\n", platform::escape_bytes(e->message, platform::EscapeRule::terminal_controls).c_str());
    return exit_error;
  }
  // A reference into `opened`, which owns the catalogue and keeps it open until this function
  // returns.
  auto& db = *std::get<std::unique_ptr<catalogue::Catalogue>>(opened);
  // Must come before the engine starts: from here on a break is recorded, the stop callback sees
  // it through break_signal(), and the exit status is taken from it at the end.
  install_signal_handlers(BreakHandling::recorded);
  SearchProgressBar bar(stderr);
  // The progress callback holds a reference to the local `bar`, so the engine may use it only
  // during this call.
  const auto outcome = engine(
      request, db, [&](const search::SearchProgress& p) { bar.update(p); },
      [] { return platform::break_signal() != 0; });
  // The bar is removed before anything else is written, or the warnings below would run into its
  // line on the terminal.
  bar.finish();
  for (const auto& w : outcome.warnings) std::fprintf(stderr, "quadflow search: %s\n", w.c_str());
  if (outcome.error) {
    std::fprintf(stderr, "quadflow search: %s\n", platform::escape_bytes(*outcome.error, platform::EscapeRule::terminal_controls).c_str());
    return exit_error;
  }
  // With --json standard output carries the array alone, so that another program can read it.
  std::FILE* summary_stream = request.json ? stderr : stdout;
  put_text(summary_stream, search::format_summary(outcome.summary) + "\n");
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
  std::vector<search::FoundFlow> found;
  for (const auto& f : std::get<std::vector<search::FoundFlow>>(listed)) {
    // The catalogue may hold flows of other searches. The test is on the space, not on the shard
    // or the random draw, so flows that other parts stored in the same file are listed too.
    if (space->contains(f.flow)) found.push_back(f);
  }
  if (request.json) {
    // Written even when the search was stopped or nothing was found, so a reader of the JSON gets
    // its array either way.
    put_text(stdout, search::format_found_json(found));
  } else if (!outcome.summary.stopped || !found.empty()) {
    // After a stop with nothing found the list is left out, as the search has not yet shown that
    // there is nothing to find.
    put_text(stdout, search::format_found_text(found));
  }
  // What could not be written is a failure, said once; the catalogue holds the result.
  if (finish_output(stdout, stderr, exit_ok) != exit_ok) return exit_error;
  // Asked again here, so a break that came after the last block still sets the status: SIGINT,
  // signal 2, gives 130. It takes precedence over the plain stopped status below.
  if (const int s = platform::break_signal()) return exit_status_for_signal(s);
  // A search that stopped without a signal is incomplete, so it must not return 0.
  return outcome.summary.stopped ? exit_error : exit_ok;
}

int run_search_command(const std::vector<std::string>& args, const CommandContext&) {
  const auto parsed = parse_search_arguments(args);
  if (const auto* u = std::get_if<UsageError>(&parsed)) return report_usage(*u, "search");
  return run_parsed_search(std::get<SearchRequest>(parsed),
                           [](const SearchRequest& r, search::BlockStore& store, const auto& progress, const auto& stop) {
                             // The engine only borrows the listed space; `parsed` owns it and
                             // outlives the call.
                             return search::run_search(r.parameters, store, progress, stop, r.shard, r.space.get());
                           });
}

}  // namespace app

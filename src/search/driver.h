// The search: works through the blocks of a space (exhaustive, or a seeded random draw),
// screens the canonical member of every class on worker threads, confirms candidates,
// and hands each finished block to a BlockStore (the catalogue, or a test's memory).
// Prints nothing: progress goes to a callback, and a stop predicate ends it early.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "search/confirm.h"
#include "search/screen.h"
#include "search/space.h"

namespace search {

struct RandomDraw {
  std::uint64_t count = 0;  // flows drawn
  std::uint64_t seed = 0;
};

struct SearchParameters {
  SpaceSpec space;
  std::optional<RandomDraw> random;  // nullopt: exhaustive
  // Every class is screened from the 8 sign images of code_start() (a sign flip of the
  // class's member moves its attractor to another octant), then from `extra_starts`
  // points drawn with `start_seed` (see search_starts); it is a candidate as soon as one
  // start looks chaotic, and is confirmed from that start.
  int extra_starts = 0;
  std::uint64_t start_seed = 0;
  ScreenSettings screen;
  // The 7 other sign images of the start are first probed this briefly (a tenth of the
  // screen); only a start the probe finds chaotic gets the whole screen. An escape or a
  // rest point ends the probe early; a regular motion that is still settling shows a
  // positive exponent over so short a window, so the probe's threshold lies above the
  // screen's (0.02: a quarter of the exponents of cases E and L, whose attractors lie in
  // other octants). The extra starts get the whole screen: over the probe's window case
  // A's sea measures 0.005 where the screen measures 0.013.
  ScreenSettings probe = [] {
    ScreenSettings s;
    s.time = 100;
    s.transient = 50;
    s.chaos_threshold = 0.02;
    return s;
  }();
  // A second, longer screen of the first one's candidates (same kernel): it sorts out
  // slow escapes and slowly settling regular motions for a small fraction of the
  // confirmation's cost.
  ScreenSettings recheck = [] {
    ScreenSettings s;
    s.time = 5000;
    s.transient = 2500;
    return s;
  }();
  // A third screen of the recheck's candidates, at the confirmation's step and transient:
  // a stiff flow can look chaotic at the screens' step alone (the step, not the flow,
  // stretches its tangent vector), and is regular at the confirmation's. It sorts those
  // out for a sixtieth of the confirmation's work each.
  ScreenSettings fine_recheck = [] {
    ScreenSettings s;
    s.step = 0.02;
    s.time = 3000;
    s.transient = 1000;
    return s;
  }();
  ConfirmSettings confirm;
  int threads = 0;  // 0: every core this process may run on
};

// The text that identifies a search: two runs with the same text are the same search
// (the same blocks with the same results), so the second resumes the first. The thread
// count is not part of it: it changes no result.
std::string describe_search(const SearchParameters& p);

// The starts of a search, in the order they are tried: the 8 sign images of code_start()
// (index bit 0 flips x, bit 1 y, bit 2 z; the first is code_start() itself), then
// p.extra_starts points of a seeded draw that depends on p.start_seed and the start's
// number only (integer arithmetic: the same on every machine). Extra start j has every
// coordinate uniform on the multiples of R/64 in [-R, R] with R = 1, 2, 4, 8 for
// j mod 4 = 0..3: starts near the origin and far out (case A's chaotic sea is reached
// from (0, 5, 0), not from near the origin). Every coordinate is a dyadic fraction, exact
// in a short decimal.
std::vector<Start> search_starts(const SearchParameters& p);

// A flow that the screen passed to the confirmation, with the confirmation's verdict.
struct FoundFlow {
  Flow flow;
  Start start = code_start();  // the start that looked chaotic, and that was confirmed
  ScreenResult screen;  // the (first) recheck's result
  Confirmation confirmation;
};

using VerdictCounts = std::array<std::int64_t, verdict_count>;  // indexed by Verdict

// What one block gave: classes screened (an exhaustive block: its canonical flows; a
// random block: its draws), their verdicts and every candidate the screen passed on.
struct BlockResult {
  std::int64_t block = 0;
  std::int64_t classes = 0;
  VerdictCounts counts{};
  std::vector<FoundFlow> candidates;  // in the block's order
};

// Where finished blocks go. `open` is called once, before any block, with the search's
// identity and block count, and tells which blocks are already done (their totals
// included); `record` stores one block durably (all of it or nothing) and is only ever
// called from the thread that called run_search. Errors are messages.
class BlockStore {
 public:
  struct Resumed {
    std::vector<std::int64_t> done;  // the blocks recorded, ascending (a list as long as the work done, not the space)
    std::int64_t classes = 0;
    VerdictCounts counts{};
  };
  virtual ~BlockStore() = default;
  virtual std::optional<std::string> open(const std::string& identity, std::int64_t blocks, Resumed& resumed) = 0;
  virtual std::optional<std::string> record(const BlockResult& result) = 0;
  // Claims blocks to compute (after open), so that searches of one store share its blocks:
  // of `wanted` (ascending), the ones not yet recorded and, unless `others_too`, not
  // claimed by another search; those are claimed for this one and returned. A search
  // first takes the blocks no one has claimed, then (others_too) those still unrecorded
  // under another's claim: a search that was killed leaves its claims behind. The
  // default, a store of one search, takes them all.
  virtual std::variant<std::vector<std::int64_t>, std::string> claim(const std::vector<std::int64_t>& wanted,
                                                                     bool others_too) {
    (void)others_too;
    return wanted;
  }
};

// Computes block b of a search (pure; any thread): screen_block, then confirm_candidate
// for each candidate in order.
BlockResult search_block(const Space& space, const SearchParameters& p, std::int64_t b);

// The screen and recheck of block b: the counts of every class the screens decided, and
// the candidates with their screen results only (not yet counted).
BlockResult screen_block(const Space& space, const SearchParameters& p, std::int64_t b);
// The same for a given list of classes (block number 0).
BlockResult screen_classes(const std::vector<Flow>& classes, const SearchParameters& p);
// Confirms candidate i of a screened block and counts its verdict (any thread; each
// candidate once).
void confirm_candidate(BlockResult& r, std::size_t i, const SearchParameters& p);

// The number of blocks of a search, or an error (an exhaustive space too large, a random
// draw from an empty space).
std::optional<std::int64_t> search_blocks(const Space& space, const SearchParameters& p, std::string& error);

struct SearchProgress {
  std::int64_t blocks_done = 0, blocks_total = 0;
  std::int64_t classes_done = 0;
  // Exact when every block is done; before that estimated from the blocks done.
  std::int64_t classes_total = 0;
  std::int64_t found = 0;  // confirmed chaotic so far
  double seconds = 0;      // since this run started
  std::int64_t blocks_this_run = 0;  // of blocks_done, the ones computed by this run
};

struct SearchSummary {
  std::int64_t blocks_done = 0, blocks_total = 0;
  std::int64_t classes = 0;
  VerdictCounts counts{};
  double seconds = 0;
  bool stopped = false;  // the stop predicate ended it before the last block
  std::int64_t blocks_this_run = 0;
  // Of blocks_done, the ones another search into the same store recorded while this one
  // ran (they shared the blocks).
  std::int64_t blocks_elsewhere = 0;
};

struct SearchOutcome {
  std::optional<std::string> error;  // the space, the store or a record failed
  SearchSummary summary;
  std::vector<std::string> warnings;  // one line each (a cluster's lost ranks and blocks)
};

// Part K (1-based) of N of a search: the blocks b with b % N == K - 1. The parts of one
// search are disjoint and together hold every block; a part is not part of the search's
// identity, so the catalogues of the parts merge into the catalogue of the whole.
struct Shard {
  int index = 1, count = 1;
};
// "K/N" with 1 <= K <= N <= 10^6, or an error message.
std::variant<Shard, SpecError> parse_shard(const std::string& text);

// A search made ready to run: its space, its blocks, the blocks of its shard still to do
// (handed out in order, a few at a time: a space of 10^13 blocks is never listed) and the
// totals of the ones the store already holds.
struct SearchPlan {
  Space space;
  std::int64_t blocks = 0;
  Shard shard;
  std::vector<std::int64_t> done;  // the shard's blocks the store held, ascending
  SearchSummary summary;           // blocks_total and the resumed blocks' totals
  std::string identity;            // describe_search's
  // The next block of the shard to compute, claimed from `store` `batch` at a time: the
  // blocks neither done nor claimed by another search, in increasing order, then the ones
  // still unrecorded under another's claim. nullopt after the last, or when the store
  // fails (`error` then says why).
  std::optional<std::int64_t> next_block(BlockStore& store, std::size_t batch = 8);
  std::optional<std::string> error;
  // After the last block: the totals of every block the store holds when it holds more
  // than this search knows of (another search's), this run's counts kept. An error as a
  // message.
  std::optional<std::string> count_again(BlockStore& store);
  // next_block's place: the pass (0: unclaimed blocks, 1: others' claims, 2: done), the
  // next candidate, the first done block not below it, the claimed blocks not yet handed
  // out, and the blocks handed out (ascending: computed here, or under way).
  int pass = 0;
  std::int64_t next_candidate = -1;
  std::size_t done_at = 0;
  std::vector<std::int64_t> claimed;
  std::size_t claimed_at = 0;
  std::vector<std::int64_t> handed_out;
};
// Makes the space (or copies `space`, p.space already made: listing a large space takes
// a while, copying it does not), opens the store (which tells what is done) and counts the
// blocks of `shard` still to do. An error as a message; nothing is given to the store
// before everything that can be checked without it is.
std::variant<SearchPlan, std::string> plan_search(const SearchParameters& p, BlockStore& store,
                                                  const Shard& shard = {}, const Space* space = nullptr);
// The line said before a search that would take more than a minute: how many flows and
// blocks the space (or the shard) holds and about how long it takes at `threads` threads,
// at the rates measured on the development machine (about 125,000 flows a second per
// thread through an exhaustive space, 4,500 draws of a random one: the screens of the
// classes dominate). nullopt for a shorter search.
std::optional<std::string> long_search_notice(const Space& space, const SearchParameters& p, const Shard& shard,
                                              int threads);
// Adds a recorded block to the summary (computed by this run).
void add_block(SearchSummary& summary, const BlockResult& r);
// The progress report of a summary at `seconds`.
SearchProgress progress_of(const SearchSummary& summary, double seconds);

// A candidate of a screened block, handed out to be confirmed on its own (by any process
// of a cluster search): its block, its place among the block's candidates, and the flow
// with its screen figures; the confirmation is filled in by confirm_task.
struct ConfirmTask {
  std::int64_t block = 0;
  std::int32_t index = 0;
  FoundFlow candidate;
};
// Confirms the task's candidate (any thread).
void confirm_task(ConfirmTask& t, const SearchParameters& p);

// One piece of work from a feed: a block to compute, a candidate to confirm, nothing yet
// (ask again soon: work may still come), or nothing any more.
struct Work {
  enum class Kind { block, confirmation, later, none };
  Kind kind = Kind::none;
  std::int64_t block = 0;  // Kind::block
  ConfirmTask task;        // Kind::confirmation
};

// Where compute_blocks takes its work and sends its results: the single process's plan,
// or the messages of a cluster rank. Every call comes from the thread that runs
// compute_blocks.
class BlockFeed {
 public:
  virtual ~BlockFeed() = default;
  // The next work. `confirmations_welcome`: fewer confirmations wait here than there are
  // threads, so one handed out now starts soon (a feed that shares confirmations hands
  // them out only then, before new blocks: none waits long behind other work while
  // another process is idle, and none piles up while blocks are screened).
  virtual Work next_work(bool confirmations_welcome) = 0;
  // One computed block; an error ends the run (the blocks under way are dropped). With
  // shares_confirmations, its candidates come unconfirmed (and uncounted).
  virtual std::optional<std::string> deliver(BlockResult&& r) = 0;
  // One confirmed candidate (shares_confirmations only).
  virtual std::optional<std::string> deliver_confirmation(ConfirmTask&& t) {
    (void)t;
    return std::nullopt;
  }
  // True: blocks are delivered as soon as they are screened, and their candidates come
  // back as confirmation work, which the feed may spread over several processes (a
  // block with many candidates is then confirmed by many). False: a block is confirmed
  // on this process's threads before it is delivered.
  virtual bool shares_confirmations() const { return false; }
  // Called about every `idle_interval` while work is under way (and before each wait).
  virtual void idle() {}
  virtual std::chrono::microseconds idle_interval() const { return std::chrono::milliseconds(1); }
  // Work kept waiting for the `threads` that compute, so that a thread that frees up
  // need not wait for the calling thread (which a loaded machine may leave unscheduled
  // for milliseconds) or for the feed (which may be a message to another process).
  // Work taken but not started when the run stops is dropped, never delivered.
  virtual std::size_t read_ahead(int threads) const { return 2 * static_cast<std::size_t>(threads); }
};

// Computes the feed's work on `threads` threads of the worker pool (0: every processor
// the process may use) until the feed has none left, or `stop` (polled by idle time)
// turns true: then no new work is taken, and what is under way is finished and
// delivered. Screens go to whichever thread is free; a block's candidates are confirmed
// as separate tasks, before new blocks are screened, so a block with several candidates
// is confirmed on several threads and the blocks under way end soon after a stop.
// Returns the first error of deliver or deliver_confirmation.
std::optional<std::string> compute_blocks(const Space& space, const SearchParameters& p, BlockFeed& feed,
                                          int threads, const std::function<bool()>& stop = {});

// Runs the search (or its part `shard`) into `store`, skipping the blocks it already
// holds. `progress` is called after each recorded block; `stop` is polled every few
// milliseconds, and when it turns true no new block is started, the blocks under way are
// finished and recorded, and the run returns with summary.stopped. `space`, when given, is
// p.space already made (see plan_search).
SearchOutcome run_search(const SearchParameters& p, BlockStore& store,
                         const std::function<void(const SearchProgress&)>& progress = {},
                         const std::function<bool()>& stop = {}, const Shard& shard = {},
                         const Space* space = nullptr);

}  // namespace search

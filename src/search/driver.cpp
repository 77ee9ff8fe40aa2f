#include "search/driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "parallel/task_group.h"

namespace search {

namespace {

// Seventeen significant digits tell any two different doubles apart, so a changed setting changes
// the text. The longest such text, with sign, point and exponent, is 24 characters.
std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}


// A start as the analysis's point (exact: long double holds every double).
flow::Point point_of(const Start& s) {
  return flow::Point{static_cast<long double>(s[0]), static_cast<long double>(s[1]), static_cast<long double>(s[2])};
}

}  // namespace

std::string describe_search(const SearchParameters& p) {
  std::string s = describe_spec(p.space);
  if (p.random) {
    s += " random=" + std::to_string(p.random->count) + " seed=" + std::to_string(p.random->seed);
  } else {
    s += " exhaustive";
  }
  const ScreenSettings& sc = p.screen;
  s += " screen=" + number(sc.step) + "," + number(sc.time) + "," + number(sc.transient) + "," +
       number(sc.renormalise) + "," + number(sc.bound) + "," + number(sc.rest_speed) + "," +
       number(sc.chaos_threshold) + "," + number(sc.unresolved_stretch) + ",div" + number(sc.divergence_limit);
  const auto& sp = p.confirm.spectrum;
  for (const auto& [name, rc] : {std::pair<const char*, const ScreenSettings&>{" recheck=", p.recheck},
                                 std::pair<const char*, const ScreenSettings&>{" fine=", p.fine_recheck}}) {
    s += name + number(rc.step) + "," + number(rc.time) + "," + number(rc.transient) + "," + number(rc.renormalise) +
         "," + number(rc.bound) + "," + number(rc.rest_speed) + "," + number(rc.chaos_threshold) + "," +
         number(rc.unresolved_stretch) + ",div" + number(rc.divergence_limit);
  }
  s += " spectrum=" + number(static_cast<double>(sp.step)) + "," + number(static_cast<double>(sp.transient)) + "," +
       number(static_cast<double>(sp.time)) + "," + number(static_cast<double>(sp.orthonormalise_interval)) + "," +
       number(static_cast<double>(sp.bound)) + "," + std::to_string(sp.batches);
  const flow::CheckLimits& k = p.confirm.checks;
  s += " checks=" + number(k.sum) + "," + number(k.divergence) + "," + number(k.middle_absolute) + "," +
       number(k.middle_fraction) + "," + number(k.thinnest_extent) + "," + number(k.step_absolute) + "," +
       number(k.step_fraction) + "," + number(k.step_window) + "," + number(k.step_window_least) + "," +
       number(k.least_chaos) + ",whole_window_chaos," + number(p.confirm.extent_factor);
  // The checks that chaos does not fade (added after the identity above was first used).
  s += " settling=" + number(k.settling_fraction) + "," + number(k.settling_absolute) + " persist=" +
       number(k.persist_fraction) + "," + number(k.persist_transient) + "," + number(k.persist_time);
  s += " block=" + std::to_string(block_size);
  // The starts (added after the first version's identity, which screened from 0.05 once).
  s += " starts=signs+" + std::to_string(p.extra_starts) + " start_seed=" + std::to_string(p.start_seed);
  s += " probe=" + number(p.probe.step) + "," + number(p.probe.time) + "," + number(p.probe.transient) + "," +
       number(p.probe.renormalise) + "," + number(p.probe.bound) + "," + number(p.probe.rest_speed) + "," +
       number(p.probe.chaos_threshold) + "," + number(p.probe.unresolved_stretch);
  return s;
}

std::vector<Start> search_starts(const SearchParameters& p) {
  std::vector<Start> out;
  const Start c = code_start();
  for (int image = 0; image < 8; ++image) {
    out.push_back({image & 1 ? -c[0] : c[0], image & 2 ? -c[1] : c[1], image & 4 ? -c[2] : c[2]});
  }
  // splitmix64 of the seed and the start's number: a fixed sequence of integers.
  auto mix = [](std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  for (int j = 0; j < p.extra_starts; ++j) {
    const double radius = static_cast<double>(1 << (j % 4));
    Start s;
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t r = mix(mix(p.start_seed) ^ (static_cast<std::uint64_t>(j) * 3 + static_cast<std::uint64_t>(k)));
      // A whole number -64..64 of R/64 steps.
      const int steps = static_cast<int>(r % 129) - 64;
      s[k] = radius * steps / 64;
    }
    out.push_back(s);
  }
  return out;
}

std::optional<std::int64_t> search_blocks(const Space& space, const SearchParameters& p, std::string& error) {
  if (space.size() == 0) {
    error = "the space holds no flow that could be chaotic";
    return std::nullopt;
  }
  if (p.random) {
    // Rounds up, so that a last, partly filled block is counted: if block_size were 100, 250 draws
    // would need (250 + 99) / 100 = 3 blocks.
    return static_cast<std::int64_t>((p.random->count + block_size - 1) / block_size);
  }
  const auto blocks = exhaustive_blocks(space);
  if (!blocks) error = "the space is too large for an exhaustive search; draw from it with --random";
  return blocks;
}

// What a block holds follows from its number, the space and the parameters, with no state carried
// from one block to the next; blocks can therefore be screened in any order and on any thread.
BlockResult screen_block(const Space& space, const SearchParameters& p, std::int64_t b) {
  std::vector<Flow> classes;
  if (p.random) {
    const std::uint64_t first = static_cast<std::uint64_t>(b) * block_size;
    // The last block may be short: with 250 draws and blocks of 100, block 2 covers draws 200 to
    // 249.
    const std::uint64_t end = std::min<std::uint64_t>(p.random->count, first + block_size);
    for (std::uint64_t i = first; i < end; ++i) {
      const Flow f = random_flow(space, p.random->seed, i);
      // A draw is replaced by the canonical member of its class, or kept as it is when there is
      // none. Repeats are not removed: two draws from one class are screened and counted twice.
      classes.push_back(space.canonical_member(f).value_or(f));
    }
  } else {
    // The range counts all flows, canonical or not, so a block may yield fewer classes than
    // block_size, or none.
    space.for_each_flow(static_cast<Count>(b) * block_size, block_size, [&](const Flow& f) {
      if (space.is_canonical(f)) classes.push_back(f);
    });
  }
  BlockResult result = screen_classes(classes, p);
  result.block = b;
  return result;
}

BlockResult screen_classes(const std::vector<Flow>& classes, const SearchParameters& p) {
  BlockResult result;
  result.classes = static_cast<std::int64_t>(classes.size());
  const std::vector<Start> starts = search_starts(p);
  // The starts in turn, each for the classes that no start before it passed on: the
  // first with the whole screen, the other sign images probed first, the extra starts
  // with the whole screen (a conservative sea such as case A's shows too small an
  // exponent over the probe's window, while the tori near the origin show more). A start
  // passes a class when the screen and both rechecks from it find it chaotic; the
  // rechecks screen the candidates of the one before. A class that no start passes is
  // counted with the verdict of the last screen that decided it from the first start.
  // The classes of one pass share the lanes, so a pass is one call of the kernel.
  std::vector<std::size_t> open(classes.size());
  for (std::size_t i = 0; i < classes.size(); ++i) open[i] = i;
  std::vector<ScreenVerdict> first_verdict(classes.size(), ScreenVerdict::periodic);
  auto screen_from = [&](const std::vector<std::size_t>& which, const ScreenSettings& settings, const Start& start) {
    std::vector<Flow> flows;
    for (std::size_t i : which) flows.push_back(classes[i]);
    return screen_flows(flows, settings, std::vector<Start>(flows.size(), start));
  };
  struct Candidate {
    std::size_t index;
    Start start;
    ScreenResult figures;  // the (first) recheck's, the catalogue's screening figures
  };
  std::vector<Candidate> passed;
  std::vector<bool> is_passed(classes.size(), false);
  for (std::size_t s = 0; s < starts.size() && !open.empty(); ++s) {
    std::vector<std::size_t> tried;
    if (s == 0 || s >= 8) {
      tried = open;
    } else {
      const auto probed = screen_from(open, p.probe, starts[s]);
      for (std::size_t k = 0; k < open.size(); ++k) {
        if (probed[k].verdict == ScreenVerdict::chaotic) tried.push_back(open[k]);
      }
    }
    std::vector<ScreenResult> figures;
    for (const ScreenSettings* settings : {&p.screen, &p.recheck, &p.fine_recheck}) {
      if (tried.empty()) break;
      const auto screened = screen_from(tried, *settings, starts[s]);
      std::vector<std::size_t> kept;
      std::vector<ScreenResult> kept_figures;
      for (std::size_t k = 0; k < tried.size(); ++k) {
        if (screened[k].verdict != ScreenVerdict::chaotic) {
          if (s == 0) first_verdict[tried[k]] = screened[k].verdict;
          continue;
        }
        kept.push_back(tried[k]);
        kept_figures.push_back(settings == &p.recheck ? screened[k] : figures.empty() ? screened[k] : figures[k]);
      }
      tried = std::move(kept);
      figures = std::move(kept_figures);
    }
    for (std::size_t k = 0; k < tried.size(); ++k) {
      passed.push_back({tried[k], starts[s], figures[k]});
      is_passed[tried[k]] = true;
    }
    std::erase_if(open, [&](std::size_t i) { return is_passed[i]; });
  }
  for (std::size_t i : open) {
    const Verdict v = first_verdict[i] == ScreenVerdict::unbounded     ? Verdict::unbounded
                      : first_verdict[i] == ScreenVerdict::equilibrium ? Verdict::equilibrium
                                                                       : Verdict::periodic;
    ++result.counts[static_cast<int>(v)];
  }
  // In the classes' order, whichever start passed them.
  std::sort(passed.begin(), passed.end(), [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
  for (const auto& c : passed) result.candidates.push_back(FoundFlow{classes[c.index], c.start, c.figures, {}});
  return result;
}

void confirm_candidate(BlockResult& r, std::size_t i, const SearchParameters& p) {
  FoundFlow& f = r.candidates[i];
  f.confirmation = confirm_chaos(f.flow, f.screen, point_of(f.start), p.confirm);
  ++r.counts[static_cast<int>(f.confirmation.verdict)];
}

BlockResult search_block(const Space& space, const SearchParameters& p, std::int64_t b) {
  BlockResult r = screen_block(space, p, b);
  for (std::size_t i = 0; i < r.candidates.size(); ++i) confirm_candidate(r, i, p);
  return r;
}

std::variant<Shard, SpecError> parse_shard(const std::string& text) {
  const auto slash = text.find('/');
  auto whole = [](const std::string& t, int& out) {
    // The limit of seven digits, enough for 1000000, keeps std::stoi from overflowing. Signs and
    // blanks are refused, and so is a second slash: in "1/2/3" the part after the first slash is
    // "2/3", which is not all digits.
    if (t.empty() || t.size() > 7) return false;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
    }
    out = std::stoi(t);
    return true;
  };
  Shard s;
  // The order of the tests matters: substr(slash + 1) is reached only once a slash has been found,
  // and the ranges are compared only once both numbers have been read.
  if (slash == std::string::npos || !whole(text.substr(0, slash), s.index) ||
      !whole(text.substr(slash + 1), s.count) || s.count < 1 || s.count > 1000000 || s.index < 1 ||
      s.index > s.count) {
    return SpecError{"--shard: '" + text + "' is not K/N with 1 <= K <= N <= 1000000"};
  }
  return s;
}

std::optional<std::int64_t> SearchPlan::next_block(BlockStore& store, std::size_t batch) {
  while (claimed_at == claimed.size()) {
    if (pass == 2 || error) return std::nullopt;
    if (next_candidate < 0) next_candidate = shard.index - 1;
    // The next candidates of this pass: not done when the search started, and not
    // handed out by this one.
    std::vector<std::int64_t> wanted;
    while (next_candidate < blocks && wanted.size() < std::max<std::size_t>(1, batch)) {
      const std::int64_t b = next_candidate;
      next_candidate += shard.count;
      while (done_at < done.size() && done[done_at] < b) ++done_at;
      if (done_at < done.size() && done[done_at] == b) continue;
      if (pass == 1 && std::binary_search(handed_out.begin(), handed_out.end(), b)) continue;
      wanted.push_back(b);
    }
    if (wanted.empty()) {
      ++pass;
      next_candidate = -1;
      done_at = 0;
      continue;
    }
    auto got = store.claim(wanted, pass == 1);
    if (auto* e = std::get_if<std::string>(&got)) {
      error = *e;
      return std::nullopt;
    }
    claimed = std::move(std::get<std::vector<std::int64_t>>(got));
    claimed_at = 0;
  }
  const std::int64_t b = claimed[claimed_at++];
  handed_out.insert(std::upper_bound(handed_out.begin(), handed_out.end(), b), b);
  return b;
}

std::optional<std::string> SearchPlan::count_again(BlockStore& store) {
  BlockStore::Resumed resumed;
  if (auto e = store.open(identity, blocks, resumed)) return e;
  const std::int64_t first = shard.index - 1;
  std::int64_t in_shard = 0;
  for (std::int64_t b : resumed.done) in_shard += b >= 0 && b < blocks && b % shard.count == first;
  // What the store holds now: the blocks done before, this run's and another search's
  // (a store that tells nothing of what it holds leaves the summary as it is).
  if (in_shard <= summary.blocks_done) return std::nullopt;
  summary.blocks_elsewhere = in_shard - summary.blocks_done;
  summary.blocks_done = in_shard;
  summary.classes = resumed.classes;
  summary.counts = resumed.counts;
  return std::nullopt;
}

std::variant<SearchPlan, std::string> plan_search(const SearchParameters& p, BlockStore& store, const Shard& shard,
                                                  const Space* space) {
  std::variant<Space, SpecError> made = space ? std::variant<Space, SpecError>(*space) : Space::make(p.space);
  if (auto* e = std::get_if<SpecError>(&made)) return e->message;
  SearchPlan plan{std::get<Space>(std::move(made)), 0, shard, {}, {}, {}, {}, 0, -1, 0, {}, 0, {}};
  std::string error;
  const auto blocks = search_blocks(plan.space, p, error);
  if (!blocks) return error;
  if (shard.count < 1 || shard.index < 1 || shard.index > shard.count) return "the shard is not K/N with 1 <= K <= N";
  plan.blocks = *blocks;
  plan.identity = describe_search(p);
  BlockStore::Resumed resumed;
  if (auto e = store.open(plan.identity, *blocks, resumed)) return *e;
  SearchSummary& summary = plan.summary;
  summary.classes = resumed.classes;
  summary.counts = resumed.counts;
  const std::int64_t first = shard.index - 1;
  summary.blocks_total = first < *blocks ? (*blocks - first + shard.count - 1) / shard.count : 0;
  for (std::int64_t b : resumed.done) {
    if (b >= 0 && b < *blocks && b % shard.count == first) plan.done.push_back(b);
  }
  std::sort(plan.done.begin(), plan.done.end());
  plan.done.erase(std::unique(plan.done.begin(), plan.done.end()), plan.done.end());
  summary.blocks_done = static_cast<std::int64_t>(plan.done.size());
  return plan;
}

std::optional<std::string> long_search_notice(const Space& space, const SearchParameters& p, const Shard& shard,
                                              int threads) {
  std::string error;
  const auto blocks = search_blocks(space, p, error);
  if (!blocks || threads < 1 || shard.count < 1) return std::nullopt;
  // The flows of the shard: its share of the blocks.
  const long double share = 1.0L / static_cast<long double>(shard.count);
  const long double flows = (p.random ? static_cast<long double>(p.random->count) : static_cast<long double>(space.size())) * share;
  const long double rate = (p.random ? 4500.0L : 125000.0L) * threads;
  const long double seconds = flows / rate;
  if (seconds <= 60) return std::nullopt;
  auto grouped = [](long double v) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.0Lf", v);
    std::string in = digits, out;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (i > 0 && (in.size() - i) % 3 == 0) out += ',';
      out += in[i];
    }
    return out;
  };
  static const struct {
    long double seconds;
    const char* unit;
  } units[] = {{365.25L * 86400, "years"}, {86400, "days"}, {3600, "hours"}, {60, "minutes"}};
  std::string duration;
  for (const auto& u : units) {
    if (seconds >= u.seconds || u.seconds == 60) {
      const long double n = seconds / u.seconds;
      char text[64];
      std::snprintf(text, sizeof text, n < 10 ? "%.1Lf" : "%.0Lf", n);
      duration = (n < 10 ? std::string(text) : grouped(n)) + " " + u.unit;
      break;
    }
  }
  const long double part_blocks = static_cast<long double>(*blocks) * share;
  return std::string(p.random ? "a long search: " : "a large space: ") + grouped(flows) +
         (p.random ? " draws" : " flows") + (shard.count > 1 ? " in this part" : "") + ", " + grouped(part_blocks) +
         " blocks of " + std::to_string(block_size) + "; at about " + (p.random ? "4,500 draws" : "125,000 flows") +
         " a second on each of " + std::to_string(threads) + (threads == 1 ? " thread" : " threads") + " it takes about " +
         duration + " (Ctrl+C stops it; the same command continues it)";
}

// blocks_done also includes blocks found finished in the store; blocks_this_run starts at zero and
// grows only here.
void add_block(SearchSummary& summary, const BlockResult& r) {
  ++summary.blocks_done;
  ++summary.blocks_this_run;
  summary.classes += r.classes;
  for (int v = 0; v < verdict_count; ++v) summary.counts[v] += r.counts[v];
}

SearchProgress progress_of(const SearchSummary& summary, double seconds) {
  SearchProgress pr;
  pr.blocks_done = summary.blocks_done;
  pr.blocks_total = summary.blocks_total;
  pr.blocks_this_run = summary.blocks_this_run;
  pr.classes_done = summary.classes;
  // The total is an estimate from the average so far: 300 classes in 3 of 10 blocks give 1000.
  // Before the first block the average would divide by zero, and after the last the exact sum is
  // known, so both cases use the sum itself.
  pr.classes_total = summary.blocks_done == summary.blocks_total || summary.blocks_done == 0
                         ? summary.classes
                         : static_cast<std::int64_t>(static_cast<double>(summary.classes) /
                                                     static_cast<double>(summary.blocks_done) *
                                                     static_cast<double>(summary.blocks_total));
  pr.found = summary.counts[static_cast<int>(Verdict::chaotic)];
  pr.seconds = seconds;
  return pr;
}

void confirm_task(ConfirmTask& t, const SearchParameters& p) {
  t.candidate.confirmation = confirm_chaos(t.candidate.flow, t.candidate.screen, point_of(t.candidate.start), p.confirm);
}

// The calling thread fetches work and delivers results; the workers only compute, so the feed
// needs no locking against them. The mutex is released during every computation and every call to
// the feed. Returns the error of the first delivery that failed, and nothing after a normal end or
// a stop.
std::optional<std::string> compute_blocks(const Space& space, const SearchParameters& p, BlockFeed& feed,
                                          int threads, const std::function<bool()>& stop) {
  if (threads <= 0) threads = parallel::usable_processors();
  // When the feed shares confirmations, a block is delivered as soon as it is screened, its
  // candidates unconfirmed; they may come back from the feed as separate pieces of work.
  const bool sharing = feed.shares_confirmations();
  // Work for the pool: screening a block, confirming one candidate of a block screened
  // here (waiting confirmations go first), or confirming a candidate the feed handed out.
  struct Pending {
    BlockResult result;
    // Confirmations of this block not yet finished; the thread that brings it to zero passes the
    // block on.
    std::size_t remaining = 0;
  };
  std::mutex mutex;
  std::condition_variable changed;  // the calling thread: work was taken or finished
  std::condition_variable work;     // the workers: work was queued
  std::deque<Work> queued;          // taken from the feed, not yet started
  std::deque<std::pair<std::shared_ptr<Pending>, std::size_t>> confirmations;
  std::deque<BlockResult> finished;
  std::deque<ConfirmTask> confirmed;
  int busy = 0;          // threads screening or confirming
  int screening = 0;     // of them, screening (a screen may queue confirmations)
  bool no_more = false;  // the feed is exhausted, or the run stops: nothing will be queued
  std::optional<std::string> error;

  auto worker = [&](int) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!confirmations.empty()) {
        // Copied, not referenced: pop_front destroys the queue's entry, and the block must stay
        // alive while its candidate is being confirmed.
        auto [pending, i] = confirmations.front();
        confirmations.pop_front();
        ++busy;
        lock.unlock();
        confirm_candidate(pending->result, i, p);
        lock.lock();
        --busy;
        if (--pending->remaining == 0) {
          finished.push_back(std::move(pending->result));
          changed.notify_one();
        }
        continue;
      }
      if (!queued.empty()) {
        Work w = std::move(queued.front());
        queued.pop_front();
        ++busy;
        // The queue now has room, so the calling thread can fetch the next piece while this one is
        // computed.
        changed.notify_one();
        if (w.kind == Work::Kind::confirmation) {
          lock.unlock();
          confirm_task(w.task, p);
          lock.lock();
          --busy;
          confirmed.push_back(std::move(w.task));
          changed.notify_one();
          continue;
        }
        // Raised under the same lock that took the block from the queue. Otherwise another worker
        // could find no work and no screening in progress, and leave although this block may still
        // bring confirmations.
        ++screening;
        lock.unlock();
        auto pending = std::make_shared<Pending>();
        pending->result = screen_block(space, p, w.block);
        pending->remaining = sharing ? 0 : pending->result.candidates.size();
        lock.lock();
        --screening;
        --busy;
        if (pending->remaining == 0) {
          finished.push_back(std::move(pending->result));
          changed.notify_one();
        } else {
          // The lock is held throughout, so no other worker can lower remaining while it serves as
          // the loop's limit.
          for (std::size_t i = 0; i < pending->remaining; ++i) confirmations.emplace_back(pending, i);
          work.notify_all();
        }
        continue;
      }
      // Nothing to start: wait while work may still be queued or come from a screen.
      if (!no_more || screening > 0) {
        work.wait(lock);
        continue;
      }
      break;
    }
    // Wakes the workers still waiting. When the last screening leaves no candidates, only the
    // calling thread is notified; the worker that did it then finds nothing to start, comes here,
    // and lets the others see that they can leave too.
    work.notify_all();
    changed.notify_one();
  };

  parallel::TaskGroup group(threads, threads, worker);
  if (group.threads() == 0) {
    // No thread could be started: the same work, one piece at a time, on this thread.
    group.cancel();
    while (!(stop && stop())) {
      // Nothing is ever waiting in this loop, so a confirmation is welcome each time.
      Work w = feed.next_work(true);
      if (w.kind == Work::Kind::none) break;
      std::optional<std::string> e;
      if (w.kind == Work::Kind::later) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (w.kind == Work::Kind::confirmation) {
        confirm_task(w.task, p);
        e = feed.deliver_confirmation(std::move(w.task));
      } else {
        e = feed.deliver(sharing ? screen_block(space, p, w.block) : search_block(space, p, w.block));
      }
      if (e) return e;
      feed.idle();
    }
    return std::nullopt;
  }
  // At least one, or the filling loop below would never ask the feed for anything.
  const std::size_t ahead = std::max<std::size_t>(1, feed.read_ahead(threads));
  const auto pause = feed.idle_interval();
  std::unique_lock lock(mutex);
  // One round fills the queue, delivers what is finished, tests for the end, and then waits for a
  // change or for the pause to run out.
  for (;;) {
    bool later = false;  // the feed has nothing now: ask again after a wait
    while (!no_more && !later && queued.size() < ahead) {
      if (error || (stop && stop())) {
        no_more = true;
        queued.clear();  // not started: dropped, as after a stop below
        break;
      }
      // A confirmation is welcome while fewer are waiting here than there are threads: it
      // starts after at most the piece of work its thread is on, and the confirmations of
      // the blocks screened so far never pile up behind new blocks.
      const auto waiting_confirmations = std::count_if(
          queued.begin(), queued.end(), [](const Work& q) { return q.kind == Work::Kind::confirmation; });
      const bool welcome = waiting_confirmations < threads;
      // Workers can take and hand back work while the feed is asked. Only this thread adds to
      // queued, so meanwhile it can only shrink, and the limit tested above still holds.
      lock.unlock();
      Work w = feed.next_work(welcome);
      lock.lock();
      if (w.kind == Work::Kind::none) {
        no_more = true;
      } else if (w.kind == Work::Kind::later) {
        later = true;
      } else {
        queued.push_back(std::move(w));
      }
      work.notify_all();
    }
    // Needed for the break above, which skips the notification inside the loop: workers asleep
    // must wake to see that nothing more will come.
    if (no_more) work.notify_all();
    // After an error the results are still taken out but no longer delivered; the lists must
    // become empty for the loop to end.
    while (!finished.empty() || !confirmed.empty()) {
      if (!finished.empty()) {
        BlockResult r = std::move(finished.front());
        finished.pop_front();
        lock.unlock();
        if (!error) error = feed.deliver(std::move(r));
      } else {
        ConfirmTask t = std::move(confirmed.front());
        confirmed.pop_front();
        lock.unlock();
        if (!error) error = feed.deliver_confirmation(std::move(t));
      }
      lock.lock();
    }
    // A piece being computed is in none of the lists, and busy accounts for it. A worker lowers
    // busy and stores its result under one lock, so no piece can be missed between the two.
    if (no_more && queued.empty() && busy == 0 && confirmations.empty() && finished.empty() && confirmed.empty()) {
      break;
    }
    if (error) {
      // Drop what is not yet started; what is under way ends and is not delivered.
      queued.clear();
      no_more = true;
      work.notify_all();
    }
    lock.unlock();
    feed.idle();
    if (stop && stop() && !no_more) {
      lock.lock();
      // Confirmations already queued are kept: a block screened before the stop is still completed
      // and delivered.
      no_more = true;
      queued.clear();  // taken from the feed but not started: a stop drops them
      work.notify_all();
      continue;
    }
    lock.lock();
    // The time limit makes sure that stop and idle are called again even when no worker reports.
    // After a "later" answer, room in the queue does not end the wait, or the feed would be asked
    // again without pause.
    changed.wait_for(lock, pause, [&] {
      return !finished.empty() || !confirmed.empty() || (!no_more && !later && queued.size() < ahead);
    });
  }
  // Released before waiting for the threads, which need the mutex to leave their loop.
  lock.unlock();
  group.wait();
  return error;
}

SearchOutcome run_search(const SearchParameters& p, BlockStore& store,
                         const std::function<void(const SearchProgress&)>& progress,
                         const std::function<bool()>& stop, const Shard& shard, const Space* space) {
  SearchOutcome out;
  const auto start = std::chrono::steady_clock::now();
  auto planned = plan_search(p, store, shard, space);
  if (auto* e = std::get_if<std::string>(&planned)) {
    out.error = *e;
    return out;
  }
  SearchPlan& plan = std::get<SearchPlan>(planned);
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

  // The single process's feed: the plan's blocks in order, recorded as they come.
  class PlanFeed : public BlockFeed {
   public:
    PlanFeed(SearchPlan& plan, BlockStore& store, const std::function<void(const SearchProgress&)>& progress,
             const std::function<double()>& elapsed, std::size_t batch)
        : plan_(plan), store_(store), progress_(progress), elapsed_(elapsed), batch_(batch) {}
    Work next_work(bool) override {
      Work w;
      const auto b = plan_.next_block(store_, batch_);
      if (!b) return w;
      w.kind = Work::Kind::block;
      w.block = *b;
      return w;
    }
    std::optional<std::string> deliver(BlockResult&& r) override {
      if (auto e = store_.record(r)) return e;
      add_block(plan_.summary, r);
      if (progress_) progress_(progress_of(plan_.summary, elapsed_()));
      return std::nullopt;
    }

   private:
    SearchPlan& plan_;
    BlockStore& store_;
    const std::function<void(const SearchProgress&)>& progress_;
    const std::function<double()>& elapsed_;
    std::size_t batch_;
  };
  const std::function<double()> clock = elapsed;
  // Claimed a few blocks per thread at a time: another search into the same store takes
  // the next ones.
  const int threads = p.threads > 0 ? p.threads : parallel::usable_processors();
  PlanFeed feed(plan, store, progress, clock, static_cast<std::size_t>(std::max(8, 2 * threads)));
  out.error = compute_blocks(plan.space, p, feed, p.threads, stop);
  if (!out.error) out.error = plan.error;
  // Every block handed out is done: the others were recorded by another search.
  if (!out.error && plan.pass == 2) out.error = plan.count_again(store);
  out.summary = plan.summary;
  out.summary.stopped = out.summary.blocks_done < out.summary.blocks_total && !out.error;
  out.summary.seconds = elapsed();
  return out;
}

}  // namespace search

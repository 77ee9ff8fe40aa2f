#include "search/driver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <sched.h>

namespace search {

namespace {

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

int usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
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
       number(sc.chaos_threshold) + "," + number(sc.unresolved_stretch);
  const auto& sp = p.confirm.spectrum;
  const ScreenSettings& rc = p.recheck;
  s += " recheck=" + number(rc.step) + "," + number(rc.time) + "," + number(rc.transient) + "," +
       number(rc.renormalise) + "," + number(rc.bound) + "," + number(rc.rest_speed) + "," +
       number(rc.chaos_threshold) + "," + number(rc.unresolved_stretch);
  s += " spectrum=" + number(static_cast<double>(sp.step)) + "," + number(static_cast<double>(sp.transient)) + "," +
       number(static_cast<double>(sp.time)) + "," + number(static_cast<double>(sp.orthonormalise_interval)) + "," +
       number(static_cast<double>(sp.bound)) + "," + std::to_string(sp.batches);
  s += " checks=" + number(p.confirm.sum_tolerance) + "," + number(p.confirm.middle_fraction) + "," +
       number(p.confirm.extent_factor);
  s += " block=" + std::to_string(block_size);
  return s;
}

std::optional<std::int64_t> search_blocks(const Space& space, const SearchParameters& p, std::string& error) {
  if (space.size() == 0) {
    error = "the space holds no flow that could be chaotic";
    return std::nullopt;
  }
  if (p.random) {
    return static_cast<std::int64_t>((p.random->count + block_size - 1) / block_size);
  }
  const auto blocks = exhaustive_blocks(space);
  if (!blocks) error = "the space is too large for an exhaustive search; draw from it with --random";
  return blocks;
}

BlockResult screen_block(const Space& space, const SearchParameters& p, std::int64_t b) {
  std::vector<Flow> classes;
  if (p.random) {
    const std::uint64_t first = static_cast<std::uint64_t>(b) * block_size;
    const std::uint64_t end = std::min<std::uint64_t>(p.random->count, first + block_size);
    for (std::uint64_t i = first; i < end; ++i) {
      const Flow f = random_flow(space, p.random->seed, i);
      classes.push_back(space.canonical_member(f).value_or(f));
    }
  } else {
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
  const auto screened = screen_flows(classes, p.screen);
  std::vector<Flow> candidates;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (screened[i].verdict == ScreenVerdict::chaotic) {
      candidates.push_back(classes[i]);
      continue;
    }
    const Verdict v = screened[i].verdict == ScreenVerdict::unbounded     ? Verdict::unbounded
                      : screened[i].verdict == ScreenVerdict::equilibrium ? Verdict::equilibrium
                                                                          : Verdict::periodic;
    ++result.counts[static_cast<int>(v)];
  }
  const auto rechecked = screen_flows(candidates, p.recheck);
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    switch (rechecked[k].verdict) {
      case ScreenVerdict::unbounded: ++result.counts[static_cast<int>(Verdict::unbounded)]; break;
      case ScreenVerdict::equilibrium: ++result.counts[static_cast<int>(Verdict::equilibrium)]; break;
      case ScreenVerdict::periodic: ++result.counts[static_cast<int>(Verdict::periodic)]; break;
      case ScreenVerdict::chaotic: result.candidates.push_back(FoundFlow{candidates[k], rechecked[k], {}}); break;
    }
  }
  return result;
}

void confirm_candidate(BlockResult& r, std::size_t i, const SearchParameters& p) {
  FoundFlow& f = r.candidates[i];
  f.confirmation = confirm_chaos(f.flow, f.screen, p.confirm);
  ++r.counts[static_cast<int>(f.confirmation.verdict)];
}

BlockResult search_block(const Space& space, const SearchParameters& p, std::int64_t b) {
  BlockResult r = screen_block(space, p, b);
  for (std::size_t i = 0; i < r.candidates.size(); ++i) confirm_candidate(r, i, p);
  return r;
}

SearchOutcome run_search(const SearchParameters& p, BlockStore& store,
                         const std::function<void(const SearchProgress&)>& progress,
                         const std::function<bool()>& stop) {
  SearchOutcome out;
  const auto start = std::chrono::steady_clock::now();
  auto made = Space::make(p.space);
  if (auto* e = std::get_if<SpecError>(&made)) {
    out.error = e->message;
    return out;
  }
  const Space& space = std::get<Space>(made);
  std::string error;
  const auto blocks = search_blocks(space, p, error);
  if (!blocks) {
    out.error = error;
    return out;
  }
  BlockStore::Resumed resumed;
  if (auto e = store.open(describe_search(p), *blocks, resumed)) {
    out.error = e;
    return out;
  }
  resumed.done.resize(static_cast<std::size_t>(*blocks), false);
  SearchSummary& summary = out.summary;
  summary.blocks_total = *blocks;
  summary.classes = resumed.classes;
  summary.counts = resumed.counts;
  std::vector<std::int64_t> todo;
  for (std::int64_t b = 0; b < *blocks; ++b) {
    if (!resumed.done[static_cast<std::size_t>(b)]) todo.push_back(b);
  }
  summary.blocks_done = *blocks - static_cast<std::int64_t>(todo.size());

  const int threads = p.threads > 0 ? p.threads : usable_cores();
  // Work: screening a block, or confirming one candidate of a screened block. Waiting
  // confirmations go first, so that a block with several candidates is confirmed on
  // several threads at once and the blocks under way finish soon after a stop.
  struct Pending {
    BlockResult result;
    std::size_t remaining = 0;
  };
  std::size_t next = 0;
  std::atomic<bool> halt{false};
  std::mutex mutex;
  std::condition_variable ready;   // the main thread: a block finished, or a worker ended
  std::condition_variable work;    // the workers: a confirmation was queued
  std::deque<std::pair<std::shared_ptr<Pending>, std::size_t>> confirmations;
  std::deque<BlockResult> finished;
  int running = threads, screening = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::unique_lock lock(mutex);
      for (;;) {
        if (!confirmations.empty()) {
          auto [pending, i] = confirmations.front();
          confirmations.pop_front();
          lock.unlock();
          confirm_candidate(pending->result, i, p);
          lock.lock();
          if (--pending->remaining == 0) {
            finished.push_back(std::move(pending->result));
            ready.notify_one();
          }
          continue;
        }
        if (!halt.load() && next < todo.size()) {
          const std::int64_t b = todo[next++];
          ++screening;
          lock.unlock();
          auto pending = std::make_shared<Pending>();
          pending->result = screen_block(space, p, b);
          pending->remaining = pending->result.candidates.size();
          lock.lock();
          --screening;
          if (pending->remaining == 0) {
            finished.push_back(std::move(pending->result));
            ready.notify_one();
            work.notify_all();
          } else {
            for (std::size_t i = 0; i < pending->remaining; ++i) confirmations.emplace_back(pending, i);
            work.notify_all();
          }
          continue;
        }
        // No block left to start: wait while another worker may still queue candidates.
        if (screening > 0) {
          work.wait(lock);
          continue;
        }
        break;
      }
      --running;
      work.notify_all();
      ready.notify_one();
    });
  }

  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  for (;;) {
    std::unique_lock lock(mutex);
    ready.wait_for(lock, std::chrono::milliseconds(100), [&] { return !finished.empty() || running == 0; });
    if (finished.empty()) {
      if (running == 0) break;
      lock.unlock();
      if (stop && stop()) halt = true;
      continue;
    }
    BlockResult r = std::move(finished.front());
    finished.pop_front();
    lock.unlock();
    if (!out.error) {
      if (auto e = store.record(r)) {
        out.error = e;
        halt = true;
        continue;
      }
      ++summary.blocks_done;
      summary.classes += r.classes;
      for (int v = 0; v < verdict_count; ++v) summary.counts[v] += r.counts[v];
    }
    if (stop && stop()) halt = true;
    if (progress && !out.error) {
      SearchProgress pr;
      pr.blocks_done = summary.blocks_done;
      pr.blocks_total = summary.blocks_total;
      pr.classes_done = summary.classes;
      pr.classes_total = summary.blocks_done == summary.blocks_total
                             ? summary.classes
                             : static_cast<std::int64_t>(static_cast<double>(summary.classes) /
                                                         static_cast<double>(summary.blocks_done) *
                                                         static_cast<double>(summary.blocks_total));
      pr.found = summary.counts[static_cast<int>(Verdict::chaotic)];
      pr.seconds = elapsed();
      progress(pr);
    }
  }
  for (auto& w : workers) w.join();
  summary.stopped = summary.blocks_done < summary.blocks_total && !out.error;
  summary.seconds = elapsed();
  return out;
}

}  // namespace search

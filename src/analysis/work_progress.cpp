#include "analysis/work_progress.h"

#include <atomic>
#include <chrono>
#include <vector>

#include "parallel/task_group.h"

namespace analysis {

namespace {

// Thrown by a piece's slot once the caller's progress has thrown: it ends the piece at
// its next report and goes no further than the piece's task.
struct PieceStopped {};

}  // namespace

void run_with_progress(int count, int threads,
                       const std::function<void(int, const ProgressSlot&)>& work,
                       const flow::LyapunovProgress& progress) {
  if (count <= 0) {
    if (progress) progress(1.0);
    return;
  }
  std::vector<std::atomic<double>> fractions(static_cast<std::size_t>(count));
  for (auto& f : fractions) f.store(0.0, std::memory_order_relaxed);
  std::atomic<bool> stopping{false};
  parallel::TaskGroup group(count, threads, [&](int i) {
    std::atomic<double>& cell = fractions[static_cast<std::size_t>(i)];
    try {
      work(i, [&cell, &stopping](double f) {
        if (stopping.load(std::memory_order_relaxed)) throw PieceStopped{};
        cell.store(f, std::memory_order_relaxed);
      });
    } catch (const PieceStopped&) {
      return;
    }
    cell.store(1.0, std::memory_order_relaxed);
  });
  try {
    while (!group.wait_for(std::chrono::milliseconds(100))) {
      if (!progress) continue;
      double done = 0;
      for (const auto& f : fractions) done += f.load(std::memory_order_relaxed);
      progress(done / count);
    }
  } catch (...) {
    // The progress stopped the work: no piece starts any more, the running ones end at
    // their next report, and the exception goes on once none runs.
    stopping.store(true);
    group.cancel();
    group.wait();
    throw;
  }
  if (progress) progress(1.0);
}

}  // namespace analysis

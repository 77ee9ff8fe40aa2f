/*
 * Hands independent pieces of work to a task group and waits for them in tenth-second slices,
 * averaging one atomic fraction per piece, so the progress callback runs on the calling thread and
 * never on a worker.
 */
#include "analysis/work_progress.h"

#include <atomic>
#include <chrono>
#include <vector>

#include "parallel/task_group.h"

namespace analysis {

void run_with_progress(int count, int threads,
                       const std::function<void(int, const ProgressSlot&)>& work,
                       const flow::LyapunovProgress& progress) {
  if (count <= 0) {
    if (progress) progress(1.0);
    return;
  }
  std::vector<std::atomic<double>> fractions(static_cast<std::size_t>(count));
  for (auto& f : fractions) f.store(0.0, std::memory_order_relaxed);
  parallel::TaskGroup group(count, threads, [&](int i) {
    std::atomic<double>& cell = fractions[static_cast<std::size_t>(i)];
    work(i, [&cell](double f) { cell.store(f, std::memory_order_relaxed); });
    cell.store(1.0, std::memory_order_relaxed);
  });
  while (!group.wait_for(std::chrono::milliseconds(100))) {
    if (!progress) continue;
    // Four pieces at 1, 1, 0.5 and 0 give 2.5 / 4 = 0.625.
    double done = 0;
    for (const auto& f : fractions) done += f.load(std::memory_order_relaxed);
    progress(done / count);
  }
  if (progress) progress(1.0);
}

}  // namespace analysis

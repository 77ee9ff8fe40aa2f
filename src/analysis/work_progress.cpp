#include "analysis/work_progress.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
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
  // The first exception of a piece (memory that cannot be had, most often), carried to
  // the calling thread: on a worker it would end the process with std::terminate. The
  // pieces not yet started are skipped once one has failed.
  std::mutex failure_mutex;
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  {
    parallel::TaskGroup group(count, threads, [&](int i) {
      if (failed.load()) return;
      std::atomic<double>& cell = fractions[static_cast<std::size_t>(i)];
      try {
        work(i, [&cell](double f) { cell.store(f, std::memory_order_relaxed); });
        cell.store(1.0, std::memory_order_relaxed);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        failed.store(true);
      }
    });
    while (!group.wait_for(std::chrono::milliseconds(100))) {
      if (!progress || failed.load()) continue;
      double done = 0;
      for (const auto& f : fractions) done += f.load(std::memory_order_relaxed);
      progress(done / count);
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (progress) progress(1.0);
}

}  // namespace analysis

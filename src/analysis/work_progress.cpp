#include "analysis/work_progress.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <vector>

#include "parallel/task_group.h"

namespace analysis {

namespace {

// Thrown by a piece's slot once the caller's progress has thrown or another piece has
// failed: it ends the piece at its next report and goes no further than the piece's task.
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
  // The first exception of a piece (memory that cannot be had, most often), carried to
  // the calling thread: on a worker it would end the process with std::terminate. The
  // pieces not yet started are skipped once one has failed, or once the progress has
  // thrown (`stopping`: the running ones end at their next report).
  std::mutex failure_mutex;
  std::exception_ptr failure;
  std::atomic<bool> stopping{false};
  parallel::TaskGroup group(count, threads, [&](int i) {
    if (stopping.load()) return;
    std::atomic<double>& cell = fractions[static_cast<std::size_t>(i)];
    try {
      work(i, [&cell, &stopping](double f) {
        if (stopping.load(std::memory_order_relaxed)) throw PieceStopped{};
        cell.store(f, std::memory_order_relaxed);
      });
      cell.store(1.0, std::memory_order_relaxed);
    } catch (const PieceStopped&) {
      return;
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      stopping.store(true);
    }
  });
  try {
    while (!group.wait_for(std::chrono::milliseconds(100))) {
      if (!progress || stopping.load()) continue;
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
  if (failure) std::rethrow_exception(failure);
  if (progress) progress(1.0);
}

}  // namespace analysis

/*
 * Workers draw indices from one shared counter, so uneven items balance out and each index is
 * handed out once. The calling thread runs no items: it waits, and about every 100 ms passes the
 * mean of the per-item fractions to the progress callback. It returns only after joining every
 * worker.
 */
#include "analysis/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace analysis {

void ProgressSlot::set(double fraction) const {
  std::atomic_ref<double>(*cell_).store(fraction, std::memory_order_relaxed);
}

void parallel_for(std::size_t count, unsigned threads,
                  const std::function<void(std::size_t, const ProgressSlot&)>& work,
                  const std::function<void(double)>& progress) {
  if (count == 0) {
    if (progress) progress(1.0);
    return;
  }
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // More threads than items would find nothing to do; 8 threads for 3 items become 3.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  std::vector<double> fractions(count, 0.0);
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  unsigned running = threads;
  auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) break;
      const ProgressSlot slot(&fractions[i]);
      work(i, slot);
      slot.set(1.0);
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Decremented under the mutex, so the waiter cannot miss the last wake-up between testing
    // running and sleeping.
    if (--running == 0) finished.notify_all();
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  auto mean = [&] {
    double sum = 0;
    for (double& f : fractions) sum += std::atomic_ref<double>(f).load(std::memory_order_relaxed);
    return sum / static_cast<double>(count);
  };
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      if (finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) break;
      if (progress) {
        // Released during the callback, so a slow one does not hold up workers that are finishing.
        lock.unlock();
        progress(mean());
        lock.lock();
      }
    }
  }
  for (auto& t : pool) t.join();
  if (progress) progress(1.0);
}

}  // namespace analysis

// A fixed set of threads that share one job, the caller among them: the re-projection of a
// frame is split this way. The job takes its work in pieces from a counter of its own, so a
// thread the system runs late finds the work done by the others rather than holding it up.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace explore {

class WorkerPool {
 public:
  // `threads` parts per job (at least 1): threads - 1 helpers plus the caller. When
  // helpers cannot be started the pool has as many parts as it got threads for.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return static_cast<int>(helpers_.size()) + 1; }

  // Calls job(0) on the calling thread and job(k) on each helper k (1 .. size() - 1) that
  // starts before the caller's call has returned; returns once every call that started
  // has returned. So job must do all the work when called only once, taking it piece by
  // piece, and a part number is never used by two calls at once. One caller at a time.
  void run(const std::function<void(int part)>& job);

 private:
  void serve(int part);

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(int)>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  int running_ = 0;  // helpers inside the job
  bool stopping_ = false;
};

// Processors this process may run on.
int usable_processors();

}  // namespace explore

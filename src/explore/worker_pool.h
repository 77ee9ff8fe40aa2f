// A fixed set of threads that run one job in parts, the caller taking a part itself: the
// re-projection of a frame is split this way. Nothing else is shared between the parts.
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

  // Calls job(0) .. job(size() - 1), part 0 on the calling thread, and returns when all
  // have returned. One caller at a time.
  void run(const std::function<void(int part)>& job);

 private:
  void serve(int part);

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(int)>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  int running_ = 0;
  bool stopping_ = false;
};

// Processors this process may run on.
int usable_processors();

}  // namespace explore

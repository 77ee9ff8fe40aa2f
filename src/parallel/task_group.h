// The one way quadflow runs work in parallel: N indexed tasks on a pool of threads sized by
// the processors this process may use (its affinity mask), not by the machine's count.
// Knows nothing of what the tasks do; never prints.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parallel {

// Processors this process may run on (its affinity mask), at least 1.
int usable_processors();

// Runs task(0) .. task(count - 1), each exactly once unless cancelled, on up to `threads`
// threads (clamped to 1 .. count); each thread takes the next index not yet taken, so the
// indexes start in order. The tasks start when the group is made; the destructor waits for
// them. When no thread can be started, wait() runs the tasks on the calling thread.
class TaskGroup {
 public:
  TaskGroup(int count, int threads, std::function<void(int)> task);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Waits up to `timeout` for every task taken to end; true when all have ended.
  bool wait_for(std::chrono::milliseconds timeout);
  // Waits until every task taken has ended.
  void wait();
  // No task not yet taken is started; the ones running end as they would.
  void cancel() { next_.store(count_); }
  // Threads actually started (0 when none could be).
  int threads() const { return static_cast<int>(workers_.size()); }

 private:
  void work();

  const int count_;
  std::function<void(int)> task_;
  std::atomic<int> next_{0};
  std::mutex mutex_;
  std::condition_variable finished_;
  int running_ = 0;  // workers not yet finished, guarded by mutex_
  std::vector<std::thread> workers_;
};

// Runs task(0) .. task(count - 1) on a pool of usable_processors() threads (at most
// count) and returns when all have ended.
void run_indexed(int count, const std::function<void(int)>& task);

}  // namespace parallel

#include "parallel/task_group.h"

#include <sched.h>

#include <algorithm>
#include <new>
#include <system_error>

namespace parallel {

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

TaskGroup::TaskGroup(int count, int threads, std::function<void(int)> task)
    : count_(std::max(count, 0)), task_(std::move(task)) {
  const int wanted = std::clamp(threads, 1, std::max(count_, 1));
  for (int t = 0; t < wanted && count_ > 0; ++t) {
    std::lock_guard lock(mutex_);
    ++running_;
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      --running_;  // no more threads to be had: the ones started share the work
      break;
    } catch (const std::bad_alloc&) {
      --running_;  // nor the memory for one (a thread's stack under a low ulimit -v)
      break;
    }
  }
}

TaskGroup::~TaskGroup() {
  wait();
  for (std::thread& t : workers_) t.join();
}

void TaskGroup::work() {
  for (int i; (i = next_.fetch_add(1)) < count_;) task_(i);
  std::lock_guard lock(mutex_);
  --running_;
  finished_.notify_all();
}

bool TaskGroup::wait_for(std::chrono::milliseconds timeout) {
  if (workers_.empty()) {
    // No thread could be started: the waiting thread does the work.
    for (int i; (i = next_.fetch_add(1)) < count_;) task_(i);
    return true;
  }
  std::unique_lock lock(mutex_);
  return finished_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

void TaskGroup::wait() {
  while (!wait_for(std::chrono::milliseconds(1000))) {
  }
}

void run_indexed(int count, const std::function<void(int)>& task) {
  TaskGroup group(count, usable_processors(), task);
  group.wait();
}

}  // namespace parallel

// The one way quadflow runs work in parallel: one pool of worker threads for the whole
// process, sized by the processors this process may use (its affinity mask) and started
// once, at the first use; task groups and strands are cheap handles on it. Work started
// from inside a task never adds threads: the task that waits for it helps run it.
// Knows nothing of what the tasks do; never prints.
#pragma once
#include <chrono>
#include <functional>
#include <memory>

namespace parallel {

// Processors this process may run on (its affinity mask), at least 1.
int usable_processors();

// Workers of the process's pool (starting it when it is not yet started): one per usable
// processor at the first use, fewer when threads cannot be had, possibly none.
int pool_threads();

// True on one of the pool's workers and inside any task (also one that a waiting thread
// runs itself): work started here is nested work.
bool in_pool_task();

namespace detail {
struct Job;
struct StrandState;
}  // namespace detail

// Runs task(0) .. task(count - 1), each exactly once unless cancelled, on up to `threads`
// of the pool's workers at once (clamped to 1 .. count, and to the pool). Each taker takes
// the next index not yet taken, so the indexes start in order. The tasks start when the
// group is made; the destructor waits for them. wait() and run_one() run tasks on the
// calling thread as well, and so does wait_for() on a pool worker (a group made inside a
// task) or when the pool has no worker: a wait never holds a worker idle while its own
// tasks are still to start.
//
// A task that throws cancels the tasks not yet taken; wait() and wait_for() rethrow the
// first exception once every task taken has ended. An exception no wait took ends the
// program in the destructor, as one escaping a thread does.
class TaskGroup {
 public:
  TaskGroup(int count, int threads, std::function<void(int)> task);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Waits up to `timeout` for every task taken to end; true when all have ended.
  bool wait_for(std::chrono::milliseconds timeout);
  // Waits until every task taken has ended, running the ones not yet taken itself.
  void wait();
  // No task not yet taken is started; the ones running end as they would.
  void cancel();
  // Runs the next task not yet taken on the calling thread; false when none was left.
  bool run_one();
  // Workers of the pool the group may use at once (0 when the pool has none).
  int threads() const { return threads_; }

 private:
  std::shared_ptr<detail::Job> job_;
  int threads_ = 0;
};

// Runs task(0) .. task(count - 1) on the pool (all its workers, at most count, and the
// calling thread) and returns when all have ended.
void run_indexed(int count, const std::function<void(int)>& task);

// Work that runs on the pool whenever it is asked for, never twice at once: after
// request() returns, `drain` starts at least once more. For a consumer that takes whatever
// has been queued for it, without holding a worker while there is nothing to take. When the
// pool has no worker, request() runs `drain` on the calling thread. `drain` must not throw.
class Strand {
 public:
  explicit Strand(std::function<void()> drain);
  // Waits until no run is queued or running.
  ~Strand();
  Strand(const Strand&) = delete;
  Strand& operator=(const Strand&) = delete;

  void request();
  // Runs `drain` on the calling thread when a run has been asked for and has not yet
  // begun on a worker (the worker then finds nothing to do); false when there was none.
  // For a thread about to wait for the drain, which would otherwise wait for a worker.
  bool run_here();
  // Waits until no run is queued or running.
  void wait_idle();

 private:
  std::shared_ptr<detail::StrandState> state_;
};

}  // namespace parallel

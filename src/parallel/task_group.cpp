#include "parallel/task_group.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace parallel {

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

thread_local bool is_pool_thread = false;
thread_local int task_depth = 0;  // tasks this thread is inside

}  // namespace

namespace detail {

// What a worker of the pool runs when it takes an entry of the queue.
struct Runnable {
  virtual ~Runnable() = default;
  virtual void run() = 0;
};

// The shared part of a TaskGroup: the queue's entries (one per worker the group may use)
// hold it, so an entry taken after the group has gone finds nothing left to run.
struct Job final : Runnable {
  Job(int count, std::function<void(int)> task) : count(count), task(std::move(task)) {}

  void run() override {
    while (take_one()) {
    }
  }

  // Takes the next index and runs it; false when none was left.
  bool take_one() {
    // Counted as running before the index is taken, so a waiter that sees no index left
    // and nothing running knows that no task can still start.
    running.fetch_add(1);
    const int i = next.fetch_add(1);
    if (i < count) {
      ++task_depth;
      try {
        task(i);
        --task_depth;
      } catch (...) {
        --task_depth;
        std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
        next.store(count);
      }
    }
    leave();
    return i < count;
  }

  void leave() {
    if (running.fetch_sub(1) == 1 && next.load() >= count) {
      std::lock_guard lock(mutex);
      ended.notify_all();
    }
  }

  bool all_ended() const { return next.load() >= count && running.load() == 0; }

  void cancel() {
    int n = next.load();
    while (n < count && !next.compare_exchange_weak(n, count)) {
    }
    std::lock_guard lock(mutex);
    ended.notify_all();
  }

  const int count;
  std::function<void(int)> task;
  std::atomic<int> next{0};
  std::atomic<int> running{0};  // takers between taking an index and leaving it
  std::mutex mutex;
  std::condition_variable ended;
  std::exception_ptr error;  // the first task's exception, guarded by mutex
  bool error_taken = false;  // guarded by mutex
};

struct StrandState final : Runnable {
  explicit StrandState(std::function<void()> drain) : drain(std::move(drain)) {}

  void run() override { (void)run_here(); }

  // Drains when a run is asked for and none has started (the worker the queue's entry is
  // for, or a thread that would otherwise wait for it); false when there was none to take.
  bool run_here() {
    int expected = queued;
    if (!state.compare_exchange_strong(expected, running)) return false;
    for (;;) {
      drain();
      expected = running;
      if (state.compare_exchange_strong(expected, idle)) break;
      state.store(running);  // asked again while draining: drain once more
    }
    std::lock_guard lock(mutex);
    became_idle.notify_all();
    return true;
  }

  // queued: asked for, not started (an entry waits in the pool's queue); running: a drain
  // is under way; again: under way and asked for once more.
  static constexpr int idle = 0, queued = 1, running = 2, again = 3;
  std::function<void()> drain;
  std::atomic<int> state{idle};
  std::mutex mutex;
  std::condition_variable became_idle;
};

}  // namespace detail

namespace {

// The process's workers and the queue they take from. Never destroyed: workers may still
// wait on it while the program exits.
class Pool {
 public:
  Pool() {
    const int wanted = usable_processors();
    // The workers are made with every signal sent to the process held (they inherit the
    // mask), so that a Ctrl+C, SIGTERM or SIGHUP reaches a thread of the program's own,
    // as it did before the workers lived as long as the process: a wait that a break
    // must interrupt (an output FIFO's open) is on such a thread. The signals of a fault
    // stay with the thread that made it.
    sigset_t held, before;
    sigfillset(&held);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&held, s);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    for (int t = 0; t < wanted; ++t) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones started share the work
      } catch (const std::bad_alloc&) {
        break;  // nor the memory for one (a thread's stack under a low ulimit -v)
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (std::thread& t : workers_) t.detach();
  }

  int threads() const { return static_cast<int>(workers_.size()); }

  void post(const std::shared_ptr<detail::Runnable>& entry, int copies) {
    {
      std::lock_guard lock(mutex_);
      for (int i = 0; i < copies; ++i) queue_.push_back(entry);
    }
    if (copies >= idle_.load()) {
      ready_.notify_all();
    } else {
      for (int i = 0; i < copies; ++i) ready_.notify_one();
    }
  }

 private:
  void work() {
    is_pool_thread = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        ready_.wait(lock, [this] { return !queue_.empty(); });
        --idle_;
      }
      std::shared_ptr<detail::Runnable> entry = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      entry->run();
      entry.reset();
      lock.lock();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<detail::Runnable>> queue_;
  std::atomic<int> idle_{0};
};

std::atomic<Pool*> the_pool{nullptr};
std::mutex pool_start;

// A child made by fork() has none of its parent's workers: it starts a pool of its own
// when it needs one (the parent's is left behind, as its threads are).
void forget_pool_in_child() { the_pool.store(nullptr); }

Pool& pool() {
  if (Pool* p = the_pool.load(std::memory_order_acquire)) return *p;
  std::lock_guard lock(pool_start);
  if (Pool* p = the_pool.load()) return *p;
  static const bool fork_handler = (::pthread_atfork(nullptr, nullptr, forget_pool_in_child), true);
  (void)fork_handler;
  Pool* p = new Pool;
  the_pool.store(p, std::memory_order_release);
  return *p;
}

}  // namespace

int pool_threads() { return pool().threads(); }

bool in_pool_task() { return is_pool_thread || task_depth > 0; }

TaskGroup::TaskGroup(int count, int threads, std::function<void(int)> task)
    : job_(std::make_shared<detail::Job>(std::max(count, 0), std::move(task))) {
  if (job_->count == 0) return;
  Pool& p = pool();
  threads_ = std::min(std::clamp(threads, 1, job_->count), p.threads());
  if (threads_ > 0) p.post(job_, threads_);
}

TaskGroup::~TaskGroup() {
  while (job_->take_one()) {
  }
  std::unique_lock lock(job_->mutex);
  job_->ended.wait(lock, [this] { return job_->all_ended(); });
  if (job_->error && !job_->error_taken) std::terminate();
}

bool TaskGroup::run_one() { return job_->take_one(); }

void TaskGroup::cancel() { job_->cancel(); }

bool TaskGroup::wait_for(std::chrono::milliseconds timeout) {
  if (threads_ == 0 || in_pool_task()) {
    while (job_->take_one()) {
    }
  }
  std::unique_lock lock(job_->mutex);
  if (!job_->ended.wait_for(lock, timeout, [this] { return job_->all_ended(); })) return false;
  if (job_->error && !job_->error_taken) {
    job_->error_taken = true;
    std::rethrow_exception(job_->error);
  }
  return true;
}

void TaskGroup::wait() {
  while (job_->take_one()) {
  }
  while (!wait_for(std::chrono::milliseconds(1000))) {
  }
}

void run_indexed(int count, const std::function<void(int)>& task) {
  TaskGroup group(count, usable_processors(), task);
  group.wait();
}

Strand::Strand(std::function<void()> drain)
    : state_(std::make_shared<detail::StrandState>(std::move(drain))) {}

Strand::~Strand() { wait_idle(); }

void Strand::request() {
  using S = detail::StrandState;
  int s = state_->state.load();
  for (;;) {
    // Queued: the drain has not begun, and will see what was queued before this call.
    if (s == S::again || s == S::queued) return;
    if (s == S::running) {
      if (state_->state.compare_exchange_weak(s, S::again)) return;
      continue;
    }
    if (state_->state.compare_exchange_weak(s, S::queued)) break;
  }
  Pool& p = pool();
  if (p.threads() == 0) {
    state_->run();
  } else {
    p.post(state_, 1);
  }
}

bool Strand::run_here() { return state_->run_here(); }

void Strand::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->became_idle.wait(lock, [this] { return state_->state.load() == detail::StrandState::idle; });
}

}  // namespace parallel

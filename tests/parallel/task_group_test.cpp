// The worker pool: every index runs once, on as many threads as asked (at most the count),
// sized by the affinity mask when sized at all.
#include "parallel/task_group.h"

#include <sched.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace parallel {
namespace {

TEST(TaskGroup, RunsEveryIndexOnceOnTheThreadsAskedFor) {
  // The pool is capped by the task count (1 task, 4 asked, 1 started) and raised to one thread
  // when zero are asked for (3, 0, 1). With no tasks it starts none.
  static const struct {
    int count, threads, started;
  } cases[] = {
      {0, 4, 0}, {1, 4, 1}, {5, 1, 1}, {19, 19, 19}, {24, 3, 3}, {100, 8, 8}, {3, 0, 1},
  };
  for (const auto& c : cases) {
    // The counters are sized once, as atomics cannot be moved, and they are declared outside the
    // group's scope because the tasks refer to them.
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.count));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    {
      TaskGroup group(c.count, c.threads, [&](int i) {
        ++runs[static_cast<std::size_t>(i)];
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      });
      EXPECT_EQ(group.threads(), c.started) << c.count << " tasks, " << c.threads << " threads";
      group.wait();
    }
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << "index " << i << " of " << c.count;
    }
    // This is an upper bound only: a quick worker may take several indices before another thread
    // gets one.
    EXPECT_LE(static_cast<int>(threads.size()), std::max(c.started, 0)) << c.count;
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "the tasks run on the pool";
  }
}

TEST(TaskGroup, CancelStartsNoTaskNotYetTaken) {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  {
    TaskGroup group(1000, 1, [&](int) {
      ++runs;
      while (!release.load()) std::this_thread::yield();
    });
    while (runs.load() == 0) std::this_thread::yield();
    // The only worker is held inside its first task here. Cancelling has to come before the
    // release, or the worker could take a second index in between.
    group.cancel();
    release = true;
  }
  EXPECT_EQ(runs.load(), 1);
}

TEST(TaskGroup, WaitForReportsTasksStillRunning) {
  std::atomic<bool> release{false};
  TaskGroup group(2, 2, [&](int) {
    while (!release.load()) std::this_thread::yield();
  });
  // Both tasks spin until released, so this short wait must run out.
  EXPECT_FALSE(group.wait_for(std::chrono::milliseconds(1)));
  release = true;
  // The minute is a limit for a slow machine, not a delay.
  EXPECT_TRUE(group.wait_for(std::chrono::seconds(60)));
}

// The pool follows the processors the process may use, not the machine's count.
TEST(UsableProcessors, FollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(usable_processors(), CPU_COUNT(&saved));
  // Processor 0 may itself be outside the mask, so the first permitted one is looked up.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // An expectation rather than an assertion, so that a failure still reaches the call that
  // restores the mask for later tests.
  EXPECT_EQ(usable_processors(), 1);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(usable_processors(), CPU_COUNT(&saved));
}

}  // namespace
}  // namespace parallel

// The worker pool: every index runs once, on at most the workers asked for, the pool started
// once and sized by the affinity mask; nested groups neither wait forever nor add threads;
// a task's exception reaches the waiter; a strand never drains twice at once.
#include "parallel/task_group.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace parallel {
namespace {

// Waits for the group the way a caller that reports progress does: without running tasks.
void poll_until_done(TaskGroup& group) {
  while (!group.wait_for(std::chrono::milliseconds(5))) {
  }
}

TEST(TaskGroup, RunsEveryIndexOnceOnTheThreadsAskedFor) {
  static const struct {
    int count, threads, asked;
  } cases[] = {
      {0, 4, 0}, {1, 4, 1}, {5, 1, 1}, {19, 19, 19}, {24, 3, 3}, {100, 8, 8}, {3, 0, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.count));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const int started = std::min(c.asked, pool_threads());
    {
      TaskGroup group(c.count, c.threads, [&](int i) {
        ++runs[static_cast<std::size_t>(i)];
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      });
      EXPECT_EQ(group.threads(), started) << c.count << " tasks, " << c.threads << " threads";
      poll_until_done(group);
    }
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << "index " << i << " of " << c.count;
    }
    EXPECT_LE(static_cast<int>(threads.size()), started) << c.count;
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "a polling caller runs no task";
  }
}

TEST(TaskGroup, TheWorkersAreStartedOnceAndSizedByTheAffinityMask) {
  const int pool = pool_threads();
  EXPECT_GE(pool, 1);
  EXPECT_LE(pool, usable_processors());
  std::mutex mutex;
  std::set<std::thread::id> seen;
  for (int round = 0; round < 20; ++round) {
    TaskGroup group(64, 64, [&](int) {
      EXPECT_TRUE(in_pool_task());
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
    });
    poll_until_done(group);
  }
  // Twenty groups of 64 tasks, and no more threads than the pool has.
  EXPECT_LE(static_cast<int>(seen.size()), pool);
  EXPECT_EQ(pool_threads(), pool);
  EXPECT_FALSE(in_pool_task());
}

TEST(TaskGroup, OnOneWorkerTheIndexesRunInOrderAndRunOneTakesTheNext) {
  std::vector<int> order;
  {
    TaskGroup group(50, 1, [&](int i) { order.push_back(i); });
    poll_until_done(group);
  }
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);

  // The one worker is held in task 0: the caller's run_one() takes 1, then 2, then none.
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  std::vector<std::atomic<std::thread::id>> ran_on(3);
  std::vector<std::atomic<bool>> inside(3);
  TaskGroup group(3, 1, [&](int i) {
    ran_on[static_cast<std::size_t>(i)] = std::this_thread::get_id();
    inside[static_cast<std::size_t>(i)] = in_pool_task();
    ++started;
    if (i == 0) {
      while (!release.load()) std::this_thread::yield();
    }
  });
  while (started.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(group.run_one());
  EXPECT_TRUE(group.run_one());
  EXPECT_FALSE(group.run_one());
  EXPECT_EQ(ran_on[1].load(), std::this_thread::get_id());
  EXPECT_EQ(ran_on[2].load(), std::this_thread::get_id());
  EXPECT_NE(ran_on[0].load(), std::this_thread::get_id());
  // A task the caller runs is inside a task as much as one on a worker: work it starts is
  // nested work.
  for (const auto& in : inside) EXPECT_TRUE(in.load());
  EXPECT_FALSE(in_pool_task());
  release = true;
  group.wait();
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
  if (pool_threads() < 2) GTEST_SKIP() << "needs two workers";
  std::atomic<bool> release{false};
  TaskGroup group(2, 2, [&](int) {
    while (!release.load()) std::this_thread::yield();
  });
  EXPECT_FALSE(group.wait_for(std::chrono::milliseconds(1)));
  release = true;
  EXPECT_TRUE(group.wait_for(std::chrono::seconds(60)));
}

// Every worker busy with an outer task that waits for a group of its own: without the
// waiting task helping, no worker would be left for the inner tasks.
TEST(TaskGroup, NestedGroupsFinishWithoutAddingThreads) {
  const int pool = pool_threads();
  std::atomic<int> active{0}, most_active{0}, inner_runs{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  const auto note = [&] {
    const int now = ++active;
    int seen = most_active.load();
    while (now > seen && !most_active.compare_exchange_weak(seen, now)) {
    }
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  };
  TaskGroup outer(2 * pool, pool, [&](int) {
    note();
    // Blocked until every worker holds an outer task (or long enough that they would).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    --active;
    TaskGroup inner(16, 16, [&](int) {
      note();
      ++inner_runs;
      TaskGroup innermost(2, 2, [&](int) { ++inner_runs; });
      innermost.wait();
      --active;
    });
    inner.wait();
  });
  poll_until_done(outer);
  EXPECT_EQ(inner_runs.load(), 2 * pool * 16 * 3);
  EXPECT_LE(most_active.load(), pool);
  EXPECT_LE(static_cast<int>(threads.size()), pool);
}

TEST(TaskGroup, AnExceptionCancelsTheRestAndReachesTheWaiter) {
  static const struct {
    int threads;
    bool poll;
  } cases[] = {{1, false}, {1, true}, {4, false}, {4, true}};
  // So many tasks that the others cannot run them all while the thread that threw is
  // held off its processor before it cancels them (with 100,000 they sometimes did, on
  // two busy processors under the sanitizers).
  constexpr int count = 10'000'000;
  for (const auto& c : cases) {
    std::atomic<int> runs{0};
    TaskGroup group(count, c.threads, [&](int i) {
      ++runs;
      if (i == 3) throw std::runtime_error("task 3");
    });
    try {
      if (c.poll) {
        poll_until_done(group);
      } else {
        group.wait();
      }
      ADD_FAILURE() << "no exception, " << c.threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 3");
    }
    EXPECT_LT(runs.load(), count) << c.threads << " threads";
    EXPECT_GE(runs.load(), 4);
    // Taken once: a second wait finds every task ended.
    EXPECT_TRUE(group.wait_for(std::chrono::milliseconds(0)));
  }
}

TEST(RunIndexed, RunsEveryIndexOnce) {
  std::vector<std::atomic<int>> runs(1000);
  run_indexed(1000, [&](int i) { ++runs[static_cast<std::size_t>(i)]; });
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << i;
}

// Four producers publish into one counter and ask the strand each time: it never drains
// twice at once, and once the last request has returned a drain still sees the final value.
TEST(Strand, DrainsOneAtATimeAndAfterEveryRequest) {
  std::atomic<int> published{0}, seen{0}, draining{0}, overlaps{0}, drains{0};
  {
    Strand strand([&] {
      if (++draining > 1) ++overlaps;
      ++drains;
      seen.store(published.load());
      --draining;
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
      producers.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) {
          ++published;
          strand.request();
        }
      });
    }
    for (std::thread& t : producers) t.join();
    strand.wait_idle();
    EXPECT_EQ(seen.load(), 20000);
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GE(drains.load(), 1);
  EXPECT_LE(drains.load(), 20000);
}

// With every worker held, a requested drain has not begun: the thread that would wait for
// it runs it itself, and the worker that gets the queue's entry later finds nothing to do.
TEST(Strand, AWaiterRunsADrainNoWorkerHasBegun) {
  std::atomic<int> drains{0};
  std::atomic<std::thread::id> drained_on{};
  Strand strand([&] {
    ++drains;
    drained_on = std::this_thread::get_id();
  });
  EXPECT_FALSE(strand.run_here()) << "nothing was asked for";
  const int pool = pool_threads();
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  TaskGroup hold(pool, pool, [&](int) {
    ++holding;
    while (!release.load()) std::this_thread::yield();
  });
  while (holding.load() < pool) std::this_thread::yield();
  strand.request();
  EXPECT_TRUE(strand.run_here());
  EXPECT_EQ(drains.load(), 1);
  EXPECT_EQ(drained_on.load(), std::this_thread::get_id());
  EXPECT_FALSE(strand.run_here()) << "drained already";
  release = true;
  hold.wait();
  strand.wait_idle();
  EXPECT_EQ(drains.load(), 1) << "the stale entry drains nothing";
}

// A signal sent to the process reaches one of the program's own threads, never a worker
// (which would leave a wait on the main thread uninterrupted); a fault's signal stays with
// the thread that made it.
TEST(TaskGroup, WorkersHoldTheSignalsSentToTheProcess) {
  std::vector<int> held(static_cast<std::size_t>(pool_threads()), -1), fault_held(held.size(), -1);
  std::atomic<int> arrived{0};
  {
    const int n = pool_threads();
    TaskGroup group(n, n, [&](int i) {
      sigset_t mask;
      ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      held[static_cast<std::size_t>(i)] = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) &&
                                          sigismember(&mask, SIGHUP) && sigismember(&mask, SIGQUIT);
      fault_held[static_cast<std::size_t>(i)] = sigismember(&mask, SIGSEGV) || sigismember(&mask, SIGFPE);
      // Every worker at once, so that each index is seen on a worker of its own.
      ++arrived;
      while (arrived.load() < n) std::this_thread::yield();
    });
    while (!group.wait_for(std::chrono::milliseconds(5))) {
    }
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i], 1) << "worker " << i;
    EXPECT_EQ(fault_held[i], 0) << "worker " << i;
  }
  sigset_t mine;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_FALSE(sigismember(&mine, SIGINT)) << "the thread that started the pool holds nothing new";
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

// The analysis's pieces on the worker pool: each runs once, and a piece's exception reaches
// the calling thread (on a worker it would end the process through std::terminate).
#include "analysis/work_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

namespace {

TEST(RunWithProgress, RunsEveryPieceOnceAndCarriesAPiecesExceptionToTheCaller) {
  const struct {
    const char* name;
    int threads;
    int failing;  // the piece that throws std::bad_alloc, -1 for none
  } cases[] = {
      {"one thread, no failure", 1, -1},
      {"four threads, no failure", 4, -1},
      {"one thread, piece 3 fails", 1, 3},
      {"four threads, piece 3 fails", 4, 3},
  };
  constexpr int count = 40;
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> runs(count);
    for (auto& r : runs) r.store(0);
    std::vector<double> reported;
    auto work = [&](int i, const analysis::ProgressSlot& slot) {
      runs[static_cast<std::size_t>(i)].fetch_add(1);
      slot(0.5);
      if (i == c.failing) throw std::bad_alloc();
    };
    bool thrown = false;
    try {
      analysis::run_with_progress(count, c.threads, work, [&](double f) { reported.push_back(f); });
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    EXPECT_EQ(thrown, c.failing >= 0) << c.name;
    for (int i = 0; i < count; ++i) {
      const int ran = runs[static_cast<std::size_t>(i)].load();
      if (c.failing < 0) {
        EXPECT_EQ(ran, 1) << c.name << ": piece " << i;
      } else if (c.threads == 1) {
        // In order on one thread: nothing after the failing piece starts.
        EXPECT_EQ(ran, i <= c.failing ? 1 : 0) << c.name << ": piece " << i;
      } else {
        EXPECT_LE(ran, 1) << c.name << ": piece " << i;
      }
    }
    if (c.failing < 0) {
      ASSERT_FALSE(reported.empty()) << c.name;
      EXPECT_EQ(reported.back(), 1.0) << c.name;
    } else {
      // No "done" for work that did not get done.
      for (double f : reported) EXPECT_LT(f, 1.0) << c.name;
    }
  }
}

}  // namespace

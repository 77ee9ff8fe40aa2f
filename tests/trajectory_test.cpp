// The integration of a run as it is handed on: the same points whether the listener lends
// its own buffer or not, in chunks of the size asked for.
#include "run/trajectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "flow/case_catalogue.h"
#include "flow/coefficients.h"

namespace {

using run::DrawPoint;

// Collects every drawing point, with the sizes of the chunks they came in; lends a buffer
// of `lend` points when `lend` is not 0.
class Collect final : public run::TrajectoryListener {
 public:
  explicit Collect(std::size_t lend) : lent_(lend) {}
  bool keep_going() override { return true; }
  void view_ready(const run::View&) override { views += 1; }
  std::span<DrawPoint> draw_buffer() override { return lent_; }
  void draw(std::span<const DrawPoint> p) override {
    if (!lent_.empty()) {
      EXPECT_EQ(p.data(), lent_.data()) << "points not in the lent buffer";
    }
    chunks.push_back(p.size());
    points.insert(points.end(), p.begin(), p.end());
  }

  std::vector<DrawPoint> points;
  std::vector<std::size_t> chunks;
  int views = 0;

 private:
  std::vector<DrawPoint> lent_;
};

bool same(const DrawPoint& a, const DrawPoint& b) {
  return std::memcmp(&a.p.x, &b.p.x, 10) == 0 && std::memcmp(&a.p.y, &b.p.y, 10) == 0 &&
         std::memcmp(&a.p.z, &b.p.z, 10) == 0 && a.fault == b.fault;
}

TEST(TrajectoryTest, LentBuffersReceiveTheSamePointsInChunksOfTheirSize) {
  flow::CoefficientTable a{};
  flow::decode_case_code(flow::catalogue_code("S"), a);
  Collect own(0), lent(1000);
  ASSERT_TRUE(run::integrate(a, run::start_point("S"), own, 4096));
  ASSERT_TRUE(run::integrate(a, run::start_point("S"), lent, 4096));

  const std::size_t drawn = run::steps_per_frame - run::survey_steps - 1;  // 1,889,999
  EXPECT_EQ(own.views, 1);
  EXPECT_EQ(lent.views, 1);
  ASSERT_EQ(own.points.size(), drawn);
  ASSERT_EQ(lent.points.size(), drawn);
  for (std::size_t i = 0; i < drawn; ++i) {
    ASSERT_TRUE(same(own.points[i], lent.points[i])) << "point " << i;
  }
  // Whole chunks of the size asked for (4096) or lent (1000), then what is left.
  for (std::size_t i = 0; i + 1 < own.chunks.size(); ++i) ASSERT_EQ(own.chunks[i], 4096u) << i;
  for (std::size_t i = 0; i + 1 < lent.chunks.size(); ++i) ASSERT_EQ(lent.chunks[i], 1000u) << i;
  EXPECT_EQ(own.chunks.back(), drawn % 4096);
  EXPECT_EQ(lent.chunks.back(), drawn % 1000);
}

}  // namespace

// ESC is polled through keep_going: at least every 2048 steps of the drawing phase, so a
// key is seen within a fraction of a millisecond of integration.
TEST(TrajectoryTest, KeepGoingIsAskedEveryFewThousandSteps) {
  struct Count final : run::TrajectoryListener {
    std::size_t points = 0, points_at_last_question = 0, longest_stretch = 0, questions = 0;
    bool keep_going() override {
      ++questions;
      longest_stretch = std::max(longest_stretch, points - points_at_last_question);
      points_at_last_question = points;
      return points < 300000;
    }
    void view_ready(const run::View&) override {}
    void draw(std::span<const DrawPoint> p) override { points += p.size(); }
  } count;
  flow::CoefficientTable a{};
  flow::decode_case_code(flow::catalogue_code("S"), a);
  // Chunks of one point, so that the count follows the steps exactly.
  EXPECT_FALSE(run::integrate(a, run::start_point("S"), count, 1));
  EXPECT_LE(count.longest_stretch, 2048u);
  EXPECT_GE(count.questions, (100000 + 300000) / 2048);
  EXPECT_LT(count.points, 300000u + 2048u);
}

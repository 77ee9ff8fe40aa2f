// The integration of a run as it is handed on: the same view, points and faults as the
// step-by-step model, whether the listener lends its own buffer or not, in chunks of the
// size asked for.
#include "render/trajectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <cstring>
#include <vector>

#include "base/extended.h"
#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "flow/vector_field.h"
#include "platform/numeric_faults.h"

namespace {

using render::DrawPoint;

// Collects every drawing point, with the sizes of the chunks they came in; lends a buffer
// of `lend` points when `lend` is not 0.
class Collect final : public render::TrajectoryListener {
 public:
  explicit Collect(std::size_t lend) : lent_(lend) {}
  bool keep_going() override { return true; }
  void view_ready(const render::View&) override { views += 1; }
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
  ASSERT_TRUE(render::integrate(a, render::start_point("S"), own, 4096));
  ASSERT_TRUE(render::integrate(a, render::start_point("S"), lent, 4096));

  const std::size_t drawn = render::steps_per_frame - render::survey_steps - 1;  // 1,889,999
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

bool same_bits(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

// The integration as the model describes it, one literal step at a time, the fault flags
// looked at after every step: the view, and every drawing point with whether a fault was
// raised since the point before it (for the first, since the start).
struct Model {
  render::View view;
  std::vector<DrawPoint> points;
};

Model model_integration(const flow::CoefficientTable& a, flow::Point p, render::StepCounts counts) {
  platform::NumericFaults faults;
  faults.reset();
  long double h = base::single(0.01f);
  render::Bounds bounds = render::initial_bounds();
  const long double transient = static_cast<long double>(counts.survey) / 5;
  for (std::int32_t n = 0; n < counts.survey; ++n) {
    if (n > transient) render::update_bounds(p, bounds);
    flow::runge_kutta_step(a, p, h);
    faults.record();
  }
  Model model;
  model.view = render::compute_view(bounds);
  faults.record();
  h = h / 10;
  flow::runge_kutta_step(a, p, h);  // not drawn
  faults.record();
  for (std::int32_t n = counts.survey + 1; n < counts.total; ++n) {
    flow::runge_kutta_step(a, p, h);
    faults.record();
    model.points.push_back(DrawPoint{p, faults.take() != 0});
  }
  return model;
}

// Flows that stay finite, that blow up in the survey or late in the drawing, whose box has
// no size, and codes of one's own on a built-in kernel: the points and their faults are
// the model's, bit for bit, also where a run of steps has to stop at a point that is not
// finite.
TEST(TrajectoryTest, SameViewPointsAndFaultsAsStepByStep) {
  const struct {
    const char* row;
    std::string code;
    render::StepCounts counts;
  } rows[] = {
      {"case S, short", flow::catalogue_code("S"), {5000, 30000}},
      {"the flow of case A, short", flow::catalogue_code("A"), {5000, 30000}},
      {"dx/dt = 4x: overflows late in the drawing", "QMu" + std::string(28, 'M'), {}},
      {"every coefficient 17.8: blows up at once", "Q" + std::string(30, '\xff'), {5000, 12000}},
      {"squares: infinite within the survey", "QMMkMMMMMMMMMMMMMkMMMMMMMMMMMMk", {5000, 12000}},
      {"every coefficient 0: a box of no size", "Q" + std::string(30, 'M'), {5000, 12000}},
      {"the zeros of case S, other values", "QM)MMMaMMMMM~MMMMMMM#5}MMMMMMMM", {5000, 30000}},
  };
  for (const auto& r : rows) {
    flow::CoefficientTable a{};
    flow::decode_case_code(r.code, a);
    const flow::Point start = render::start_point(r.code);
    const Model model = model_integration(a, start, r.counts);
    struct Keep final : render::TrajectoryListener {
      bool keep_going() override { return true; }
      void view_ready(const render::View& v) override { view = v; }
      void draw(std::span<const DrawPoint> p) override { points.insert(points.end(), p.begin(), p.end()); }
      render::View view{};
      std::vector<DrawPoint> points;
    } kept;
    ASSERT_TRUE(render::integrate(a, start, kept, 4096, r.counts)) << r.row;
    const long double* mv = &model.view.x_mid;
    const long double* kv = &kept.view.x_mid;
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(same_bits(mv[i], kv[i])) << r.row << ": view value " << i;
    ASSERT_EQ(kept.points.size(), model.points.size()) << r.row;
    int faults = 0;
    for (std::size_t i = 0; i < model.points.size(); ++i) {
      ASSERT_TRUE(same(kept.points[i], model.points[i])) << r.row << ": point " << i;
      faults += model.points[i].fault;
    }
    // The rows that leave the finite numbers have faults to carry.
    if (!std::isfinite(model.points.back().p.x)) {
      EXPECT_GT(faults, 0) << r.row;
    }
  }
}

}  // namespace

// ESC is polled through keep_going: at least every 2048 steps of the drawing phase, so a
// key is seen within a fraction of a millisecond of integration.
TEST(TrajectoryTest, KeepGoingIsAskedEveryFewThousandSteps) {
  struct Count final : render::TrajectoryListener {
    std::size_t points = 0, points_at_last_question = 0, longest_stretch = 0, questions = 0;
    bool keep_going() override {
      ++questions;
      longest_stretch = std::max(longest_stretch, points - points_at_last_question);
      points_at_last_question = points;
      return points < 300000;
    }
    void view_ready(const render::View&) override {}
    void draw(std::span<const DrawPoint> p) override { points += p.size(); }
  } count;
  flow::CoefficientTable a{};
  flow::decode_case_code(flow::catalogue_code("S"), a);
  // Chunks of one point, so that the count follows the steps exactly.
  EXPECT_FALSE(render::integrate(a, render::start_point("S"), count, 1));
  EXPECT_LE(count.longest_stretch, 2048u);
  EXPECT_GE(count.questions, (100000 + 300000) / 2048);
  EXPECT_LT(count.points, 300000u + 2048u);
}

// The re-projection: hand-placed points land where the run's rules put them at any view;
// the picture is the same for any thread count and vector width; and at the run's angles
// it is the run's picture but for the rare pixel where double and extended precision
// round apart. The choice between spread and lone frames, fed made-up frame times (no
// clock): the faster kind most of the time, probes that cost little, a change of load
// followed.
#include "explore/projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "explore/exact_view.h"
#include "flow/case_catalogue.h"
#include "render/trajectory.h"

namespace {

using explore::Picture;
using explore::PointCloud;
using explore::ViewAngles;

// A cloud of points given as u, v, w directly: a view box centred on 0 with range 1.
PointCloud cloud_of(std::initializer_list<flow::Point> points) {
  PointCloud cloud;
  cloud.set_view(render::View{0, 0, 0, 1, 1, 1});
  std::vector<render::DrawPoint> draw;
  for (const auto& p : points) draw.push_back({p, false});
  cloud.add(draw);
  return cloud;
}

int at(const Picture& p, int x, int y) { return p.pixels[static_cast<std::size_t>(y) * p.width + x]; }

TEST(Projector, PlacesPointsAndShadowsByTheRunsRules) {
  static const struct {
    const char* name;
    flow::Point point;
    ViewAngles angles;
    int width, height;
    int x, y, colour;  // the point's pixel; its shadow is at x + colour-ish offset below
    int shadow_x, shadow_y;
  } cases[] = {
      // Depth (0 + 0.5) * 18 = 9; perspective 200 / (1.5 - 0.3) = 166.67.
      {"centre", {0, 0, 0}, {}, 320, 200, 160, 100, 9, 169, 109},
      {"centre at scale 2", {0, 0, 0}, {}, 640, 400, 320, 200, 9, 338, 218},
      // u = 0.3: x = 160 + 0.3 * 166.67 = 210.
      {"right", {0.3L, 0, 0}, {}, 320, 200, 210, 100, 9, 219, 109},
      {"right, zoom 2", {0.3L, 0, 0}, {0, 0, 2}, 320, 200, 260, 100, 9, 269, 109},
      // Turned by about 90 degrees, u points into the depth: 9 + 0.3 * 18 = 14.4.
      {"turned", {0.3L, 0, 0}, {90, 0, 1}, 320, 200, 160, 100, 14, 174, 114},
      // v = 0.2 is up by 33.3 pixels; tilted by 90 degrees it points out of the screen:
      // depth 9 - 0.2 * 18 = 5.4, at the centre.
      {"up", {0, 0.2L, 0}, {}, 320, 200, 160, 67, 9, 169, 76},
      {"up, tilted", {0, 0.2L, 0}, {0, 90, 1}, 320, 200, 160, 100, 5, 165, 105},
      // w = 0.2 tilted by 90 degrees comes up: y = 100 - 0.2 * 166.67.
      {"deep, tilted", {0, 0, 0.2L}, {0, 90, 1}, 320, 200, 160, 67, 9, 169, 76},
      // A picture that is not 320 x 200 in shape: the scale fits 320 x 200 into it (2 here).
      {"wide picture", {0, 0, 0}, {}, 1000, 400, 500, 200, 9, 518, 218},
  };
  explore::Projector projector(1);
  for (const auto& c : cases) {
    Picture p;
    projector.render(cloud_of({c.point}), c.angles, c.width, c.height, p);
    ASSERT_EQ(p.width, c.width) << c.name;
    EXPECT_EQ(at(p, c.x, c.y), c.colour) << c.name;
    EXPECT_EQ(at(p, c.shadow_x, c.shadow_y), 1) << c.name;
    long lit = 0;
    for (auto v : p.pixels) lit += v != 0;
    EXPECT_EQ(lit, 2) << c.name;
  }
}

TEST(Projector, NearerColourWinsAndShadowsOnlyFallOnBackground) {
  // Two points on one pixel: the nearer (larger depth) colour stays, in either order; a
  // shadow on a point's pixel leaves the point.
  explore::Projector projector(1);
  for (const auto& cloud : {cloud_of({{0, 0, 0.1L}, {0, 0, -0.1L}}), cloud_of({{0, 0, -0.1L}, {0, 0, 0.1L}})}) {
    Picture p;
    projector.render(cloud, {}, 320, 200, p);
    // w = 0.1: depth 10.8, rounds to 11; x stays 160 for both.
    EXPECT_EQ(at(p, 160, 100), 11);
  }
  // A point at the shadow's place of another: depth 9 shadow at (169, 109).
  const double u = 9 / (200 / 1.2), v = -9 / (200 / 1.2);
  Picture p;
  projector.render(cloud_of({{0, 0, 0}, {u, v, 0}}), {}, 320, 200, p);
  EXPECT_EQ(at(p, 169, 109), 9);
}

class CaseCloud : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    flow::decode_case_code(flow::catalogue_code("S"), table_);
    cloud_ = new PointCloud(*explore::integrate_points(table_, render::start_point("S"), {}, steps_));
  }
  static void TearDownTestSuite() { delete cloud_; }
  static constexpr render::StepCounts steps_{2000, 200000};
  static inline flow::CoefficientTable table_{};
  static inline PointCloud* cloud_ = nullptr;
};

TEST_F(CaseCloud, KeepsEightBytesAPoint) {
  EXPECT_EQ(cloud_->drawn(), static_cast<std::size_t>(steps_.total - steps_.survey - 1));
  EXPECT_EQ(cloud_->size(), cloud_->drawn());  // case S keeps every point
  EXPECT_EQ(cloud_->bytes(), cloud_->size() * explore::bytes_per_point);
}

TEST(PackPoint, KeepsValuesToWithinHalfAStep) {
  static const double values[] = {-3.999, -1, -0.3, 0, 1e-7, 0.123456789, 0.8, 3.999};
  for (const double u : values) {
    for (const double w : {-0.5, 0.7}) {
      const std::uint64_t p = explore::pack_point(u, -u, w);
      const std::uint64_t mask = (1u << 21) - 1;
      EXPECT_LE(std::fabs(explore::unpack_value(p & mask) - u), 0x1p-19) << u;
      EXPECT_LE(std::fabs(explore::unpack_value((p >> 21) & mask) + u), 0x1p-19) << u;
      EXPECT_LE(std::fabs(explore::unpack_value((p >> 42) & mask) - w), 0x1p-19) << u;
      EXPECT_EQ(p >> 63, 0u) << u;
    }
  }
  EXPECT_EQ(explore::unpack_value(explore::pack_point(0.25, 0, 0) & ((1u << 21) - 1)), 0.25);
}

TEST(PointCloud, LeavesOutFaultsAndFarPoints) {
  PointCloud cloud;
  cloud.set_view(render::View{0, 0, 0, 1, 1, 1});
  const long double inf = std::numeric_limits<long double>::infinity();
  const render::DrawPoint points[] = {
      {{0.1L, 0.2L, 0.3L}, false}, {{0.1L, 0.2L, 0.3L}, true}, {{4.5L, 0, 0}, false},
      {{0, -4.5L, 0}, false},      {{0, 0, inf}, false},       {{3.9L, -3.9L, 3.9L}, false}};
  cloud.add(points);
  EXPECT_EQ(cloud.drawn(), 6u);
  EXPECT_EQ(cloud.size(), 2u);
}

TEST_F(CaseCloud, EveryThreadCountAndVectorWidthGivesThePicture) {
  const ViewAngles views[] = {{0, 0, 1}, {33.3, -20, 1.7}, {200, 85, 0.4}, {359.5, 10, 8}};
  for (const ViewAngles& a : views) {
    Picture one;
    explore::Projector(1).render(*cloud_, a, 640, 480, one);
    for (const int threads : {2, 3, 7}) {
      Picture many;
      explore::Projector(threads).render(*cloud_, a, 640, 480, many);
      EXPECT_TRUE(many.pixels == one.pixels) << a.yaw << " with " << threads << " threads";
    }
    std::vector<std::uint8_t> two(one.pixels.size(), 0);
    explore::project_points(*cloud_, 0, cloud_->size(), a, 640, 480, two.data(), explore::Lanes::two);
    EXPECT_TRUE(two == one.pixels) << a.yaw << " in two lanes";
    long lit = 0;
    for (auto v : one.pixels) lit += v != 0;
    EXPECT_GT(lit, 1000) << a.yaw;  // the attractor is in the picture
  }
  // One Projector drawing frame after frame: the first frames spread over its threads, at
  // least one drawn by the asking thread alone (SpreadChoice's warm-up), then whichever was
  // faster; the layers left by either kind must not show in the next frame.
  {
    explore::Projector projector(3);
    for (int frame = 0; frame < 10; ++frame) {
      const ViewAngles& a = views[frame % 2];
      Picture one, again;
      explore::Projector(1).render(*cloud_, a, 640, 480, one);
      projector.render(*cloud_, a, 640, 480, again);
      EXPECT_TRUE(again.pixels == one.pixels) << "frame " << frame;
    }
  }
  // Large pictures are drawn by fewer layers than threads (4 and 1 of 7 here).
  for (const int side : {2000, 4200}) {
    const ViewAngles a{12, 5, 3};
    Picture one, many;
    explore::Projector(1).render(*cloud_, a, side, side, one);
    explore::Projector(7).render(*cloud_, a, side, side, many);
    EXPECT_TRUE(many.pixels == one.pixels) << side;
  }
}

// Frames drawn as the choice says, the kinds taking the given times (milliseconds, of the
// count of frames of that kind so far), counted: frames spread, and the time of all.
struct Frames {
  int spread = 0;
  double total = 0;
};
template <class SpreadTime, class OneTime>
Frames run_frames(explore::SpreadChoice& choice, int count, SpreadTime spread_time, OneTime one_time) {
  Frames f;
  int alone = 0;
  for (int k = 0; k < count; ++k) {
    const bool spread = choice.spread_next();
    const double t = spread ? spread_time(f.spread) : one_time(alone);
    choice.record(spread, t / 1000);
    f.spread += spread;
    alone += !spread;
    f.total += t;
  }
  return f;
}

TEST(SpreadChoice, DrawsTheFasterKindAndProbesTheOtherAtAFewPerCent) {
  static const struct {
    const char* name;
    double spread_ms, one_ms;  // a frame's time of each kind
    int late_every;            // every nth spread frame waits 40 ms for a helper (0: none)
    bool spread_faster;        // over many frames
  } cases[] = {
      {"15 threads, 8 M points", 3.3, 28, 0, true},
      {"15 threads, 1.9 M points", 2.6, 6.8, 0, true},
      {"2 threads, a little faster", 3.6, 4.0, 0, true},
      {"2 threads slower than one", 7.9, 6.6, 0, false},
      {"both the same", 5.0, 5.0, 0, true},
      {"spread, one frame in 100 waiting for a helper", 3.0, 6.0, 100, true},
      {"spread, one frame in 4 waiting for a helper", 3.0, 6.0, 4, false},  // 12.25 ms a frame
  };
  constexpr int frames = 4000;
  for (const auto& c : cases) {
    const auto spread_time = [&](int k) { return c.late_every > 0 && k % c.late_every == 1 ? 40.0 : c.spread_ms; };
    const auto one_time = [&](int) { return c.one_ms; };
    explore::SpreadChoice choice;
    const Frames f = run_frames(choice, frames, spread_time, one_time);
    EXPECT_GT(c.spread_faster ? f.spread : frames - f.spread, frames * 9 / 10) << c.name;
    // Within 2 % of drawing every frame of the faster kind, with the warm-up's frames of
    // the slower.
    double spread_total = 0;
    for (int k = 0; k < frames; ++k) spread_total += spread_time(k);
    const double best = std::min(spread_total, c.one_ms * frames);
    EXPECT_LE(f.total, 1.02 * best + explore::SpreadChoice::warm_up * 40) << c.name;
  }
}

TEST(SpreadChoice, FollowsAChangeOfLoad) {
  static const struct {
    const char* name;
    double spread_before, spread_after, one_ms;
    bool spread_at_end;
    int within;  // frames after the change by which the new faster kind is drawn
  } cases[] = {
      // The spread frames' own times are new every frame: seen within a mean's frames.
      {"spread becomes slower", 2.0, 20, 10, false, explore::SpreadChoice::kept},
      // One thread's time is known from before: seen at the next probe of spreading.
      {"spread becomes faster", 12, 2.0, 10, true, static_cast<int>(explore::SpreadChoice::probe_least)},
  };
  for (const auto& c : cases) {
    explore::SpreadChoice choice;
    run_frames(choice, 500, [&](int) { return c.spread_before; }, [&](int) { return c.one_ms; });
    run_frames(choice, c.within, [&](int) { return c.spread_after; }, [&](int) { return c.one_ms; });
    const Frames after = run_frames(choice, 20, [&](int) { return c.spread_after; }, [&](int) { return c.one_ms; });
    EXPECT_GE(c.spread_at_end ? after.spread : 20 - after.spread, 19) << c.name;  // a probe at most
  }
}

TEST(SpreadChoice, StartsSpreadThenMeasuresOneThreadAgainAfterAReset) {
  explore::SpreadChoice choice;
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < explore::SpreadChoice::warm_up; ++k) {
      EXPECT_TRUE(choice.spread_next()) << round << " " << k;
      choice.record(true, 0.010);
    }
    EXPECT_FALSE(choice.spread_next()) << round;  // the first frame alone
    choice.record(false, 0.001);
    EXPECT_FALSE(choice.spread_next()) << round;  // alone was ten times faster
    choice.reset();
  }
}

TEST_F(CaseCloud, AtTheRunsAnglesDiffersFromTheExactPictureInFewPixels) {
  explore::RenderSettings settings;
  settings.steps = steps_;
  explore::Projector projector(2);
  for (const int k : {0, 5, 13}) {
    const ViewAngles a{15.0 * k, 0, 1};
    const auto exact = explore::render_view(table_, render::start_point("S"), a, 640, 400, settings);
    ASSERT_TRUE(exact);
    Picture fast;
    projector.render(*cloud_, a, 640, 400, fast);
    long lit = 0, differ = 0;
    for (std::size_t i = 0; i < fast.pixels.size(); ++i) {
      lit += exact->pixels[i] != 0;
      differ += exact->pixels[i] != fast.pixels[i];
    }
    EXPECT_GT(lit, 10000) << k;
    EXPECT_LT(differ, lit / 200) << "picture " << k << ": " << differ << " of " << lit;
  }
}

TEST_F(CaseCloud, ColoursFollowTheIndexes) {
  std::array<std::uint32_t, 16> colours;
  for (int i = 0; i < 16; ++i) colours[i] = 0xFF000000u + 0x010101u * i;
  Picture p;
  std::vector<std::uint32_t> argb;
  explore::Projector(3).render(*cloud_, {40, 10, 1}, 300, 200, p, &colours, &argb);
  ASSERT_EQ(argb.size(), p.pixels.size());
  for (std::size_t i = 0; i < argb.size(); ++i) ASSERT_EQ(argb[i], colours[p.pixels[i]]) << i;
}

}  // namespace

// Poincare sections: the plane's text, crossings of a circle whose crossing point is
// known, and crossings of a chaotic flow on the plane, in one direction, and where a
// ten times finer integration puts them.
#include "analysis/section.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "analysis/csv.h"
#include "flow/case_catalogue.h"

namespace {

TEST(Section, ParsesPlanes) {
  static const struct {
    const char* text;
    int axis;  // -1: refused
    double value;
  } rows[] = {{"z=0", 2, 0},     {"x=-1.5", 0, -1.5}, {"y = 2", 1, 2}, {"z=1e-3", 2, 1e-3},
              {"w=0", -1, 0},    {"z", -1, 0},        {"z=", -1, 0},   {"z=1x", -1, 0},
              {"z=nan", -1, 0},  {"=1", -1, 0},       {"xy=1", -1, 0},
              // Named as the shortest text that reads back as the same plane.
              {"y=0.123456789", 1, 0.123456789}, {"x=-1e-300", 0, -1e-300}};
  for (const auto& r : rows) {
    const auto p = analysis::parse_plane(r.text);
    if (r.axis < 0) {
      EXPECT_FALSE(p.has_value()) << r.text;
      continue;
    }
    ASSERT_TRUE(p.has_value()) << r.text;
    EXPECT_EQ(p->axis, r.axis) << r.text;
    EXPECT_EQ(p->value, r.value) << r.text;
    EXPECT_EQ(analysis::parse_plane(analysis::plane_name(*p))->value, r.value) << r.text;
  }
}

// dx = y, dy = -x, dz = -z from (0, 5, 0): the circle of radius 5 crosses y = 0 upwards
// (dy/dt = -x > 0) only at x = -5.
TEST(Section, CrossingsOfACircleAreWhereTheCircleMeetsThePlane) {
  flow::CoefficientTable a{};
  a[6] = 1;
  a[12] = -1;
  a[29] = -1;
  analysis::SectionSettings s;
  s.plane = {1, 0};
  s.transient = 1;
  s.time = 200;
  const auto section = analysis::poincare_section(a, {0, 5, 0}, s);
  EXPECT_FALSE(section.unbounded);
  EXPECT_NEAR(static_cast<double>(section.points.size()), 200 / (2 * M_PI), 1.0);
  for (const auto& p : section.points) {
    EXPECT_NEAR(p[0], -5, 1e-7);  // a chord between the steps would be off by ~1e-4
    EXPECT_EQ(p[1], 0.0);
  }
  s.increasing = false;
  for (const auto& p : analysis::poincare_section(a, {0, 5, 0}, s).points) EXPECT_NEAR(p[0], 5, 1e-7);
}

TEST(Section, ChaoticCrossingsLieOnThePlaneInOneDirection) {
  flow::CoefficientTable b{};
  flow::decode_case_code(flow::catalogue_code("B"), b);
  analysis::SectionSettings s;
  s.plane = {2, 0};
  s.transient = 0;
  s.time = 400;
  const flow::Point start{0.05L, 0.05L, 0.05L};
  const auto coarse = analysis::poincare_section(b, start, s);
  auto fine_settings = s;
  fine_settings.step = 0.002;
  const auto fine = analysis::poincare_section(b, start, fine_settings);
  // Chaos separates the two integrations in the end; the first crossings must agree.
  ASSERT_GE(coarse.points.size(), 20u);
  ASSERT_GE(fine.points.size(), 4u);
  const analysis::Field field(b);
  for (std::size_t i = 0; i < coarse.points.size(); ++i) {
    const auto& p = coarse.points[i];
    EXPECT_EQ(p[2], 0.0) << i;
    EXPECT_GT(field(p)[2], 0) << "crossing " << i << " goes downwards";
    if (i < 4) {
      for (int k = 0; k < 2; ++k) EXPECT_NEAR(p[k], fine.points[i][k], 1e-5) << "crossing " << i;
    }
  }
  const std::string csv = analysis::section_csv(coarse);
  EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), coarse.points.size() + 1);
  // The longer section of the attractor stops at its limit of points.
  s.time = 20000;
  s.max_points = 100;
  EXPECT_EQ(analysis::poincare_section(b, start, s).points.size(), 100u);
}

TEST(Section, RefusesUnusableSettings) {
  analysis::SectionSettings good;
  EXPECT_FALSE(analysis::check_section_settings(good).has_value());
  auto axis = good;
  axis.plane.axis = 3;
  auto step = good;
  step.step = -1;
  auto time = good;
  time.time = std::nan("");
  for (const auto* s : {&axis, &step, &time}) EXPECT_TRUE(analysis::check_section_settings(*s).has_value());
}

}  // namespace

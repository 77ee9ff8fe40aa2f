// Sweeps: the coefficient names, the values of a range, a sweep through a built-in
// case's own coefficient, and the orbit diagram of a flow whose maxima are known.
#include "analysis/sweep.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "analysis/csv.h"
#include "analysis/spectrum.h"
#include "flow/case_catalogue.h"

namespace {

TEST(Sweep, ParsesCoefficients) {
  static const struct {
    const char* equation;
    const char* term;
    int index;  // -1: refused
  } rows[] = {
      {"dx", "1", 1},    {"dx", "x", 2},    {"dx", "x^2", 3}, {"dx", "xx", 3},  {"dx", "xy", 4},
      {"dx", "y*x", 4},  {"dx", "xz", 5},   {"dy", "y", 16},  {"dy", "y^2", 17}, {"dx", "yz", 8},
      {"dy", "y*z", 18}, {"dz", "zy", 28},  {"dz", "z", 29},  {"dz", "z^2", 30}, {"dw", "x", -1},
      {"dx", "w", -1},   {"dx", "", -1},    {"dx", "xyz", -1}, {"dx", "x^3", -1}, {"dx", "x*", -1},
      {"dx", "*x", -1},  {"dx", "2", -1},   {"DX", "x", -1},  {"dx", "xy^2", -1},
  };
  for (const auto& r : rows) {
    const auto c = analysis::parse_coefficient(r.equation, r.term);
    const std::string label = std::string(r.equation) + ":" + r.term;
    if (r.index < 0) {
      EXPECT_FALSE(c.has_value()) << label;
      continue;
    }
    ASSERT_TRUE(c.has_value()) << label;
    EXPECT_EQ(static_cast<int>(c->index()), r.index) << label;
    // The name reads back as the same coefficient.
    const std::string name = analysis::coefficient_name(*c);
    const auto colon = name.find(':');
    const auto back = analysis::parse_coefficient(name.substr(0, colon), name.substr(colon + 1));
    ASSERT_TRUE(back.has_value()) << name;
    EXPECT_EQ(back->index(), c->index()) << name;
  }
}

TEST(Sweep, ValuesSpanTheRangeAndHitDecimalSteps) {
  analysis::SweepSettings s;
  s.low = 0.5;
  s.high = 1.5;
  s.count = 11;
  EXPECT_EQ(analysis::sweep_value(s, 0), 0.5);
  EXPECT_EQ(analysis::sweep_value(s, 5), 1.0);
  EXPECT_EQ(analysis::sweep_value(s, 10), 1.5);
  s.count = 1;
  EXPECT_EQ(analysis::sweep_value(s, 0), 0.5);
  s.low = 2;
  s.high = -2;
  s.count = 5;
  EXPECT_EQ(analysis::sweep_value(s, 1), 1.0);
}

TEST(Sweep, RefusesUnusableSettings) {
  analysis::SweepSettings good;
  EXPECT_FALSE(analysis::check_sweep_settings(good).has_value());
  auto zero = good;
  zero.count = 0;
  auto nan = good;
  nan.high = std::nan("");
  auto coordinate = good;
  coordinate.orbit_coordinate = 3;
  auto step = good;
  step.orbit_step = 0;
  auto lyapunov = good;
  lyapunov.lyapunov.batches = 1;
  // Finite ends whose values are not: HI - LO beyond a double, or (HI - LO) * i.
  auto wide = good;
  wide.low = 1e308;
  wide.high = -1e308;
  wide.count = 3;
  auto product = good;
  product.low = 0;
  product.high = 1.7e308;
  product.count = 100000;
  for (const auto* s : {&zero, &nan, &coordinate, &step, &lyapunov, &wide, &product}) {
    EXPECT_TRUE(analysis::check_sweep_settings(*s).has_value());
  }
  auto far = good;  // far, but every value a finite double
  far.low = -1e300;
  far.high = 1e300;
  far.count = 3;
  EXPECT_FALSE(analysis::check_sweep_settings(far).has_value());
  EXPECT_EQ(analysis::sweep_value(far, 1), 0.0);
}

// A sweep of case B's coefficient of y*z in dx/dt (1.0 in the case) passes through the
// case itself: that value's spectrum is the case's, number for number.
TEST(Sweep, PassesThroughTheBuiltInCase) {
  flow::CoefficientTable b{};
  flow::decode_case_code(flow::catalogue_code("B"), b);
  analysis::SweepSettings s;
  s.coefficient = *analysis::parse_coefficient("dx", "yz");
  ASSERT_EQ(b[s.coefficient.index()], 1.0L);
  s.low = 0.5;
  s.high = 1.5;
  s.count = 11;
  s.lyapunov.time = 2000;
  s.lyapunov.transient = 200;
  s.orbit_time = 300;
  const flow::Point start{0.05L, 0.05L, 0.05L};
  std::vector<double> reports;
  const auto points = analysis::sweep(b, start, s, 3, [&](double f) { reports.push_back(f); });
  ASSERT_EQ(points.size(), 11u);
  const auto own = analysis::lyapunov_spectrum(b, start, s.lyapunov);
  EXPECT_EQ(points[5].value, 1.0);
  EXPECT_EQ(points[5].spectrum.exponents, own.exponents);
  EXPECT_EQ(points[5].spectrum.verdict, flow::Verdict::chaotic);
  // The other values are other flows.
  EXPECT_NE(points[4].spectrum.exponents[0], own.exponents[0]);
  EXPECT_EQ(points[5].maxima, analysis::orbit_maxima(b, start, s).maxima);
  EXPECT_GT(points[5].maxima.size(), 20u);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 1.0);
  // CSV: a header and a line per value, a line per maximum.
  const std::string csv = analysis::sweep_csv(points);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 12);
  EXPECT_EQ(csv.rfind("value,exponent1,", 0), 0u);
  {
    // Each line's numbers read back as the values they stand for.
    std::istringstream lines(csv.substr(csv.find('\n') + 1));
    std::string line;
    for (const auto& p : points) {
      ASSERT_TRUE(std::getline(lines, line));
      EXPECT_EQ(std::strtod(line.c_str(), nullptr), p.value) << line;
      const std::string second = line.substr(line.find(',') + 1);
      EXPECT_EQ(std::strtod(second.c_str(), nullptr), static_cast<double>(p.spectrum.exponents[0])) << line;
    }
  }
  std::size_t maxima = 0;
  for (const auto& p : points) maxima += p.maxima.size();
  const std::string orbit = analysis::orbit_csv(points);
  EXPECT_EQ(static_cast<std::size_t>(std::count(orbit.begin(), orbit.end(), '\n')), maxima + 1);
}

// dx = y, dy = -x, dz = -z from (0, 5, 0): a circle of radius 5, so every maximum of x
// is 5. The parabola through the steps finds it far closer than the largest sample
// (off by about 5 * (0.01)^2 / 2 at step 0.02).
TEST(Sweep, OrbitMaximaOfACircle) {
  flow::CoefficientTable a{};
  a[6] = 1;
  a[12] = -1;
  a[29] = -1;
  analysis::SweepSettings s;
  s.orbit_coordinate = 0;
  s.orbit_transient = 10;
  s.orbit_time = 100;
  const auto orbit = analysis::orbit_maxima(a, {0, 5, 0}, s);
  EXPECT_FALSE(orbit.unbounded);
  // One maximum per period 2 pi.
  EXPECT_NEAR(static_cast<double>(orbit.maxima.size()), 100 / (2 * M_PI), 1.0);
  for (double m : orbit.maxima) EXPECT_NEAR(m, 5, 1e-6);
  // A flow at rest has no maxima; one that leaves every bound is marked.
  flow::CoefficientTable rest{};
  rest[2] = -1;
  rest[16] = -1;
  rest[30] = -1;
  rest[29] = -1;
  EXPECT_TRUE(analysis::orbit_maxima(rest, {1, 1, 1}, s).maxima.empty());
  flow::CoefficientTable blowup{};
  blowup[3] = 1;
  const auto gone = analysis::orbit_maxima(blowup, {1, 0, 0}, s);
  EXPECT_TRUE(gone.unbounded);
  EXPECT_TRUE(gone.maxima.empty());
}

// Values of one's own are swept in their order, each with the spectrum of its flow.
TEST(Sweep, ValuesOfOnesOwn) {
  flow::CoefficientTable b{};
  flow::decode_case_code(flow::catalogue_code("B"), b);
  analysis::SweepSettings s;
  s.coefficient = *analysis::parse_coefficient("dx", "yz");
  s.values = {1.0, 0.75};
  s.lyapunov.time = 2000;
  s.lyapunov.transient = 100;
  ASSERT_FALSE(analysis::check_sweep_settings(s));
  const auto points = analysis::sweep(b, {0.05L, 0.05L, 0.05L}, s, 2);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].value, 1.0);
  EXPECT_EQ(points[1].value, 0.75);
  flow::CoefficientTable other = b;
  other[8] = 0.75;
  EXPECT_EQ(points[1].spectrum.exponents, analysis::lyapunov_spectrum(other, {0.05L, 0.05L, 0.05L}, s.lyapunov).exponents);
  EXPECT_EQ(points[0].spectrum.exponents, analysis::lyapunov_spectrum(b, {0.05L, 0.05L, 0.05L}, s.lyapunov).exponents);
  s.values = {1.0, std::nan("")};
  EXPECT_EQ(analysis::check_sweep_settings(s), "the values of a sweep must be finite");
}

// A progress that throws stops the whole sweep: no value starts after it, the running
// ones end at their next report, and the exception reaches the caller long before the
// sweep's own end (400 values of 10^7 steps each, minutes of work).
TEST(Sweep, AThrowingProgressStopsIt) {
  flow::CoefficientTable b{};
  flow::decode_case_code(flow::catalogue_code("B"), b);
  analysis::SweepSettings s;
  s.coefficient = *analysis::parse_coefficient("dx", "yz");
  struct Enough {};
  int reports = 0;
  EXPECT_THROW(analysis::sweep(b, {0.05L, 0.05L, 0.05L}, s, 2,
                               [&reports](double) {
                                 if (++reports == 3) throw Enough{};
                               }),
               Enough);
  EXPECT_EQ(reports, 3);
}

}  // namespace

// Parameter planes: a map's points against the spectrum of each point computed on its
// own, its verdicts against an independent integration, and its rows against the same
// rows computed apart (the property that makes a resumed or spread map the same).
#include "analysis/lyapunov_map.h"

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "analysis/spectrum.h"
#include "analysis/sweep.h"
#include "flow/case_catalogue.h"

namespace {

flow::CoefficientTable case_table(const char* letter) {
  flow::CoefficientTable t{};
  flow::decode_case_code(flow::catalogue_code(letter), t);
  return t;
}

// Case B (dx = yz, dy = x - y, dz = 1 - xy) over the coefficient of yz in dx and of y in
// dy: chaos, periodic windows, rest points and escapes all occur in this small plane.
analysis::MapSettings small_map() {
  analysis::MapSettings s;
  s.x = {*analysis::parse_coefficient("dx", "yz"), 0.2, 1.6, 8};
  s.y = {*analysis::parse_coefficient("dy", "y"), -1.6, -0.2, 6};
  s.lyapunov.time = 400;
  s.lyapunov.transient = 100;
  return s;
}

const std::array<double, 3> start{0.05, 0.05, 0.05};

// An independent largest exponent: scalar RK4 of the point and one tangent vector, the
// field written out term by term, renormalised every 0.1, in long double. It shares no
// code with the map.
struct Independent {
  bool unbounded = false;
  double exponent = 0;
};
Independent independent_exponent(const flow::CoefficientTable& c, std::array<double, 3> from, double transient,
                                 double time) {
  using R = long double;
  auto field = [&](const R* s, R* d) {
    const R x = s[0], y = s[1], z = s[2];
    for (int e = 0; e < 3; ++e) {
      const long double* k = c.data() + 10 * e;
      d[e] = k[1] + k[2] * x + k[3] * x * x + k[4] * x * y + k[5] * x * z + k[6] * y + k[7] * y * y +
             k[8] * y * z + k[9] * z + k[10] * z * z;
      const R jx = k[2] + 2 * k[3] * x + k[4] * y + k[5] * z;
      const R jy = k[6] + k[4] * x + 2 * k[7] * y + k[8] * z;
      const R jz = k[9] + k[5] * x + k[8] * y + 2 * k[10] * z;
      d[3 + e] = jx * s[3] + jy * s[4] + jz * s[5];
    }
  };
  R s[6] = {from[0], from[1], from[2], 1, 0, 0};
  const R h = 0.01L;
  const long steps = std::lround((transient + time) / 0.01), averaged_from = std::lround(transient / 0.01);
  R sum = 0;
  Independent out;
  for (long i = 1; i <= steps; ++i) {
    R k1[6], k2[6], k3[6], k4[6], t[6];
    field(s, k1);
    for (int q = 0; q < 6; ++q) t[q] = s[q] + k1[q] * h / 2;
    field(t, k2);
    for (int q = 0; q < 6; ++q) t[q] = s[q] + k2[q] * h / 2;
    field(t, k3);
    for (int q = 0; q < 6; ++q) t[q] = s[q] + k3[q] * h;
    field(t, k4);
    for (int q = 0; q < 6; ++q) s[q] += (k1[q] + 2 * k2[q] + 2 * k3[q] + k4[q]) * h / 6;
    if (!(std::fabs(s[0]) < 1e8L && std::fabs(s[1]) < 1e8L && std::fabs(s[2]) < 1e8L)) {
      out.unbounded = true;
      return out;
    }
    if (i % 10 == 0) {
      const R n = std::sqrt(s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
      if (i > averaged_from) sum += std::log(n);
      for (int q = 3; q < 6; ++q) s[q] /= n;
    }
  }
  out.exponent = static_cast<double>(sum / time);
  return out;
}

// A plane of rest points and escapes: a damping z in dz against the coefficient of y in dy
// from -1 to 1.
analysis::MapSettings rest_and_escape_map() {
  analysis::MapSettings s = small_map();
  s.x = {*analysis::parse_coefficient("dz", "z"), -3, 0, 5};
  s.y = {*analysis::parse_coefficient("dy", "y"), -1, 1, 5};
  return s;
}

TEST(LyapunovMap, PointsEqualTheSpectrumOfEachPointFromItsStart) {
  const flow::CoefficientTable b = case_table("B");
  int compared = 0, continued = 0;
  int kinds[static_cast<int>(flow::Verdict::doubtful) + 1] = {};
  for (const analysis::MapSettings& s : {small_map(), rest_and_escape_map()}) {
    const auto map = analysis::lyapunov_map(b, start, s);
    ASSERT_EQ(map.size(), static_cast<std::size_t>(s.x.count * s.y.count));
    for (int j = 0; j < s.y.count; ++j) {
      for (int i = 0; i < s.x.count; ++i) {
        const analysis::MapPoint& p = map[static_cast<std::size_t>(j * s.x.count + i)];
        const flow::CoefficientTable t = analysis::map_table(b, s, i, j);
        const flow::LyapunovResult r =
            analysis::lyapunov_spectrum(t, {p.start[0], p.start[1], p.start[2]}, s.lyapunov);
        const std::string where = "point " + std::to_string(i) + ", " + std::to_string(j) + " of " +
                                  analysis::coefficient_name(s.x.coefficient);
        ++kinds[static_cast<int>(p.verdict)];
        EXPECT_EQ(p.verdict == flow::Verdict::unbounded, r.verdict == flow::Verdict::unbounded) << where;
        EXPECT_EQ(p.end[0], static_cast<double>(r.final_point.x)) << where;
        EXPECT_EQ(p.end[2], static_cast<double>(r.final_point.z)) << where;
        if (r.verdict == flow::Verdict::unbounded) continue;
        // The map's exponent is the spectrum's of the first tangent vector, bit for bit: the
        // largest, which the spectrum sorts first at every chaotic point; where exponents
        // are equal within their errors (rest at a focus, a motion whose exponents are all
        // near zero) a finite window may sort it elsewhere.
        int k = 0;
        while (k < 3 && static_cast<double>(r.exponents[static_cast<std::size_t>(k)]) != p.exponent) ++k;
        ASSERT_LT(k, 3) << where << ": " << p.exponent << " is none of the spectrum's exponents";
        EXPECT_EQ(p.standard_error, static_cast<double>(r.standard_errors[static_cast<std::size_t>(k)])) << where;
        if (p.verdict == flow::Verdict::chaotic) {
          EXPECT_EQ(k, 0) << where;
        }
        ++compared;
        // The start: the map's own, or the end of the point before in the row.
        if (i > 0 && p.start != start) {
          EXPECT_EQ(p.start, map[static_cast<std::size_t>(j * s.x.count + i - 1)].end) << where;
          ++continued;
        }
      }
    }
  }
  EXPECT_GT(compared, 30);
  EXPECT_GT(continued, 10);
  // The table covers every verdict a map gives.
  for (const flow::Verdict v : {flow::Verdict::chaotic, flow::Verdict::periodic, flow::Verdict::equilibrium,
                                flow::Verdict::unbounded, flow::Verdict::doubtful}) {
    EXPECT_GT(kinds[static_cast<int>(v)], 0) << flow::verdict_name(v);
  }
}

TEST(LyapunovMap, RowsDoNotDependOnTheRowsBesideThemOrTheThreads) {
  const flow::CoefficientTable b = case_table("B");
  const analysis::MapSettings s = small_map();
  const auto whole = analysis::lyapunov_map(b, start, s, 3);
  for (const std::vector<int>& rows : {std::vector<int>{5}, std::vector<int>{4, 0, 2}, std::vector<int>{1, 3, 5, 2, 0}}) {
    const auto part = analysis::map_rows(b, start, s, rows, 1);
    ASSERT_EQ(part.size(), rows.size() * 8);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(part[k * 8 + static_cast<std::size_t>(i)], whole[static_cast<std::size_t>(rows[k] * 8 + i)])
            << "row " << rows[k] << " point " << i;
      }
    }
  }
}

TEST(LyapunovMap, VerdictsAgreeWithAnIndependentIntegration) {
  // Points of case B's neighbourhood whose kind the independent exponent settles beyond
  // doubt (clearly positive, clearly negative, near zero, unbounded); the second axis is
  // the coefficient of y in dy or, for rest points, a damping term z in dz.
  const flow::CoefficientTable b = case_table("B");
  static const struct {
    double yz;
    const char* second;  // term of dy or dz
    double value;
  } points[] = {{1.0, "dy:y", -1.0},  {1.0, "dy:y", -0.3}, {1.0, "dy:y", -2.5}, {1.0, "dy:y", 0.5},
                {0.55, "dy:y", -1.0}, {1.4, "dy:y", -0.8}, {0.2, "dy:y", -1.5}, {1.0, "dz:z", -1.0},
                {1.0, "dz:z", -3.0}};
  int kinds[4] = {};
  for (const auto& q : points) {
    analysis::MapSettings s;
    const std::string second = q.second;
    s.x = {*analysis::parse_coefficient("dx", "yz"), q.yz, q.yz, 1};
    s.y = {*analysis::parse_coefficient(second.substr(0, 2), second.substr(3)), q.value, q.value, 1};
    s.lyapunov.time = 2000;
    s.lyapunov.transient = 200;
    const analysis::MapPoint p = analysis::lyapunov_map(b, start, s)[0];
    const Independent ref = independent_exponent(analysis::map_table(b, s, 0, 0), start, 200, 2000);
    const std::string where = "yz " + std::to_string(q.yz) + " " + second + " " + std::to_string(q.value) +
                              ": map " + flow::verdict_name(p.verdict) + " " + std::to_string(p.exponent) +
                              ", independent " + std::to_string(ref.exponent);
    if (ref.unbounded) {
      EXPECT_EQ(p.verdict, flow::Verdict::unbounded) << where;
      ++kinds[0];
    } else if (ref.exponent > 0.02) {
      EXPECT_EQ(p.verdict, flow::Verdict::chaotic) << where;
      EXPECT_NEAR(p.exponent, ref.exponent, 0.1 * ref.exponent + 0.01) << where;
      ++kinds[1];
    } else if (ref.exponent < -0.02) {
      EXPECT_EQ(p.verdict, flow::Verdict::equilibrium) << where;
      ++kinds[2];
    } else {
      EXPECT_EQ(p.verdict, flow::Verdict::periodic) << where;
      EXPECT_NEAR(p.exponent, ref.exponent, 0.005) << where;
      ++kinds[3];
    }
  }
  // The table covers every kind.
  for (int k = 0; k < 4; ++k) EXPECT_GT(kinds[k], 0) << "kind " << k;
}

TEST(LyapunovMap, PointBytesReadBackAndRefuseOthers) {
  analysis::MapPoint p;
  p.exponent = 0.123;
  p.standard_error = 1e-3;
  p.verdict = flow::Verdict::doubtful;
  p.start = {1, -2, 3};
  p.end = {-0.5, 1e300, -1e-300};
  const std::string bytes = analysis::map_point_bytes(p);
  ASSERT_EQ(bytes.size(), analysis::map_point_size);
  EXPECT_EQ(analysis::map_point_from_bytes(bytes), p);
  EXPECT_FALSE(analysis::map_point_from_bytes(bytes.substr(1)));
  std::string bad = bytes;
  const double verdict = 99;
  std::memcpy(bad.data() + 16, &verdict, 8);
  EXPECT_FALSE(analysis::map_point_from_bytes(bad));
}

TEST(LyapunovMap, RefusesSettingsItCannotUse) {
  analysis::MapSettings s = small_map();
  EXPECT_FALSE(analysis::check_map_settings(s));
  analysis::MapSettings same = s;
  same.y.coefficient = same.x.coefficient;
  EXPECT_TRUE(analysis::check_map_settings(same));
  analysis::MapSettings empty = s;
  empty.x.count = 0;
  EXPECT_TRUE(analysis::check_map_settings(empty));
  analysis::MapSettings huge = s;
  huge.y.low = -1e308;
  huge.y.high = 1e308;
  EXPECT_TRUE(analysis::check_map_settings(huge));
}

}  // namespace

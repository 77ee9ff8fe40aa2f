#include "flow/lyapunov.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "flow/case_catalogue.h"
#include "flow/coefficients.h"

namespace flow {
namespace {

// Table elements by equation and term, so a flow reads like its equations.
enum Equation { dx = 0, dy = 10, dz = 20 };
enum Term { one = 1, x = 2, xx = 3, xy = 4, xz = 5, y = 6, yy = 7, yz = 8, z = 9, zz = 10 };
struct Coefficient {
  Equation e;
  Term t;
  long double value;
};

CoefficientTable table(std::initializer_list<Coefficient> coefficients) {
  CoefficientTable a{};
  for (const auto& c : coefficients) a[static_cast<int>(c.e) + static_cast<int>(c.t)] = c.value;
  return a;
}

CoefficientTable catalogue_table(const char* letter) {
  CoefficientTable a{};
  decode_case_code(catalogue_code(letter), a);
  return a;
}

LyapunovSettings settings(long double time, long double transient, long double step) {
  LyapunovSettings s;
  s.time = time;
  s.transient = transient;
  s.step = step;
  return s;
}

// A linear flow is its own Jacobian everywhere, so its exponents are the real parts of
// the eigenvalues, whatever the trajectory. At the origin the point never moves.
struct LinearRow {
  const char* name;
  CoefficientTable a;
  Point start;
  std::array<long double, 3> exponents;
};
std::ostream& operator<<(std::ostream& os, const LinearRow& r) { return os << "row " << r.name; }

TEST(LyapunovSpectrum, LinearFlowsGiveTheRealPartsOfTheirEigenvalues) {
  const std::vector<LinearRow> rows = {
      {"diagonal, at rest at the origin", table({{dx, x, 0.5L}, {dy, y, -1}, {dz, z, -2}}),
       {0, 0, 0}, {0.5L, -1, -2}},
      {"diagonal, decaying onto the x = 0 plane", table({{dx, x, 0.5L}, {dy, y, -1}, {dz, z, -2}}),
       {0, 1, 1}, {0.5L, -1, -2}},
      // A growing spiral: every vector of the x-y plane grows as exp(0.2 t) while it turns,
      // so the first two vectors share the exponent and Gram-Schmidt must keep them apart.
      {"spiral", table({{dx, x, 0.2L}, {dx, y, -1}, {dy, x, 1}, {dy, y, 0.2L}, {dz, z, -1}}),
       {0, 0, 0}, {0.2L, 0.2L, -1}},
  };
  for (const auto& row : rows) {
    const LyapunovResult r = lyapunov_spectrum(row.a, row.start, settings(100, 10, 0.01L));
    ASSERT_NE(r.verdict, Verdict::unbounded) << row;
    for (int i = 0; i < 3; ++i) {
      // RK4's error in one step's growth factor is (lambda h)^5 / 120: below 1e-8 here.
      EXPECT_NEAR(r.exponents[i], row.exponents[i], 1e-8) << row << ", exponent " << i;
      EXPECT_LT(r.standard_errors[i], 1e-8) << row << ", exponent " << i;
    }
    const long double trace = row.exponents[0] + row.exponents[1] + row.exponents[2];
    EXPECT_NEAR(r.sum, trace, 1e-8) << row;
    EXPECT_NEAR(r.mean_divergence, trace, 1e-15) << row;
  }
}

TEST(LyapunovSpectrum, DiagonalLinearFlowAtRestIsAnEquilibriumOfDimensionOneAndAHalf) {
  const auto r = lyapunov_spectrum(table({{dx, x, 0.5L}, {dy, y, -1}, {dz, z, -2}}), {0, 0, 0},
                                   settings(100, 10, 0.01L));
  EXPECT_EQ(r.verdict, Verdict::equilibrium);
  EXPECT_NEAR(r.kaplan_yorke, 1.5L, 1e-8);  // 1 + 0.5 / |-1|
  EXPECT_EQ(r.steps, 11000);
}

// Flows whose divergence (the trace of the Jacobian) is the same everywhere: the sum of the
// exponents is then known exactly, and so is the mean divergence.
struct ConstantDivergenceRow {
  const char* letter;
  long double divergence;
};
std::ostream& operator<<(std::ostream& os, const ConstantDivergenceRow& r) {
  return os << "case " << r.letter;
}

TEST(LyapunovSpectrum, ConstantDivergenceCasesSumToTheirDivergence) {
  // Read off the equations: the coefficient of x in dx, y in dy and z in dz, when no
  // other term of the trace depends on the point.
  const std::vector<ConstantDivergenceRow> rows = {
      {"B", -1}, {"C", -1}, {"E", -1},   {"F", -0.5L}, {"G", -0.6L}, {"H", -0.5L}, {"I", -1},
      {"J", -2}, {"L", -1}, {"M", -1},   {"N", -2},    {"Q", -0.5L}, {"R", -1},    {"S", -1},
  };
  for (const auto& row : rows) {
    const auto a = catalogue_table(row.letter);
    const auto r = lyapunov_spectrum(a, Point{0.05L, 0.05L, 0.05L}, settings(100, 20, 0.02L));
    ASSERT_NE(r.verdict, Verdict::unbounded) << row;
    // Decoded coefficients such as 0.4 are not exact, and the integral is a sum of 5000
    // steps, hence not 0 here; but far below what the integration of the vectors gives.
    EXPECT_NEAR(r.mean_divergence, row.divergence, 1e-13) << row;
    EXPECT_NEAR(r.sum, row.divergence, 1e-5) << row;
    EXPECT_EQ(r.sum, r.exponents[0] + r.exponents[1] + r.exponents[2]) << row;
  }
}

TEST(LyapunovSpectrum, SumFollowsTheMeanDivergenceWhereItVaries) {
  // Divergence z (A), x (D), y - 0.7 (K), x (O), 2y (P): it depends on where the
  // trajectory goes, and only the integration of the vectors ties the two together.
  for (const char* letter : {"A", "D", "K", "O", "P"}) {
    const Point start = letter == std::string("A") ? Point{0, 5, 0} : Point{0.05L, 0.05L, 0.05L};
    const auto r = lyapunov_spectrum(catalogue_table(letter), start, settings(200, 20, 0.02L));
    ASSERT_NE(r.verdict, Verdict::unbounded) << "case " << letter;
    EXPECT_NEAR(r.sum, r.mean_divergence, 2e-5) << "case " << letter;
  }
}

TEST(LyapunovSpectrum, ChaoticCaseHasAPositiveAZeroAndANegativeExponent) {
  const auto r = lyapunov_spectrum(catalogue_table("B"), Point{0.05L, 0.05L, 0.05L},
                                   settings(2000, 100, 0.02L));
  EXPECT_EQ(r.verdict, Verdict::chaotic);
  EXPECT_NEAR(r.exponents[0], 0.21L, 0.02L);
  EXPECT_NEAR(r.exponents[1], 0, 0.005L);  // along the flow
  EXPECT_NEAR(r.exponents[2], -1.21L, 0.02L);
  EXPECT_GT(r.standard_errors[0], 0);
  EXPECT_LT(r.standard_errors[0], 0.01L);
  EXPECT_NEAR(r.kaplan_yorke, 2 + r.exponents[0] / -r.exponents[2], 1e-3L);
}

TEST(LyapunovSpectrum, StableLimitCycleIsPeriodic) {
  // dx = xz - y, dy = x + yz, dz = 1 - x^2 - y^2 - z: in polar form r' = r z, angle' = 1,
  // z' = 1 - r^2 - z, so the circle r = 1, z = 0 is a cycle of period 2 pi, approached
  // as the focus of the (r, z) system with eigenvalues -0.5 +- 1.32i. Exponents: 0 along
  // the cycle, -0.5 twice across it.
  const auto a = table({{dx, xz, 1}, {dx, y, -1}, {dy, x, 1}, {dy, yz, 1}, {dz, one, 1},
                        {dz, xx, -1}, {dz, yy, -1}, {dz, z, -1}});
  const auto r = lyapunov_spectrum(a, Point{0.05L, 0.05L, 0.05L}, settings(2000, 100, 0.01L));
  EXPECT_EQ(r.verdict, Verdict::periodic);
  EXPECT_NEAR(r.exponents[0], 0, 1e-4);
  EXPECT_NEAR(r.exponents[1], -0.5L, 2e-3);
  EXPECT_NEAR(r.exponents[2], -0.5L, 2e-3);
  EXPECT_NEAR(r.mean_divergence, -1, 1e-6);  // 2z - 1 on the cycle
  EXPECT_NEAR(r.kaplan_yorke, 1, 1e-3);
  EXPECT_NEAR(std::hypot(r.final_point.x, r.final_point.y), 1, 1e-6);
}

// Exponents of zero do not make a torus of dimension 3: a field that vanishes is an
// equilibrium (dimension 0), and a drift goes off without coming back.
TEST(LyapunovSpectrum, AZeroFieldIsAnEquilibriumAndADriftIsNoPeriodicMotion) {
  struct Row {
    const char* name;
    CoefficientTable a;
    Verdict verdict;
  };
  const Row rows[] = {
      {"zero everywhere", table({}), Verdict::equilibrium},
      {"dx = 0.1", table({{dx, one, 0.1L}}), Verdict::drifting},
      {"dx = 0.1, dy = -0.3, dz = 1", table({{dx, one, 0.1L}, {dy, one, -0.3L}, {dz, one, 1}}),
       Verdict::drifting},
      {"a helix: dx = y, dy = -x, dz = 0.1", table({{dx, y, 1}, {dy, x, -1}, {dz, one, 0.1L}}),
       Verdict::drifting},
  };
  for (const Row& r : rows) {
    const auto result = lyapunov_spectrum(r.a, Point{0.05L, 0.05L, 0.05L}, settings(200, 10, 0.01L));
    EXPECT_EQ(verdict_name(result.verdict), std::string(verdict_name(r.verdict))) << r.name;
    EXPECT_EQ(result.kaplan_yorke, 0) << r.name;
  }
  // The same circle without the drift comes back: periodic, of dimension 1 at most.
  const auto circle = lyapunov_spectrum(table({{dx, y, 1}, {dy, x, -1}}), Point{0.05L, 0.05L, 0.05L},
                                        settings(200, 10, 0.01L));
  EXPECT_EQ(verdict_name(circle.verdict), std::string("periodic"));
}

// A bounded flow that is still spreading over its attractor, or filling its torus, comes
// back over what it covered: over short windows, where the second half reaches beyond the
// first, none of the cases is taken for a drift. (Over 10 time units some are still on
// their way out from the start, which no window of that length tells from a drift.)
TEST(LyapunovSpectrum, NoCaseDriftsOverAShortWindow) {
  for (const auto& entry : case_catalogue) {
    const Point start = entry.letter == std::string("A") ? Point{0, 5, 0} : Point{0.05L, 0.05L, 0.05L};
    for (long double time : {20.0L, 200.0L}) {
      LyapunovSettings s;
      s.time = time;
      s.transient = time / 2;
      const auto r = lyapunov_spectrum(catalogue_table(entry.letter), start, s);
      EXPECT_NE(r.verdict, Verdict::drifting) << "case " << entry.letter << ", time " << static_cast<double>(time);
    }
  }
}

TEST(LyapunovSpectrum, DampedFlowSettlesOnItsEquilibrium) {
  // dx = y, dy = -x - 0.5y, dz = -z + x^2: the origin attracts, with Jacobian eigenvalues
  // -0.25 +- 0.97i and -1 there.
  const auto a = table({{dx, y, 1}, {dy, x, -1}, {dy, y, -0.5L}, {dz, z, -1}, {dz, xx, 1}});
  const auto r = lyapunov_spectrum(a, Point{1, 0, 1}, settings(1000, 10, 0.01L));
  EXPECT_EQ(r.verdict, Verdict::equilibrium);
  EXPECT_NEAR(r.exponents[0], -0.25L, 1e-3);
  EXPECT_NEAR(r.exponents[1], -0.25L, 1e-3);
  EXPECT_NEAR(r.exponents[2], -1, 1e-3);
  EXPECT_EQ(r.kaplan_yorke, 0);
  EXPECT_LT(std::fabs(r.final_point.x) + std::fabs(r.final_point.y) + std::fabs(r.final_point.z),
            1e-50L);
}

struct EscapeRow {
  const char* name;
  CoefficientTable a;
  long double transient;
  long double escape_time;  // in closed form
};
std::ostream& operator<<(std::ostream& os, const EscapeRow& r) { return os << "row " << r.name; }

TEST(LyapunovSpectrum, DivergingFlowIsUnboundedWithItsEscapeTime) {
  const long double start = 0.05L;
  const long double bound = LyapunovSettings{}.bound;
  const std::vector<EscapeRow> rows = {
      // x' = x^2: x = 1 / (1/x0 - t), beyond the bound at 1/x0 - 1/bound.
      {"blow-up in the transient", table({{dx, xx, 1}, {dy, y, -1}, {dz, z, -1}}), 100,
       1 / start - 1 / bound},
      {"blow-up in the window", table({{dx, xx, 1}, {dy, y, -1}, {dz, z, -1}}), 5,
       1 / start - 1 / bound},
      // x' = x: x = x0 exp(t).
      {"exponential growth", table({{dx, x, 1}, {dy, y, -1}, {dz, z, -1}}), 5,
       std::log(bound / start)},
  };
  for (const auto& row : rows) {
    const auto r = lyapunov_spectrum(row.a, Point{start, start, start}, settings(100, row.transient, 0.01L));
    ASSERT_EQ(r.verdict, Verdict::unbounded) << row;
    EXPECT_NEAR(r.escape_time, row.escape_time, 0.02L) << row;
    EXPECT_EQ(r.escape_time, r.steps * 0.01L) << row;
    EXPECT_GT(std::fabs(r.final_point.x), bound) << row;
  }
}

TEST(LyapunovSpectrum, ProgressRisesToOne) {
  std::vector<double> seen;
  lyapunov_spectrum(catalogue_table("S"), Point{0.05L, 0.05L, 0.05L}, settings(3000, 0, 0.02L),
                    [&](double f) { seen.push_back(f); });
  ASSERT_GE(seen.size(), 2u);  // 150000 steps: two reports on the way and the last
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]) << "report " << i;
  EXPECT_GT(seen.front(), 0);
  EXPECT_EQ(seen.back(), 1);
}

TEST(LyapunovSpectrum, SameInputGivesTheSameNumbers) {
  const auto s = settings(200, 10, 0.02L);
  const auto r1 = lyapunov_spectrum(catalogue_table("C"), Point{0.05L, 0.05L, 0.05L}, s);
  const auto r2 = lyapunov_spectrum(catalogue_table("C"), Point{0.05L, 0.05L, 0.05L}, s);
  EXPECT_EQ(r1.exponents, r2.exponents);
  EXPECT_EQ(r1.mean_divergence, r2.mean_divergence);
}

TEST(FlowJacobian, MatchesCentralDifferencesOfTheField) {
  // Central differences are exact for a quadratic up to rounding, so every coefficient's
  // place in the Jacobian is checked.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> letter(0, 255);
  std::uniform_real_distribution<double> coordinate(-3, 3);
  for (int trial = 0; trial < 20; ++trial) {
    CoefficientTable a{};
    for (int i = 1; i <= 30; ++i) a[i] = coefficient_value(static_cast<unsigned char>(letter(random)));
    const Point p{coordinate(random), coordinate(random), coordinate(random)};
    const Jacobian j = flow_jacobian(a, p);
    const long double d = 1.0L / 1024;
    for (int v = 0; v < 3; ++v) {
      Point lo = p, hi = p;
      long double* lo_v = v == 0 ? &lo.x : v == 1 ? &lo.y : &lo.z;
      long double* hi_v = v == 0 ? &hi.x : v == 1 ? &hi.y : &hi.z;
      *lo_v -= d;
      *hi_v += d;
      const long double f_lo[3] = {flow_dx(a, lo.x, lo.y, lo.z), flow_dy(a, lo.x, lo.y, lo.z),
                                   flow_dz(a, lo.x, lo.y, lo.z)};
      const long double f_hi[3] = {flow_dx(a, hi.x, hi.y, hi.z), flow_dy(a, hi.x, hi.y, hi.z),
                                   flow_dz(a, hi.x, hi.y, hi.z)};
      for (int e = 0; e < 3; ++e) {
        EXPECT_NEAR(j[e][v], (f_hi[e] - f_lo[e]) / (2 * d), 1e-12)
            << "trial " << trial << ", equation " << e << ", variable " << v;
      }
    }
  }
}

struct DimensionRow {
  std::array<long double, 3> exponents;
  long double tolerance;
  long double dimension;
};
std::ostream& operator<<(std::ostream& os, const DimensionRow& r) {
  return os << "exponents " << static_cast<double>(r.exponents[0]) << ", "
            << static_cast<double>(r.exponents[1]) << ", " << static_cast<double>(r.exponents[2])
            << " tolerance " << static_cast<double>(r.tolerance);
}

TEST(KaplanYorkeDimension, FollowsThePartialSums) {
  const std::vector<DimensionRow> rows = {
      {{0.5L, -1, -2}, 0, 1.5L},
      {{0.2L, 0, -1}, 0, 2.2L},
      {{0.2L, 0, -0.1L}, 0, 3},            // volume grows: every partial sum positive
      {{-0.1L, -0.2L, -0.3L}, 0, 0},       // an attracting equilibrium
      {{0, -0.5L, -0.5L}, 1e-3L, 1},       // a limit cycle
      {{-1e-6L, -0.5L, -0.5L}, 1e-3L, 1},  // its zero exponent estimated a hair low
      {{-1e-6L, -0.5L, -0.5L}, 0, 0},
      {{0, 0, -1}, 1e-3L, 2},              // a torus
      {{0.01L, 0, -0.01001L}, 0, 2 + 0.01L / 0.01001L},
      {{0.01L, 0, -0.01001L}, 1e-3L, 3},   // a volume-preserving flow, within the tolerance
  };
  for (const auto& row : rows) {
    EXPECT_NEAR(kaplan_yorke_dimension(row.exponents, row.tolerance), row.dimension, 1e-15) << row;
  }
}

struct SettingsRow {
  const char* name;
  LyapunovSettings settings;
  bool valid;
};
std::ostream& operator<<(std::ostream& os, const SettingsRow& r) { return os << "row " << r.name; }

TEST(LyapunovSettings, BadSettingsAreRefused) {
  auto with = [](auto change) {
    LyapunovSettings s;
    change(s);
    return s;
  };
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const std::vector<SettingsRow> rows = {
      {"defaults", LyapunovSettings{}, true},
      {"no transient", with([](auto& s) { s.transient = 0; }), true},
      {"zero step", with([](auto& s) { s.step = 0; }), false},
      {"negative step", with([](auto& s) { s.step = -0.01L; }), false},
      {"NaN step", with([=](auto& s) { s.step = nan; }), false},
      {"zero time", with([](auto& s) { s.time = 0; }), false},
      {"infinite time", with([=](auto& s) { s.time = inf; }), false},
      {"negative transient", with([](auto& s) { s.transient = -1; }), false},
      {"NaN transient", with([=](auto& s) { s.transient = nan; }), false},
      {"one batch", with([](auto& s) { s.batches = 1; }), false},
      {"fewer intervals than batches", with([](auto& s) { s.time = 1.9L; }), false},
      {"as many intervals as batches", with([](auto& s) { s.time = 2; }), true},
      {"too many steps", with([](auto& s) { s.step = 1e-6L; }), false},
      {"absurdly many steps", with([](auto& s) { s.step = 1e-4000L; }), false},
  };
  for (const auto& row : rows) EXPECT_EQ(!check_settings(row.settings), row.valid) << row;
}

// The covariance's principal extents, against orbits whose extents are known: points
// spread along axes of a rotated box (extents a / sqrt(3) for points uniform on
// [-a, a]), a tilted plane and a line (the thinnest extents zero to rounding).
TEST(PointSpread, GivesThePrincipalExtentsOfRotatedShapes) {
  // A rotation about (1, 1, 1) / sqrt(3) by 50 degrees, so no axis is a coordinate axis.
  const double c = std::cos(0.87266), s = std::sin(0.87266), t = 1 - c, k = 1 / std::sqrt(3.0);
  const double r[3][3] = {{t * k * k + c, t * k * k - s * k, t * k * k + s * k},
                          {t * k * k + s * k, t * k * k + c, t * k * k - s * k},
                          {t * k * k - s * k, t * k * k + s * k, t * k * k + c}};
  struct Row {
    const char* name;
    std::array<double, 3> half_widths;  // of the uniform points along each axis
  };
  const Row rows[] = {{"box", {3, 2, 0.5}}, {"plane", {3, 2, 0}}, {"line", {3, 0, 0}}};
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (const Row& row : rows) {
    PointSpread spread;
    for (int i = 0; i < 200000; ++i) {
      const double u[3] = {row.half_widths[0] * unit(random), row.half_widths[1] * unit(random),
                           row.half_widths[2] * unit(random)};
      // Far from the origin, where a covariance of raw sums would lose its digits.
      spread.take(Point{1e6L + r[0][0] * u[0] + r[0][1] * u[1] + r[0][2] * u[2],
                        -2e6L + r[1][0] * u[0] + r[1][1] * u[1] + r[1][2] * u[2],
                        5e5L + r[2][0] * u[0] + r[2][1] * u[1] + r[2][2] * u[2]});
    }
    const auto e = spread.extents();
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(e[i], row.half_widths[i] / std::sqrt(3.0), 0.01 * row.half_widths[0]) << row.name << " " << i;
    }
    if (row.half_widths[2] == 0) {
      EXPECT_LT(e[2] / e[0], 1e-6) << row.name;
    }
  }
  EXPECT_EQ(PointSpread{}.extents(), (std::array<double, 3>{0, 0, 0}));
}

// A result with the figures of a chaotic orbit, changed one way per row: each check
// decides its own row's verdict, and nothing but the checks' own limits does.
TEST(LyapunovChecks, EachCheckDecidesTheVerdictItIsFor) {
  LyapunovResult base;
  base.verdict = Verdict::chaotic;
  base.exponents = {0.2L, 0, -1.2L};
  base.standard_errors = {0.0004L, 0.0001L, 0.0004L};
  base.sum = -1;
  base.mean_divergence = -1;
  base.kaplan_yorke = 2.1667L;
  base.extents = {4, 2, 1};
  struct Row {
    const char* name;
    void (*change)(LyapunovResult&);
    Verdict verdict;
    const char* failed;  // the check that failed, or ""
  };
  const Row rows[] = {
      {"all pass", [](LyapunovResult&) {}, Verdict::chaotic, ""},
      {"sum misses the divergence", [](LyapunovResult& r) { r.sum = 470.9L; }, Verdict::doubtful, "sum"},
      // A large standard error widens nothing: the sum misses by 0.003 > 0.002.
      {"sum off with large errors",
       [](LyapunovResult& r) {
         r.sum = -1.003L;
         r.standard_errors = {0.5L, 0.5L, 0.5L};
       },
       Verdict::doubtful, "sum"},
      {"growing volume",
       [](LyapunovResult& r) {
         r.exponents = {0.4L, 0, -0.05L};
         r.sum = r.mean_divergence = 0.35L;
       },
       Verdict::doubtful, "divergence"},
      {"middle exponent not zero",
       [](LyapunovResult& r) {
         r.exponents = {0.2L, -0.1L, -1.1L};
         r.standard_errors = {0.05L, 0.05L, 0.05L};
       },
       Verdict::doubtful, "middle"},
      {"not finite", [](LyapunovResult& r) { r.exponents[2] = std::numeric_limits<long double>::quiet_NaN(); }, Verdict::doubtful, "finite"},
      {"on a plane", [](LyapunovResult& r) { r.extents = {4, 2, 1e-8}; }, Verdict::planar, "extents"},
      {"on a curve", [](LyapunovResult& r) { r.extents = {4, 1e-7, 1e-8}; }, Verdict::planar, "extents"},
      {"volume-preserving",
       [](LyapunovResult& r) {
         r.exponents = {0.014L, 0, -0.014L};
         r.sum = 0.0000005L;
         r.mean_divergence = 0.000001L;
       },
       Verdict::conservative, ""},
      // Periodic motion is held to the sum and the divergence, not to the chaotic ones.
      {"periodic on a plane",
       [](LyapunovResult& r) {
         r.verdict = Verdict::periodic;
         r.exponents = {0, -0.5L, -0.5L};
         r.extents = {1, 1, 0};
       },
       Verdict::periodic, ""},
      {"periodic with a wrong sum",
       [](LyapunovResult& r) {
         r.verdict = Verdict::periodic;
         r.exponents = {77.6L, 0, -1};
         r.sum = 76.6L;
       },
       Verdict::doubtful, "sum"},
  };
  for (const Row& row : rows) {
    LyapunovResult r = base;
    row.change(r);
    const LyapunovResult checked = with_checks(r);
    EXPECT_STREQ(verdict_name(checked.verdict), verdict_name(row.verdict)) << row.name;
    std::string failed;
    for (const Check& c : checked.checks.list) {
      if (!c.passed) failed = c.name;
    }
    EXPECT_EQ(failed, row.failed) << row.name;
    // A check that decided the verdict says why; a verdict of the exponents alone does not.
    const bool decided = *row.failed != '\0' || row.verdict == Verdict::conservative;
    EXPECT_EQ(checked.checks.reason.empty(), !decided) << row.name << ": " << checked.checks.reason;
    if (row.verdict == Verdict::conservative) {
      EXPECT_EQ(checked.kaplan_yorke, 3) << row.name;
    }
  }
  // The reason names the figures.
  LyapunovResult wrong = base;
  wrong.sum = 470.9L;
  wrong.mean_divergence = -0.9L;
  EXPECT_EQ(with_checks(wrong).checks.reason,
            "the exponents' sum 470.9 misses the mean divergence -0.9 (by 471.8 > 0.002)");
  LyapunovResult unbounded;
  unbounded.verdict = Verdict::unbounded;
  EXPECT_TRUE(with_checks(unbounded).checks.list.empty());
}

TEST(LyapunovChecks, TheStepCheckWantsTheSameLargestExponentAndKind) {
  auto result = [](Verdict v, long double l1) {
    LyapunovResult r;
    r.verdict = v;
    r.exponents = {l1, 0, -1};
    return r;
  };
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  struct Row {
    const char* name;
    LyapunovResult coarse, fine;
    bool passed;
    double limit;
  };
  const Row rows[] = {
      {"agree", result(Verdict::chaotic, 0.21L), result(Verdict::chaotic, 0.212L), true, 0.0212},
      {"absolute limit", result(Verdict::chaotic, 0.05L), result(Verdict::chaotic, 0.059L), true, 0.01},
      {"beyond the absolute limit", result(Verdict::chaotic, 0.05L), result(Verdict::chaotic, 0.061L), false, 0.01},
      {"relative limit", result(Verdict::chaotic, 0.5L), result(Verdict::chaotic, 0.46L), true, 0.05},
      {"chaotic at h only", result(Verdict::chaotic, 0.09L), result(Verdict::periodic, 0.0001L), false, 0.01},
      {"periodic at h only", result(Verdict::periodic, 0), result(Verdict::chaotic, 0.09L), false, 0.01},
      {"close but another kind", result(Verdict::periodic, 0.0009L), result(Verdict::chaotic, 0.003L), false, 0.01},
      // Periodic only for its large standard error: the figures agree.
      {"unresolved at h/2", result(Verdict::chaotic, 0.013L), result(Verdict::periodic, 0.011L), true, 0.01},
      {"unresolved but far", result(Verdict::chaotic, 0.03L), result(Verdict::periodic, 0.011L), false, 0.01},
      {"conservative is chaotic", result(Verdict::conservative, 0.014L), result(Verdict::chaotic, 0.016L), true, 0.01},
      {"doubtful never agrees", result(Verdict::doubtful, 0.2L), result(Verdict::doubtful, 0.2L), false, 0.02},
      {"not finite", result(Verdict::chaotic, 0.2L), result(Verdict::chaotic, nan), false, 0.02},
      {"planar: shape only", result(Verdict::planar, 0.505L), result(Verdict::planar, 0.4L), true, 0.0505},
  };
  for (const Row& row : rows) {
    const Check c = step_check(row.coarse, row.fine);
    EXPECT_EQ(c.name, "step") << row.name;
    EXPECT_EQ(c.passed, row.passed) << row.name;
    EXPECT_NEAR(c.limit, row.limit, 1e-9) << row.name;
  }
}

// A chaotic transient that ends on a periodic orbit inside the window: its first batches
// carry the transient's exponent, its last ones about 0. The closing figures give lambda1
// over the first and the last quarter of the batches, of the direction that ends largest
// (not of the first vector's place), and the settling check holds their fall to half the
// early figure, at least 0.01.
TEST(LyapunovChecks, TheSettlingCheckTellsAChaoticTransientThatEndsInTheWindow) {
  struct Row {
    const char* name;
    std::vector<double> lambda1;  // the batches' rates of the largest direction
    double early, late;
    bool passed;
    double limit;
  };
  const Row rows[] = {
      {"steady", {0.05, 0.052, 0.049, 0.051, 0.05, 0.048, 0.05, 0.051}, 0.051, 0.0505, true, 0.0255},
      {"settles halfway", {0.06, 0.06, 0.06, 0.06, 0.0, 0.0, 0.0, 0.0}, 0.06, 0.0, false, 0.03},
      {"weak and noisy", {0.02, 0.012, 0.016, 0.02, 0.01, 0.014, 0.008, 0.012}, 0.016, 0.01, true, 0.01},
      {"rises (a late start)", {0.0, 0.0, 0.03, 0.04, 0.04, 0.04, 0.04, 0.04}, 0.0, 0.04, true, 0.01},
      {"one batch a quarter", {0.3, 0.2, 0.1, 0.05}, 0.3, 0.05, false, 0.15},
  };
  for (const Row& row : rows) {
    // The largest direction in the second place, the others far below it.
    std::vector<std::array<double, 3>> batches;
    std::array<double, 3> totals{};
    for (double l : row.lambda1) {
      batches.push_back({-1.0, l, -0.001});
      for (int i = 0; i < 3; ++i) totals[i] += batches.back()[i];
    }
    LyapunovResult r;
    set_closing_figures(r, totals, batches, static_cast<double>(batches.size()), -1.0);
    EXPECT_NEAR(static_cast<double>(r.early_lambda1), row.early, 1e-12) << row.name;
    EXPECT_NEAR(static_cast<double>(r.late_lambda1), row.late, 1e-12) << row.name;
    const Check c = settling_check(r);
    EXPECT_EQ(c.name, "settling") << row.name;
    EXPECT_EQ(c.passed, row.passed) << row.name;
    EXPECT_NEAR(c.limit, row.limit, 1e-12) << row.name;
    if (!c.passed) {
      EXPECT_NE(failure_text(c, r).find("a transient that may settle"), std::string::npos) << row.name;
    }
  }
}

// The orbit continued at a quarter of the step must stay chaotic: lambda1 at least a
// quarter of the figure at h (and least_chaos), and no regular or shapeless verdict.
TEST(LyapunovChecks, ThePersistenceCheckWantsChaosToStayAtAFinerStep) {
  auto result = [](Verdict v, long double l1) {
    LyapunovResult r;
    r.verdict = v;
    r.exponents = {l1, 0, -1};
    return r;
  };
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  struct Row {
    const char* name;
    long double at_h;
    LyapunovResult continued;
    bool passed;
    double limit;
  };
  const Row rows[] = {
      {"stays", 0.2L, result(Verdict::chaotic, 0.19L), true, 0.05},
      {"noisy but chaotic", 0.034L, result(Verdict::periodic, 0.013L), true, 0.0085},
      {"falls onto a periodic orbit", 0.034L, result(Verdict::periodic, 0.0004L), false, 0.0085},
      {"weak chaos: least_chaos", 0.012L, result(Verdict::chaotic, 0.006L), true, 0.005},
      {"weak chaos falls", 0.012L, result(Verdict::periodic, 0.004L), false, 0.005},
      {"comes to rest", 0.2L, result(Verdict::equilibrium, 0.3L), false, 0.05},
      {"escapes", 0.2L, result(Verdict::unbounded, 0), false, 0.05},
      {"drifts", 0.2L, result(Verdict::drifting, 0.3L), false, 0.05},
      {"flattens", 0.2L, result(Verdict::planar, 0.3L), false, 0.05},
      {"not finite", 0.2L, result(Verdict::chaotic, nan), false, 0.05},
  };
  for (const Row& row : rows) {
    const Check c = persistence_check(result(Verdict::chaotic, row.at_h), row.continued);
    EXPECT_EQ(c.name, "persists") << row.name;
    EXPECT_EQ(failure_text(c, row.continued).find("does not persist at a finer step") != std::string::npos, !c.passed)
        << row.name;
    EXPECT_EQ(c.passed, row.passed) << row.name;
    EXPECT_NEAR(c.limit, row.limit, 1e-9) << row.name;
  }
}

}  // namespace
}  // namespace flow

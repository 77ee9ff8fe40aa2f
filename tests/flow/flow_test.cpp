// The flow core: decoding case codes, the three right-hand sides and the RK4 step, all of
// which must round exactly as their fixed operation orders say.
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "flow/vector_field.h"

namespace flow {
namespace {

const std::string case_a_code = "QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM";

long double inf_value() { return std::numeric_limits<long double>::infinity(); }

CoefficientTable decoded(const std::string& code) {
  CoefficientTable t{};
  decode_case_code(code, t);
  return t;
}

// A table with the given elements set and every other element 0.
CoefficientTable table_with(std::initializer_list<std::pair<int, long double>> elements) {
  CoefficientTable t{};
  for (const auto& [i, v] : elements) t[i] = v;
  return t;
}

TEST(DecodeCaseCode, CaseAGivesItsSixCoefficientsAndZerosElsewhere) {
  const CoefficientTable t = decoded(case_a_code);
  const std::map<int, long double> nonzero = {{6, 1}, {12, -1}, {18, 1}, {21, 1}, {27, -1}};
  for (int i = 1; i <= 30; ++i) {
    const auto it = nonzero.find(i);
    EXPECT_EQ(t[i], it == nonzero.end() ? 0.0L : it->second) << "element " << i;
  }
}

TEST(DecodeCaseCode, LettersDecodeToTenthsDividedOnce) {
  // Each expected value is the long double nearest to the decimal, which is what a single
  // correctly rounded division (c - 77) / 10 gives.
  struct Row {
    unsigned char letter;
    long double value;
  };
  const std::vector<Row> rows = {
      {'%', -4.0L}, {'9', -2.0L}, {'C', -1.0L}, {'K', -0.2L}, {'M', 0.0L},  {'P', 0.3L},
      {'Q', 0.4L},  {'R', 0.5L},  {'V', 0.9L},  {'W', 1.0L},  {'^', 1.7L},  {'a', 2.0L},
      {'h', 2.7L},  {'k', 3.0L},  {'l', 3.1L},  {'t', 3.9L},  {'A', -1.2L}, {0, -7.7L},
      {128, 5.1L},  {233, 15.6L}, {255, 17.8L},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(coefficient_value(row.letter), row.value) << "code " << int(row.letter);
    std::string code(31, 'M');
    code[7] = static_cast<char>(row.letter);
    EXPECT_EQ(decoded(code)[7], row.value) << "code " << int(row.letter) << " in a case code";
  }
}

TEST(DecodeCaseCode, ByteAbove127DecodesAsUnsigned) {
  std::string code(31, 'M');
  code[1] = '\xff';
  code[30] = '\x80';
  const CoefficientTable t = decoded(code);
  EXPECT_EQ(t[1], 178.0L / 10);  // 17.8, not (-1 - 77) / 10
  EXPECT_EQ(t[30], 51.0L / 10);
}

TEST(DecodeCaseCode, TypeLetterIsIgnored) {
  const CoefficientTable reference = decoded(case_a_code);
  for (char type : {'Q', 'A', 'z', '\0', '\xff', '/'}) {
    std::string code = case_a_code;
    code[0] = type;
    EXPECT_EQ(decoded(code), reference) << "type letter " << int(static_cast<unsigned char>(type));
  }
}

TEST(DecodeCaseCode, AllMGivesThirtyZeros) {
  CoefficientTable t;
  t.fill(99.5L);
  decode_case_code(std::string(31, 'M'), t);
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(t[i], 0.0L) << "element " << i;
}

TEST(DecodeCaseCode, ElementZeroIsLeftAloneAndASecondCallLeavesNothingOfTheFirst) {
  CoefficientTable t;
  t.fill(-3.25L);
  decode_case_code(std::string(31, 'W'), t);
  decode_case_code(case_a_code, t);
  EXPECT_EQ(t[0], -3.25L);
  EXPECT_EQ(t, [] {
    CoefficientTable a = decoded(case_a_code);
    a[0] = -3.25L;
    return a;
  }());
}

TEST(DecodeCaseCode, CatalogueHoldsNineteenCodesOfThirtyOneCharacters) {
  ASSERT_EQ(case_catalogue.size(), 19u);
  for (std::size_t i = 0; i < case_catalogue.size(); ++i) {
    const auto& e = case_catalogue[i];
    EXPECT_EQ(std::string(e.letter), std::string(1, static_cast<char>('A' + i)));
    EXPECT_EQ(std::string(e.code).size(), case_code_length) << e.letter;
    EXPECT_EQ(e.code[0], 'Q') << e.letter;
    EXPECT_EQ(catalogue_code(e.letter), e.code) << e.letter;
  }
  EXPECT_EQ(std::string(catalogue_code("A")), case_a_code);
  EXPECT_EQ(catalogue_code("a"), nullptr);
  EXPECT_EQ(catalogue_code("T"), nullptr);
  EXPECT_EQ(catalogue_code(""), nullptr);
}

// ---- Vector field ----

TEST(VectorField, CaseAValues) {
  const CoefficientTable a = decoded(case_a_code);
  struct Row {
    Point p;
    long double dx, dy, dz;
  };
  const std::vector<Row> rows = {
      {{0, 5, 0}, 5, 0, -24},
      {{1, 2, 3}, 2, 5, -3},
  };
  for (const Row& r : rows) {
    const auto [x, y, z] = r.p;
    EXPECT_EQ(flow_dx(a, x, y, z), r.dx) << "(" << x << "," << y << "," << z << ")";
    EXPECT_EQ(flow_dy(a, x, y, z), r.dy) << "(" << x << "," << y << "," << z << ")";
    EXPECT_EQ(flow_dz(a, x, y, z), r.dz) << "(" << x << "," << y << "," << z << ")";
  }
}

TEST(VectorField, CopyingTheDxBlockIntoTheDyBlockMakesThemEqual) {
  CoefficientTable a = decoded("QKPVW^ahklt%9CRQMMWMMMMMMMMWMMM");
  for (int i = 1; i <= 10; ++i) a[10 + i] = a[i];
  const std::vector<Point> points = {{0.3L, -1.7L, 2.25L}, {1e3L, 1e-3L, -7}, {-0.05L, 0.05L, 0.05L}};
  for (const Point& p : points) {
    EXPECT_EQ(flow_dy(a, p.x, p.y, p.z), flow_dx(a, p.x, p.y, p.z)) << p.x << "," << p.y << "," << p.z;
    EXPECT_NE(flow_dz(a, p.x, p.y, p.z), flow_dx(a, p.x, p.y, p.z)) << p.x << "," << p.y << "," << p.z;
  }
}

TEST(VectorField, ZeroCoefficientsGiveZeroEvenAtHugePoints) {
  // The coefficient multiplies the first variable before the second is applied, so a zero
  // term never overflows, however large the point.
  const CoefficientTable a{};
  const long double big = LDBL_MAX;
  const std::vector<Point> points = {{0, 0, 0}, {1, -2, 3}, {big, big, big}, {-big, big, -big}};
  for (const Point& p : points) {
    EXPECT_EQ(flow_dx(a, p.x, p.y, p.z), 0.0L) << p.x;
    EXPECT_EQ(flow_dy(a, p.x, p.y, p.z), 0.0L) << p.x;
    EXPECT_EQ(flow_dz(a, p.x, p.y, p.z), 0.0L) << p.x;
  }
}

TEST(VectorField, EachQuadraticTermAppliesTheCoefficientToItsFirstVariableFirst) {
  // (first * coefficient) * second: at the edge of the range only that order gives these
  // results; first * (coefficient * second), coefficient * (first * second) and
  // (first * second) * coefficient each differ from it in at least one row of a term.
  const long double big = LDBL_MAX;
  const long double huge = std::ldexp(1.0L, 8000), tiny = std::ldexp(1.0L, -8000);
  struct Row {
    int term;  // 3 x*x, 4 x*y, 5 x*z, 7 y*y, 8 y*z, 10 z*z
    long double coefficient;
    Point p;
    long double expected;
  };
  const std::vector<Row> rows = {
      {4, 2, {big, 0.5L, 0}, inf_value()},  {4, 0.5L, {big, 2, 0}, big},
      {5, 2, {big, 0, 0.5L}, inf_value()},  {5, 0.5L, {big, 0, 2}, big},
      {8, 2, {0, big, 0.5L}, inf_value()},  {8, 0.5L, {0, big, 2}, big},
      {3, tiny, {huge, 0, 0}, huge},        {7, tiny, {0, huge, 0}, huge},
      {10, tiny, {0, 0, huge}, huge},
  };
  for (const Row& r : rows) {
    for (int base : {0, 10, 20}) {
      const CoefficientTable a = table_with({{base + r.term, r.coefficient}});
      const long double s = flow_term_sum(a, base, r.p.x, r.p.y, r.p.z);
      EXPECT_EQ(s, r.expected) << "term " << r.term << ", coefficient " << r.coefficient << ", base " << base;
    }
  }
}

TEST(VectorField, TermsAreSummedLeftToRightInTermOrder) {
  // 1 + x * 2^64 rounds to 2^64 (a tie, to even) before y * -2^64 is added, giving 0;
  // any other order of the sum gives 1.
  const long double two64 = std::ldexp(1.0L, 64);
  const CoefficientTable a = table_with({{1, 1}, {2, two64}, {6, -two64}});
  EXPECT_EQ(flow_dx(a, 1, 1, 0), 0.0L);
  // And the last term comes last: z*z term added to the rounded sum of the others.
  const CoefficientTable b = table_with({{21, two64}, {22, 1}, {30, -two64}});
  EXPECT_EQ(flow_dz(b, 1, 0, 1), 0.0L);
}

// ---- Runge-Kutta step ----

TEST(RungeKuttaStep, ZeroStepLeavesThePoint) {
  const CoefficientTable a = decoded(case_a_code);
  const std::vector<Point> points = {{0, 5, 0}, {0.05L, 0.05L, 0.05L}, {-3.5L, 1e10L, 7}};
  for (const Point& start : points) {
    Point p = start;
    runge_kutta_step(a, p, 0);
    EXPECT_EQ(p.x, start.x);
    EXPECT_EQ(p.y, start.y);
    EXPECT_EQ(p.z, start.z);
  }
}

TEST(RungeKuttaStep, ExponentialFlowShowsBothRoundings) {
  // dx/dt = x from x = 1 with h = 1: k = 1, 1.5, 1.75, 2.75; the weighted sum 10.25 is
  // exact; 10.25 / 6 rounds, adding 1 rounds again, and the result lies one unit in the
  // last place above the extended value nearest to 65/24.
  const CoefficientTable a = table_with({{2, 1}});
  Point p{1, 0.25L, -8};
  runge_kutta_step(a, p, 1);
  const long double nearest = 65.0L / 24.0L;  // one correctly rounded division
  const long double expected = std::nextafterl(nearest, std::numeric_limits<long double>::infinity());
  EXPECT_EQ(p.x, expected) << std::hexfloat << p.x << " vs " << expected;
  EXPECT_NE(p.x, nearest);
  EXPECT_EQ(p.y, 0.25L);
  EXPECT_EQ(p.z, -8.0L);
}

TEST(RungeKuttaStep, ConstantFlowMovesByExactlyTheStep) {
  const CoefficientTable a = table_with({{1, 1}});
  for (long double x : {0.0L, 1.0L, -0.75L, 1024.0L}) {
    Point p{x, 2, 3};
    runge_kutta_step(a, p, 0.25L);
    EXPECT_EQ(p.x, x + 0.25L) << x;
    EXPECT_EQ(p.y, 2.0L);
    EXPECT_EQ(p.z, 3.0L);
  }
}

// The step as the algorithm spells it, written out once more: every stage point from the
// old point, the sum as twice (k3 + k2), plus k1, plus k4, over 6, plus the old value.
Point reference_step(const CoefficientTable& a, Point p, long double h) {
  auto f = [&](int base, long double x, long double y, long double z) {
    const long double* c = a.data() + base;
    long double s = (x * c[2]) + c[1];
    s = s + ((x * c[3]) * x);
    s = s + ((x * c[4]) * y);
    s = s + ((x * c[5]) * z);
    s = s + (y * c[6]);
    s = s + ((y * c[7]) * y);
    s = s + ((y * c[8]) * z);
    s = s + (z * c[9]);
    s = s + ((z * c[10]) * z);
    return s;
  };
  long double k[4][3];
  long double at[3] = {p.x, p.y, p.z};
  const long double old[3] = {p.x, p.y, p.z};
  for (int stage = 0; stage < 4; ++stage) {
    for (int e = 0; e < 3; ++e) k[stage][e] = f(10 * e, at[0], at[1], at[2]) * h;
    for (int e = 0; e < 3; ++e) at[e] = stage < 2 ? k[stage][e] * 0.5L + old[e] : k[stage][e] + old[e];
  }
  long double out[3];
  for (int e = 0; e < 3; ++e) {
    out[e] = ((((k[2][e] + k[1][e]) * 2) + k[0][e]) + k[3][e]) / 6 + old[e];
  }
  return Point{out[0], out[1], out[2]};
}

TEST(RungeKuttaStep, CaseAStageOneIncrementsAndTheFullStep) {
  const CoefficientTable a = decoded(case_a_code);
  const long double h = 0.00999999977648258209228515625L;  // 0.01 as a 32-bit float
  // Stage 1 at (0, 5, 0): (5h, 0, -24h).
  EXPECT_EQ(flow_dx(a, 0, 5, 0) * h, 5 * h);
  EXPECT_EQ(flow_dy(a, 0, 5, 0) * h, 0.0L);
  EXPECT_EQ(flow_dz(a, 0, 5, 0) * h, -24 * h);

  // A hundred steps along case A and along other flows agree bit for bit with the
  // step written out above.
  for (const char* code : {case_a_code.c_str(), case_catalogue[18].code, case_catalogue[9].code}) {
    const CoefficientTable t = decoded(code);
    Point p{0, 5, 0}, q = p;
    for (int i = 0; i < 100; ++i) {
      runge_kutta_step(t, p, h);
      q = reference_step(t, q, h);
      ASSERT_EQ(p.x, q.x) << code << " step " << i;
      ASSERT_EQ(p.y, q.y) << code << " step " << i;
      ASSERT_EQ(p.z, q.z) << code << " step " << i;
    }
  }
}

TEST(RungeKuttaStep, EveryStageUsesTheOldPointOfAllThreeCoordinates) {
  // dx/dt = 1, dy/dt = x from the origin with h = 1: y's stages see x = 0, 0.5, 0.5, 1,
  // so y moves by (2 * (0.5 + 0.5) + 0 + 1) / 6 = 0.5. Had x been advanced first, y's
  // stages would see x = 1, 1.5, 1.5, 2 and y would move by 1.5.
  const CoefficientTable a = table_with({{1, 1}, {12, 1}});
  Point p{0, 0, 0};
  runge_kutta_step(a, p, 1);
  EXPECT_EQ(p.x, 1.0L);
  EXPECT_EQ(p.y, 0.5L);
  EXPECT_EQ(p.z, 0.0L);
}

}  // namespace
}  // namespace flow

// The sparse Runge-Kutta kernels against the literal step: the same bits and the same fault
// flags for every input, the kernel chosen for exactly the tables it is compiled for.
#include "flow/sparse_step.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/extended.h"
#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "flow/vector_field.h"

namespace {

using flow::CoefficientTable;
using flow::Point;

constexpr int watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

CoefficientTable table_of(const std::string& code) {
  CoefficientTable a{};
  flow::decode_case_code(code, a);
  return a;
}

bool same_bits(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

std::string show(const Point& p) {
  char text[160];
  std::snprintf(text, sizeof text, "(%La, %La, %La)", p.x, p.y, p.z);
  return text;
}

// One step both ways from p; fails naming the row when the bits or the flags differ.
void expect_same_step(const CoefficientTable& a, flow::StepFunction step, Point p, long double h,
                      const std::string& row) {
  Point literal = p, sparse = p;
  std::feclearexcept(FE_ALL_EXCEPT);
  flow::runge_kutta_step(a, literal, h);
  const int literal_flags = std::fetestexcept(watched);
  std::feclearexcept(FE_ALL_EXCEPT);
  step(a, sparse, h);
  const int sparse_flags = std::fetestexcept(watched);
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_TRUE(same_bits(literal.x, sparse.x) && same_bits(literal.y, sparse.y) &&
              same_bits(literal.z, sparse.z))
      << row << ": from " << show(p) << " with h = " << static_cast<double>(h) << " the literal step gives "
      << show(literal) << ", the sparse one " << show(sparse);
  EXPECT_EQ(literal_flags, sparse_flags) << row << ": fault flags from " << show(p);
}

// Starting points that test the kernel's limits: zeros of both signs, subnormal and huge
// values on both sides of 2^1000, infinities and NaNs, mixed with ordinary values.
std::vector<Point> awkward_points() {
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const long double tiny = std::numeric_limits<long double>::denorm_min();
  const long double values[] = {0.0L,     -0.0L,    1.0L,     -2.5L,        0.05L,   tiny,
                                -tiny,    1e-4940L, 0x1p999L, -0x1.fffp999L, 0x1p1000L,
                                0x1p1001L, 1e3000L, -1e4900L, inf,          -inf,    nan};
  std::vector<Point> points;
  for (long double x : values) {
    for (long double y : {0.0L, -0.0L, 0.75L, x}) {
      for (long double z : {-0.0L, 0.0L, -1.25L, x}) points.push_back(Point{x, y, z});
    }
  }
  return points;
}

TEST(SparseStepTest, PatternOfACodeIsThePatternOfItsTable) {
  for (const auto& entry : flow::case_catalogue) {
    EXPECT_EQ(flow::term_pattern(entry.code), flow::term_pattern(table_of(entry.code)))
        << "case " << entry.letter;
  }
  // Case S: dx = -x - 4y, dy = x + z^2, dz = 1 + x.
  EXPECT_EQ(flow::term_pattern(flow::catalogue_code("S")),
            (1u << 1) | (1u << 5) | (1u << 11) | (1u << 19) | (1u << 20) | (1u << 21));
}

TEST(SparseStepTest, EveryBuiltInCaseHasAKernel) {
  for (const auto& entry : flow::case_catalogue) {
    EXPECT_TRUE(flow::has_sparse_step(table_of(entry.code))) << "case " << entry.letter;
  }
}

TEST(SparseStepTest, TablesWithoutAKernelTakeTheLiteralStep) {
  struct Row {
    const char* name;
    CoefficientTable table;
  };
  CoefficientTable full{};
  for (int i = 1; i <= 30; ++i) full[i] = 0.5L;
  CoefficientTable large = table_of(flow::catalogue_code("S"));
  large[2] = 1e6L;  // the pattern of case S, but beyond the size the kernels are proven for
  CoefficientTable not_a_number = table_of(flow::catalogue_code("S"));
  not_a_number[2] = std::numeric_limits<long double>::quiet_NaN();
  const Row rows[] = {{"all terms", full}, {"large coefficient", large}, {"NaN coefficient", not_a_number}};
  for (const Row& row : rows) {
    EXPECT_FALSE(flow::has_sparse_step(row.table)) << row.name;
    const flow::StepFunction step = flow::fastest_step(row.table);
    for (const Point& p : awkward_points()) expect_same_step(row.table, step, p, 0.01L, row.name);
  }
}

TEST(SparseStepTest, SameBitsAndFlagsAsTheLiteralStepAtAwkwardPoints) {
  const long double step_sizes[] = {base::single(0.01f), base::single(0.01f) / 10, 0.0L, -0.0L,
                                    -0.5L, 1.0L, 1.9375L, 2.0L, 1e30L};
  for (const auto& entry : flow::case_catalogue) {
    const CoefficientTable a = table_of(entry.code);
    const flow::StepFunction step = flow::fastest_step(a);
    for (long double h : step_sizes) {
      for (const Point& p : awkward_points()) {
        expect_same_step(a, step, p, h, std::string("case ") + entry.letter);
      }
    }
  }
}

TEST(SparseStepTest, SameBitsAsTheLiteralStepAlongEveryTrajectory) {
  for (const auto& entry : flow::case_catalogue) {
    const CoefficientTable a = table_of(entry.code);
    const flow::StepFunction step = flow::fastest_step(a);
    const long double start = base::single(0.05f);
    Point literal = std::string(entry.letter) == "A" ? Point{0, 5, 0} : Point{start, start, start};
    Point sparse = literal;
    long double h = base::single(0.01f);
    int differences = 0;
    for (int i = 0; i < 40000 && differences == 0; ++i) {
      if (i == 30000) h = h / 10;
      flow::runge_kutta_step(a, literal, h);
      step(a, sparse, h);
      if (!same_bits(literal.x, sparse.x) || !same_bits(literal.y, sparse.y) ||
          !same_bits(literal.z, sparse.z)) {
        ++differences;
        ADD_FAILURE() << "case " << entry.letter << " differs after step " << i + 1 << ": "
                      << show(literal) << " against " << show(sparse);
      }
    }
  }
}

// A run of steps takes the literal steps one after another, writes each point `stride`
// bytes after the one before, and stops after the first point that is not finite: from
// every awkward start, for every case, for codes with a kernel's zeros only, and for tables
// with no kernel at all.
TEST(SparseStepTest, RunsOfStepsAreLiteralStepsAndStopAfterAPointNotFinite) {
  struct Slot {
    Point p;
    long double other;  // must stay as it is
  };
  CoefficientTable no_kernel{};
  for (int i = 1; i <= 30; ++i) no_kernel[i] = 0.5L;
  std::vector<std::pair<std::string, CoefficientTable>> tables;
  for (const auto& entry : flow::case_catalogue) tables.emplace_back(entry.letter, table_of(entry.code));
  tables.emplace_back("zeros of case S", table_of("QM)MMMaMMMMM~MMMMMMM#5}MMMMMMMM"));
  tables.emplace_back("no kernel", no_kernel);
  constexpr std::size_t n = 4;
  for (const auto& [name, a] : tables) {
    const flow::StepRunFunction run = flow::fastest_step_run(a);
    for (long double h : {base::single(0.01f) / 10, 0.5L, 1e30L}) {
      for (const Point& start : awkward_points()) {
        Point literal = start;
        std::vector<Point> expected;
        std::feclearexcept(FE_ALL_EXCEPT);
        while (expected.size() < n) {
          flow::runge_kutta_step(a, literal, h);
          expected.push_back(literal);
          if (!(std::isfinite(literal.x) && std::isfinite(literal.y) && std::isfinite(literal.z))) break;
        }
        const int literal_flags = std::fetestexcept(watched);
        Slot slots[n + 1];
        for (Slot& slot : slots) slot.other = 7;
        Point p = start;
        std::feclearexcept(FE_ALL_EXCEPT);
        const std::size_t taken = run(a, p, h, &slots[0].p, sizeof(Slot), n);
        const int run_flags = std::fetestexcept(watched);
        std::feclearexcept(FE_ALL_EXCEPT);
        const std::string row = name + " from " + show(start);
        ASSERT_EQ(taken, expected.size()) << row;
        for (std::size_t i = 0; i < taken; ++i) {
          EXPECT_TRUE(same_bits(slots[i].p.x, expected[i].x) && same_bits(slots[i].p.y, expected[i].y) &&
                      same_bits(slots[i].p.z, expected[i].z))
              << row << ": step " << i + 1 << " gives " << show(slots[i].p) << ", not " << show(expected[i]);
        }
        for (const Slot& slot : slots) EXPECT_EQ(slot.other, 7) << row;
        EXPECT_TRUE(same_bits(p.x, literal.x) && same_bits(p.y, literal.y) && same_bits(p.z, literal.z)) << row;
        EXPECT_EQ(run_flags, literal_flags) << row;
        if (HasFailure()) return;
      }
    }
  }
}

// A table whose nonzero coefficients are among those of a built-in case (any values, or
// none at all) gets a kernel, and it is exact.
TEST(SparseStepTest, TablesWithFewerNonzeroCoefficientsGetAKernel) {
  CoefficientTable fewer = table_of(flow::catalogue_code("S"));
  fewer[2] = 0;       // dx = -4y
  fewer[21] = 2.5L;   // dz = 2.5 + x
  const CoefficientTable rows[] = {CoefficientTable{}, fewer};
  for (const CoefficientTable& a : rows) {
    EXPECT_TRUE(flow::has_sparse_step(a));
    const flow::StepFunction step = flow::fastest_step(a);
    for (const Point& p : awkward_points()) expect_same_step(a, step, p, 0.01L, "fewer nonzeros");
  }
}

// Codes of their own with the zero pattern of a built-in case get its kernel, and it is
// exact for their coefficients too, over random points of all sizes and signs.
TEST(SparseStepTest, SameBitsForOtherCoefficientsWithABuiltInPattern) {
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<int> letter(33, 126);
  std::uniform_real_distribution<double> mantissa(-4, 4);
  std::uniform_int_distribution<int> exponent(-40, 40);
  for (const auto& entry : flow::case_catalogue) {
    std::string code = entry.code;
    for (int i = 1; i <= 30; ++i) {
      if (code[i] == 'M') continue;
      do {
        code[i] = static_cast<char>(letter(random));
      } while (code[i] == 'M');
    }
    const CoefficientTable a = table_of(code);
    ASSERT_TRUE(flow::has_sparse_step(a)) << code;
    const flow::StepFunction step = flow::fastest_step(a);
    for (int n = 0; n < 2000; ++n) {
      const Point p{std::ldexp(static_cast<long double>(mantissa(random)), exponent(random)),
                    std::ldexp(static_cast<long double>(mantissa(random)), exponent(random)),
                    std::ldexp(static_cast<long double>(mantissa(random)), exponent(random))};
      expect_same_step(a, step, p, base::single(0.01f), "code " + code);
      if (HasFailure()) return;
    }
  }
}

// Codes of their own whose zeros match no built-in case get the listed sums when few
// terms are nonzero: the same bits and flags as the literal step, at awkward points and at
// random ones, and along a run of steps.
TEST(SparseStepTest, SameBitsForSparseCodesOfTheirOwn) {
  std::mt19937_64 random(20261224);
  std::uniform_int_distribution<int> letter(0, 255);
  std::uniform_int_distribution<int> keep(0, 9);
  std::uniform_real_distribution<double> mantissa(-4, 4);
  std::uniform_int_distribution<int> exponent(-40, 40);
  CoefficientTable dense{};
  for (int i = 1; i <= 30; ++i) dense[i] = 0.5L;
  const flow::StepFunction literal_step = flow::fastest_step(dense);  // too dense to list
  int listed = 0;
  for (int trial = 0; trial < 60; ++trial) {
    std::string code(31, 'M');
    code[0] = 'Q';
    const int density = 1 + trial % 7;  // about density in 10 of the terms nonzero
    for (int i = 1; i <= 30; ++i) {
      if (keep(random) < density) code[i] = static_cast<char>(letter(random));
    }
    const CoefficientTable a = table_of(code);
    if (flow::has_sparse_step(a)) continue;  // a built-in pattern: tested above
    listed += flow::fastest_step(a) != literal_step;
    const flow::StepFunction step = flow::fastest_step(a);
    const std::string row = "code " + code;
    for (const Point& p : awkward_points()) expect_same_step(a, step, p, 0.01L, row);
    for (int n = 0; n < 300; ++n) {
      const Point p{std::ldexp(static_cast<long double>(mantissa(random)), exponent(random)),
                    std::ldexp(static_cast<long double>(mantissa(random)), exponent(random)),
                    std::ldexp(static_cast<long double>(mantissa(random)), exponent(random))};
      expect_same_step(a, step, p, base::single(0.01f), row);
    }
    // A run of steps is the literal steps one after another.
    std::vector<Point> fast(500), literal(500);
    Point p{0.05L, 0.05L, 0.05L}, q = p;
    const std::size_t taken = flow::fastest_step_run(a)(a, p, 0.01L, fast.data(), sizeof(Point), 500);
    for (std::size_t k = 0; k < taken; ++k) {
      flow::runge_kutta_step(a, q, 0.01L);
      literal[k] = q;
      ASSERT_TRUE(same_bits(fast[k].x, q.x) && same_bits(fast[k].y, q.y) && same_bits(fast[k].z, q.z))
          << row << ", step " << k;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(listed, 0);
}

}  // namespace

// The equilibria against roots worked out by hand and against an independent brute-force
// search in this test (Newton's method from a grid of starting points), and the
// eigenvalues against the invariants of the Jacobian computed here.
#include "analysis/equilibria.h"

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow/case_catalogue.h"

namespace {

using analysis::EquilibriumType;
using P3 = std::array<double, 3>;

// A table from terms written as (equation, term index 1..10, coefficient).
struct Term {
  int equation, term;
  double value;
};
flow::CoefficientTable table(std::initializer_list<Term> terms) {
  flow::CoefficientTable a{};
  for (const Term& t : terms) a[10 * t.equation + t.term] = t.value;
  return a;
}
flow::CoefficientTable case_table(const char* letter) {
  flow::CoefficientTable a{};
  flow::decode_case_code(flow::catalogue_code(letter), a);
  return a;
}

// The field and its Jacobian written out here, term by term.
P3 field(const flow::CoefficientTable& a, const P3& p) {
  const double x = p[0], y = p[1], z = p[2];
  const double m[11] = {0, 1, x, x * x, x * y, x * z, y, y * y, y * z, z, z * z};
  P3 f{};
  for (int e = 0; e < 3; ++e)
    for (int t = 1; t <= 10; ++t) f[e] += static_cast<double>(a[10 * e + t]) * m[t];
  return f;
}
std::array<P3, 3> jacobian(const flow::CoefficientTable& a, const P3& p) {
  std::array<P3, 3> j{};
  for (int v = 0; v < 3; ++v) {
    // Central differences are exact for a quadratic up to rounding.
    P3 hi = p, lo = p;
    const double h = 1e-4 * (1 + std::fabs(p[v]));
    hi[v] += h;
    lo[v] -= h;
    const P3 fh = field(a, hi), fl = field(a, lo);
    for (int e = 0; e < 3; ++e) j[e][v] = (fh[e] - fl[e]) / (2 * h);
  }
  return j;
}

// Newton's method from a grid of n^3 starting points in [-12, 12]^3: every real root it
// reaches with a tiny residual. Independent of the homotopy, and not complete in
// general, so it only checks that the catalogue misses nothing it finds.
std::vector<P3> brute_force_roots(const flow::CoefficientTable& a, int n = 11) {
  std::vector<P3> roots;
  const double spacing = 24.0 / (n - 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        P3 p{-12 + spacing * i + 0.013, -12 + spacing * j - 0.017, -12 + spacing * k + 0.011};
        for (int it = 0; it < 60; ++it) {
          const auto J = jacobian(a, p);
          const P3 f = field(a, p);
          const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                             J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                             J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
          if (std::fabs(det) < 1e-14) break;
          P3 d;
          for (int c = 0; c < 3; ++c) {
            auto M = J;
            for (int r = 0; r < 3; ++r) M[r][c] = f[r];
            d[c] = (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                    M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0])) / det;
          }
          for (int c = 0; c < 3; ++c) p[c] -= d[c];
          if (!(std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]) < 1e6)) break;
        }
        const P3 f = field(a, p);
        if (std::fabs(f[0]) + std::fabs(f[1]) + std::fabs(f[2]) > 1e-10) continue;
        bool seen = false;
        for (const P3& r : roots) seen = seen || std::fabs(r[0] - p[0]) + std::fabs(r[1] - p[1]) + std::fabs(r[2] - p[2]) < 1e-6;
        if (!seen) roots.push_back(p);
      }
  return roots;
}

bool close(const P3& p, const P3& q, double tolerance = 1e-9) {
  return std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]) <= tolerance * (1 + std::fabs(q[0]) + std::fabs(q[1]) + std::fabs(q[2]));
}

// The eigenvalues must be those of the Jacobian: their sum, the sum of their pairwise
// products and their product are the trace, the sum of the principal 2x2 minors and
// the determinant.
void expect_eigenvalues_of(const std::array<P3, 3>& j, const std::array<std::complex<double>, 3>& l,
                           const std::string& label) {
  const double trace = j[0][0] + j[1][1] + j[2][2];
  const double minors = j[0][0] * j[1][1] - j[0][1] * j[1][0] + j[0][0] * j[2][2] - j[0][2] * j[2][0] +
                        j[1][1] * j[2][2] - j[1][2] * j[2][1];
  const double det = j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1]) - j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0]) +
                     j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]);
  double size = 1;
  for (const auto& row : j)
    for (double v : row) size = std::max(size, std::fabs(v));
  const std::complex<double> s = l[0] + l[1] + l[2];
  const std::complex<double> p2 = l[0] * l[1] + l[0] * l[2] + l[1] * l[2];
  const std::complex<double> p3 = l[0] * l[1] * l[2];
  EXPECT_NEAR(s.real(), trace, 1e-6 * size) << label;
  EXPECT_NEAR(p2.real(), minors, 1e-6 * size * size) << label;
  EXPECT_NEAR(p3.real(), det, 1e-6 * size * size * size) << label;
  EXPECT_NEAR(s.imag(), 0, 1e-9 * size) << label;
  EXPECT_NEAR(p3.imag(), 0, 1e-6 * size * size * size) << label;
}

struct Expected {
  P3 point;
  EquilibriumType type;
  int unstable;
};

struct Case {
  const char* name;
  flow::CoefficientTable table;
  bool continuum;
  std::vector<Expected> roots;  // every isolated real root, in the catalogue's order
};

const double r72 = std::sqrt(72.0);

std::vector<Case> cases() {
  using T = EquilibriumType;
  return {
      {"A (no equilibrium)", case_table("A"), false, {}},
      // dx = yz, dy = x - y, dz = 1 - xy: y = x, x^2 = 1, z = 0.
      {"B", case_table("B"), false, {{{-1, -1, 0}, T::saddle_focus, 2}, {{1, 1, 0}, T::saddle_focus, 2}}},
      // dx = 10(y - x), dy = 28x - y - xz, dz = xy - 8z/3.
      {"Lorenz",
       table({{0, 2, -10}, {0, 6, 10}, {1, 2, 28}, {1, 6, -1}, {1, 5, -1}, {2, 4, 1}, {2, 9, -8.0 / 3}}),
       false,
       {{{-r72, -r72, 27}, T::saddle_focus, 2}, {{0, 0, 0}, T::saddle, 1}, {{r72, r72, 27}, T::saddle_focus, 2}}},
      // dx = x^2 - 1, dy = y^2 - 4, dz = z^2 - 9: all eight Bezout roots real.
      {"eight roots",
       table({{0, 3, 1}, {0, 1, -1}, {1, 7, 1}, {1, 1, -4}, {2, 10, 1}, {2, 1, -9}}),
       false,
       {{{-1, -2, -3}, T::stable_node, 0}, {{-1, -2, 3}, T::saddle, 1}, {{-1, 2, -3}, T::saddle, 1},
        {{-1, 2, 3}, T::saddle, 2}, {{1, -2, -3}, T::saddle, 1}, {{1, -2, 3}, T::saddle, 2},
        {{1, 2, -3}, T::saddle, 2}, {{1, 2, 3}, T::unstable_node, 3}}},
      // A linear spiral: dx = -x/2 - y, dy = x - y/2, dz = -z; and its mirror image in time.
      {"stable focus", table({{0, 2, -0.5}, {0, 6, -1}, {1, 2, 1}, {1, 6, -0.5}, {2, 9, -1}}), false,
       {{{0, 0, 0}, T::stable_focus, 0}}},
      {"unstable focus", table({{0, 2, 0.5}, {0, 6, -1}, {1, 2, 1}, {1, 6, 0.5}, {2, 9, 1}}), false,
       {{{0, 0, 0}, T::unstable_focus, 3}}},
      // dx = x^2, dy = -y, dz = -z: a double root, non-hyperbolic.
      {"double root", table({{0, 3, 1}, {1, 6, -1}, {2, 9, -1}}), false, {{{0, 0, 0}, T::non_hyperbolic, 0}}},
      // dx = 1, dy = x, dz = y: never at rest.
      {"no root", table({{0, 1, 1}, {1, 2, 1}, {2, 6, 1}}), false, {}},
      // dx = -1 - yz, dy = -xy + z, dz = xy: no equilibrium, but the field vanishes ever
      // better towards infinity along z = -1/y, x = z/y, where points such as
      // (0, -1.9e19, 0) polish to a tiny relative residual: not a continuum.
      {"roots only at infinity", table({{0, 1, -1}, {0, 8, -1}, {1, 4, -1}, {1, 9, 1}, {2, 4, 1}}), false, {}},
      // dx = yz, dy = y, dz = xy: the plane y = 0.
      {"plane", table({{0, 8, 1}, {1, 6, 1}, {2, 4, 1}}), true, {}},
      // dx = y, dy = z, dz = yz: the line y = z = 0.
      {"line", table({{0, 6, 1}, {1, 9, 1}, {2, 8, 1}}), true, {}},
      // dx = x^2 + y^2 - 1, dy = z, dz = xz: the unit circle in z = 0.
      {"circle", table({{0, 3, 1}, {0, 7, 1}, {0, 1, -1}, {1, 9, 1}, {2, 5, 1}}), true, {}},
  };
}

TEST(Equilibria, CatalogueOfCases) {
  for (const Case& c : cases()) {
    const auto set = analysis::find_equilibria(c.table);
    EXPECT_EQ(set.failed_paths, 0) << c.name;
    EXPECT_EQ(set.finite_ends + set.infinite_ends, 8) << c.name;
    EXPECT_EQ(set.continuum, c.continuum) << c.name;
    ASSERT_EQ(set.points.size(), c.roots.size()) << c.name;
    for (std::size_t i = 0; i < c.roots.size(); ++i) {
      const auto& e = set.points[i];
      const std::string label = std::string(c.name) + " root " + std::to_string(i);
      EXPECT_TRUE(close(e.point, c.roots[i].point, 1e-12)) << label << ": " << e.point[0] << " " << e.point[1] << " " << e.point[2];
      EXPECT_EQ(e.type, c.roots[i].type) << label << ": " << analysis::equilibrium_type_name(e.type);
      EXPECT_EQ(e.unstable_dimension, c.roots[i].unstable) << label;
      EXPECT_LE(e.relative_residual, 1e-12) << label;
      expect_eigenvalues_of(jacobian(c.table, e.point), e.eigenvalues, label);
    }
    // Every point reported on a continuum is an equilibrium, and there are several.
    if (c.continuum) {
      EXPECT_GE(set.continuum_points.size(), 2u) << c.name;
    }
    for (const P3& p : set.continuum_points) {
      const P3 f = field(c.table, p);
      EXPECT_LE(std::fabs(f[0]) + std::fabs(f[1]) + std::fabs(f[2]), 1e-12 * (1 + std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2])))
          << c.name;
    }
  }
}

// Every built-in case: the roots a brute-force search finds are all in the catalogue,
// and each catalogued root is a root with the Jacobian's eigenvalues.
TEST(Equilibria, BuiltInCasesMissNoRootTheBruteForceSearchFinds) {
  for (const auto& entry : flow::case_catalogue) {
    const auto a = case_table(entry.letter);
    const auto set = analysis::find_equilibria(a);
    EXPECT_FALSE(set.continuum) << entry.letter;
    EXPECT_EQ(set.failed_paths, 0) << entry.letter;
    for (const P3& r : brute_force_roots(a)) {
      bool found = false;
      for (const auto& e : set.points) found = found || close(e.point, r, 1e-7);
      EXPECT_TRUE(found) << entry.letter << " misses " << r[0] << " " << r[1] << " " << r[2];
    }
    for (const auto& e : set.points) {
      const P3 f = field(a, e.point);
      EXPECT_LE(std::fabs(f[0]) + std::fabs(f[1]) + std::fabs(f[2]), 1e-11 * (1 + std::fabs(e.point[0]) + std::fabs(e.point[1]) + std::fabs(e.point[2])))
          << entry.letter;
      expect_eigenvalues_of(jacobian(a, e.point), e.eigenvalues, entry.letter);
    }
  }
}

// Random sparse flows like the built-in ones (5 to 9 terms, tenths from -3 to 3), many
// with double roots, roots at infinity and continua: the brute-force search finds no
// root the catalogue lacks (within 10^-3: near a double root Newton's method stalls
// that far off), and every catalogued root is verified.
TEST(Equilibria, RandomSparseFlowsMissNoRootTheBruteForceSearchFinds) {
  std::mt19937 random(7);
  int roots = 0, continua = 0;
  for (int trial = 0; trial < 120; ++trial) {
    flow::CoefficientTable a{};
    const int terms = 5 + static_cast<int>(random() % 5);
    for (int k = 0; k < terms; ++k) a[1 + random() % 30] = (static_cast<int>(random() % 61) - 30) / 10.0L;
    const auto set = analysis::find_equilibria(a);
    roots += static_cast<int>(set.points.size());
    continua += set.continuum;
    for (const auto& e : set.points) EXPECT_LE(e.relative_residual, 1e-12) << "trial " << trial;
    if (set.continuum) continue;  // the brute force lands anywhere on a continuum
    for (const P3& r : brute_force_roots(a, 7)) {
      bool found = false;
      for (const auto& e : set.points) found = found || close(e.point, r, 1e-3);
      EXPECT_TRUE(found) << "trial " << trial << " misses " << r[0] << " " << r[1] << " " << r[2];
    }
  }
  // The sample holds both kinds in numbers.
  EXPECT_GT(roots, 40);
  EXPECT_GT(continua, 20);
}

TEST(Equilibria, ClassifiesEigenvalues) {
  using C = std::complex<double>;
  using T = EquilibriumType;
  static const struct {
    std::array<C, 3> l;
    T type;
    int unstable;
  } rows[] = {
      {{C(-1), C(-2), C(-3)}, T::stable_node, 0},
      {{C(3), C(2), C(1)}, T::unstable_node, 3},
      {{C(1), C(-2), C(-3)}, T::saddle, 1},
      {{C(2), C(1), C(-3)}, T::saddle, 2},
      {{C(-0.5, 2), C(-0.5, -2), C(-1)}, T::stable_focus, 0},
      {{C(1), C(0.5, 2), C(0.5, -2)}, T::unstable_focus, 3},
      {{C(0.2, 1), C(0.2, -1), C(-1)}, T::saddle_focus, 2},
      {{C(1), C(-0.3, 2), C(-0.3, -2)}, T::saddle_focus, 1},
      {{C(0, 1), C(0, -1), C(-1)}, T::non_hyperbolic, 0},
      {{C(1), C(0), C(-1)}, T::non_hyperbolic, 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(analysis::classify(r.l), r.type) << analysis::equilibrium_type_name(r.type);
    EXPECT_EQ(analysis::unstable_dimension(r.l), r.unstable) << analysis::equilibrium_type_name(r.type);
  }
}

TEST(Equilibria, EigenvaluesOfKnownMatrices) {
  // A rotation-dilation block and a real eigenvalue; a triangular matrix.
  const auto l = analysis::eigenvalues_3x3({{{-0.5, -2, 0}, {2, -0.5, 0}, {0, 0, 3}}});
  EXPECT_NEAR(l[0].real(), 3, 1e-12);
  EXPECT_NEAR(l[1].real(), -0.5, 1e-12);
  EXPECT_NEAR(l[1].imag(), 2, 1e-12);
  EXPECT_NEAR(l[2].imag(), -2, 1e-12);
  const auto t = analysis::eigenvalues_3x3({{{1, 5, 7}, {0, -2, 3}, {0, 0, 4}}});
  EXPECT_NEAR(t[0].real(), 4, 1e-12);
  EXPECT_NEAR(t[1].real(), 1, 1e-12);
  EXPECT_NEAR(t[2].real(), -2, 1e-12);
}

}  // namespace

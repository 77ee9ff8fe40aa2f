// The equilibria of a quadratic flow: every real point where the field vanishes, with the
// eigenvalues of the Jacobian there and the kind of equilibrium they make. Pure
// computation in double (roots polished in long double); no I/O.
//
// How the roots are found, without depending on a lucky starting guess: three quadratic
// equations have at most 8 isolated solutions in complex projective space (Bezout), and
// exactly 8 counted with multiplicity when the solution set is finite. A total-degree
// homotopy follows each of the 8 solutions of the start system u^2 = v^2 = w^2 = s^2
// (s the homogenising coordinate) to the flow's system,
//   H(X, t) = (1 - t) * gamma * G(X) + t * F(X),  t from 0 to 1,
// on the random affine chart a . X = 1 of projective space, by an RK4 predictor and a
// Newton corrector with an adaptive step. For all complex gamma outside a finite set of
// rays every path is smooth for t < 1, and every isolated solution of F = 0 is the end of
// at least one path (gamma and a are fixed pseudo-random complex numbers; a path that
// fails is followed again with others, and failures are counted in the result). The
// equations are first written in coordinates (u, v, w) of a fixed rigid motion of
// (x, y, z), so that the start system is not aligned with the flow's own axes. Ends with
// s = 0 are solutions at infinity and are dropped. From every finite end, real or not, its
// real part is polished by Newton's method on the original equations in long double
// (least squares by pivoted QR, which also steps on a continuum and at a double root)
// and kept only when verified: the iteration settles and each equation's residual is at
// most 1e-12 times its scale, the sum over its terms of |coefficient| times
// max(1, |monomial at the root|). Real roots are ends with real parts anyway; a complex
// end on a continuum of equilibria leads this way to the continuum's real points.
//
// A continuum (a curve or surface of equilibria) shows as verified roots where the
// Jacobian is singular and the field still vanishes at points 10^-3 away along its null
// direction: there the equations are solved again with that distance imposed, and when
// that succeeds the point is reported on a continuum, not as an isolated equilibrium.
// Known limit: a continuum none of whose path ends leads to a real point goes unnoticed.
#pragma once
#include <array>
#include <complex>
#include <vector>

#include "flow/coefficients.h"

namespace analysis {

enum class EquilibriumType {
  stable_node,     // three real eigenvalues, all negative
  unstable_node,   // three real eigenvalues, all positive
  stable_focus,    // a complex pair and a real eigenvalue, all real parts negative
  unstable_focus,  // a complex pair and a real eigenvalue, all real parts positive
  saddle,          // three real eigenvalues of both signs
  saddle_focus,    // a complex pair and a real eigenvalue whose real parts differ in sign
  non_hyperbolic,  // an eigenvalue with zero real part (to 1e-9 of the largest magnitude)
};

// "stable node", "unstable node", "stable focus", "unstable focus", "saddle",
// "saddle-focus", "non-hyperbolic".
const char* equilibrium_type_name(EquilibriumType type);

struct Equilibrium {
  std::array<double, 3> point{};  // x, y, z
  // Largest real part first; a complex pair is adjacent, positive imaginary part first.
  std::array<std::complex<double>, 3> eigenvalues{};
  EquilibriumType type = EquilibriumType::non_hyperbolic;
  // The number of eigenvalues with positive real part: the dimension of the unstable
  // manifold (a saddle of index 1 has a one-dimensional unstable manifold).
  int unstable_dimension = 0;
  // The largest of |f_e(point)| / scale_e over the three equations.
  double relative_residual = 0;
};

struct EquilibriumSet {
  // The isolated real equilibria, ordered by x, then y, then z.
  std::vector<Equilibrium> points;
  // True when a continuum of real equilibria was found; `continuum_points` then holds
  // the verified points on it that the paths reached (not in `points`).
  bool continuum = false;
  std::vector<std::array<double, 3>> continuum_points;
  // Of the 8 paths: how many ended at finite points (real or complex) and at infinity.
  int finite_ends = 0;
  int infinite_ends = 0;
  // Paths that could not be followed to their end even after the retries; when not 0
  // the set may be incomplete.
  int failed_paths = 0;
};

EquilibriumSet find_equilibria(const flow::CoefficientTable& a);

// The Jacobian of the field at p in double, [equation][variable].
std::array<std::array<double, 3>, 3> jacobian_at(const flow::CoefficientTable& a,
                                                 const std::array<double, 3>& p);

// The eigenvalues of a real 3x3 matrix, ordered as in Equilibrium::eigenvalues.
std::array<std::complex<double>, 3> eigenvalues_3x3(const std::array<std::array<double, 3>, 3>& m);

// The kind of an equilibrium with these eigenvalues.
EquilibriumType classify(const std::array<std::complex<double>, 3>& eigenvalues);

// The number of eigenvalues with positive real part (beyond the non-hyperbolic margin).
int unstable_dimension(const std::array<std::complex<double>, 3>& eigenvalues);

}  // namespace analysis

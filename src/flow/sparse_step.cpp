#include "flow/sparse_step.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "flow/case_catalogue.h"

namespace flow {

namespace {

// Why the kernels give the literal bits
// -------------------------------------
// One right-hand side is the sum S of ten terms in term order (flow_term_sum). A kernel's
// sum F adds, in the same order, the same terms but for some whose coefficient is zero
// (all of them, for the coefficients it was compiled for), each formed with the same values
// (see below for coefficients of 1 and -1). A term left out is v * 0 or (v * 0) * w with
// finite v and w: a zero of one sign or the other. Adding a zero to a sum s gives s back,
// except that when s is itself a zero the sign of the result may follow the added zero.
//
// Call two values alike when they are equal, or both zeros of any sign. With finite
// operands, + and * of alike operands give alike results (a zero times a finite value is a
// zero; a zero plus v is v, or a zero when v is one), and adding a zero to a value gives a
// value alike to it. So, term by term, F stays alike to S, and then every later value of
// the step stays alike to its literal counterpart: stage points, increments, weighted sums
// and the new point. Values that are alike and not zeros are equal bit for bit. Hence the
// sparse step's new point is the literal one whenever none of its coordinates is a zero;
// when one is (which a chaotic trajectory all but never meets), the literal step is taken
// instead. The chance of a different sign never leaves the step.
//
// This needs finite operands throughout (infinity * 0 is not a zero). The kernel runs only
// when the step starts at |x|, |y|, |z| < 2^1000 with |h| < 2, and it is chosen only when
// every |coefficient| <= 32. Then a right-hand side is at most 2^9 * m^2 at a stage point
// of size at most m >= 1 (ten terms, each at most 32 * m^2), an increment at most 2^10 * m^2,
// so the four stage points stay below 2^1000, 2^2011, 2^4033 and 2^8077 and every value of
// the step below 2^16165, well inside the largest extended value (about 2^16384). Nothing
// overflows, every operand is finite, and neither the literal nor the sparse step raises a
// watched fault flag (overflow, division by zero, invalid): they agree on the flags too.
// Outside these bounds the literal step runs.
//
// A coefficient of 1 or -1 multiplies exactly: v * 1 is v and v * -1 is -v, bit for bit,
// for every finite v, so the kernel writes v or -v, and (v * 1) * w as v * w,
// (v * -1) * w as (-v) * w. These terms keep their values.
//
// The rest of the step is runge_kutta_step's operations in its order; only the partial
// weighted sum ((k3 + k2) * 2) + k1 is formed before the fourth stage instead of after it,
// which frees registers but changes no value.

constexpr long double largest_coefficient = 32;

// The biased exponent of an extended value (0 for zeros and subnormals, 32767 for
// infinities and NaNs), read from its bits so that the test stays off the x87 stack.
inline unsigned biased_exponent(const long double& v) {
  std::uint16_t sign_and_exponent;
  std::memcpy(&sign_and_exponent, reinterpret_cast<const unsigned char*>(&v) + 8, 2);
  return sign_and_exponent & 0x7fffu;
}
constexpr unsigned exponent_bias = 16383;

// |x|, |y|, |z| < 2^1000 and |h| < 2 (so also all finite).
inline bool within_bounds(const Point& p, const long double& h) {
  constexpr unsigned coordinate_limit = exponent_bias + 1000;
  return biased_exponent(p.x) < coordinate_limit && biased_exponent(p.y) < coordinate_limit &&
         biased_exponent(p.z) < coordinate_limit && biased_exponent(h) <= exponent_bias;
}

// v times coefficient c of the given kind.
template <Coefficient kind>
inline long double times(long double v, long double c) {
  if constexpr (kind == Coefficient::one) {
    return v;
  } else if constexpr (kind == Coefficient::minus_one) {
    return -v;
  } else {
    return v * c;
  }
}

// The sparse sum F of the right-hand side whose coefficients are elements base + 1 to
// base + 10, in term order.
template <CoefficientKinds kinds, int base>
inline long double sparse_term_sum(const long double* a, long double x, long double y,
                                   long double z) {
  const long double* c = a + base;
  long double s = 0;
  bool started = false;
  auto add = [&](long double term) {
    if (started) {
      s = s + term;
    } else {
      s = term;
      started = true;
    }
  };
  constexpr auto k = [](int t) { return kind_of(kinds, base + t); };
  constexpr Coefficient zero = Coefficient::zero;
  // The literal sum starts with x * c[2] + c[1]; addition is commutative, bit for bit.
  if constexpr (k(1) != zero) add(c[1]);
  if constexpr (k(2) != zero) add(times<k(2)>(x, c[2]));
  if constexpr (k(3) != zero) add(times<k(3)>(x, c[3]) * x);
  if constexpr (k(4) != zero) add(times<k(4)>(x, c[4]) * y);
  if constexpr (k(5) != zero) add(times<k(5)>(x, c[5]) * z);
  if constexpr (k(6) != zero) add(times<k(6)>(y, c[6]));
  if constexpr (k(7) != zero) add(times<k(7)>(y, c[7]) * y);
  if constexpr (k(8) != zero) add(times<k(8)>(y, c[8]) * z);
  if constexpr (k(9) != zero) add(times<k(9)>(z, c[9]));
  if constexpr (k(10) != zero) add(times<k(10)>(z, c[10]) * z);
  return s;
}

template <CoefficientKinds kinds>
void sparse_runge_kutta_step(const CoefficientTable& a, Point& p, long double h) {
  if (!within_bounds(p, h)) {
    runge_kutta_step(a, p, h);
    return;
  }
  const long double* c = a.data();
  auto dx = [c](long double u, long double v, long double w) {
    return sparse_term_sum<kinds, 0>(c, u, v, w);
  };
  auto dy = [c](long double u, long double v, long double w) {
    return sparse_term_sum<kinds, 10>(c, u, v, w);
  };
  auto dz = [c](long double u, long double v, long double w) {
    return sparse_term_sum<kinds, 20>(c, u, v, w);
  };

  const long double x = p.x, y = p.y, z = p.z;
  const long double k1x = dx(x, y, z) * h, k1y = dy(x, y, z) * h, k1z = dz(x, y, z) * h;
  const long double x2 = k1x * 0.5L + x, y2 = k1y * 0.5L + y, z2 = k1z * 0.5L + z;
  const long double k2x = dx(x2, y2, z2) * h, k2y = dy(x2, y2, z2) * h, k2z = dz(x2, y2, z2) * h;
  const long double x3 = k2x * 0.5L + x, y3 = k2y * 0.5L + y, z3 = k2z * 0.5L + z;
  const long double k3x = dx(x3, y3, z3) * h, k3y = dy(x3, y3, z3) * h, k3z = dz(x3, y3, z3) * h;
  const long double x4 = k3x + x, y4 = k3y + y, z4 = k3z + z;
  const long double sx = ((k3x + k2x) * 2.0L) + k1x;
  const long double sy = ((k3y + k2y) * 2.0L) + k1y;
  const long double sz = ((k3z + k2z) * 2.0L) + k1z;
  const long double k4x = dx(x4, y4, z4) * h, k4y = dy(x4, y4, z4) * h, k4z = dz(x4, y4, z4) * h;
  const long double new_x = (sx + k4x) / 6.0L + x;
  const long double new_y = (sy + k4y) / 6.0L + y;
  const long double new_z = (sz + k4z) / 6.0L + z;
  if (new_x == 0 || new_y == 0 || new_z == 0) {
    runge_kutta_step(a, p, h);
    return;
  }
  p = Point{new_x, new_y, new_z};
}

void literal_step(const CoefficientTable& a, Point& p, long double h) { runge_kutta_step(a, p, h); }

// The kinds with only the zeros kept: 1 and -1 become any value.
constexpr CoefficientKinds zeros_only(CoefficientKinds kinds) {
  CoefficientKinds any = 0;
  for (int i = 1; i <= 30; ++i) {
    if (kind_of(kinds, i) != Coefficient::zero) {
      any |= static_cast<CoefficientKinds>(Coefficient::any) << (2 * (i - 1));
    }
  }
  return any;
}

struct Kernel {
  CoefficientKinds kinds;
  StepFunction step;
};

// For every built-in case, a kernel for its exact coefficient kinds, then (for codes of
// one's own with the same zeros) one for its zeros only; the first that fits is taken.
template <std::size_t... i>
constexpr std::array<Kernel, 2 * sizeof...(i)> make_kernels(std::index_sequence<i...>) {
  return {Kernel{coefficient_kinds(case_catalogue[i].code),
                 &sparse_runge_kutta_step<coefficient_kinds(case_catalogue[i].code)>}...,
          Kernel{zeros_only(coefficient_kinds(case_catalogue[i].code)),
                 &sparse_runge_kutta_step<zeros_only(coefficient_kinds(case_catalogue[i].code))>}...};
}

constexpr auto kernels = make_kernels(std::make_index_sequence<case_catalogue.size()>{});

// True when a kernel for these kinds computes this table's step.
bool fits(CoefficientKinds kinds, const CoefficientTable& a) {
  for (int i = 1; i <= 30; ++i) {
    switch (kind_of(kinds, i)) {
      case Coefficient::zero:
        if (a[i] != 0) return false;
        break;
      case Coefficient::one:
        if (a[i] != 1) return false;
        break;
      case Coefficient::minus_one:
        if (a[i] != -1) return false;
        break;
      case Coefficient::any:
        break;
    }
  }
  return true;
}

const Kernel* find_kernel(const CoefficientTable& a) {
  for (int i = 1; i <= 30; ++i) {
    if (!(std::fabs(a[i]) <= largest_coefficient)) return nullptr;
  }
  for (const Kernel& k : kernels) {
    if (fits(k.kinds, a)) return &k;
  }
  return nullptr;
}

}  // namespace

std::uint32_t term_pattern(const CoefficientTable& a) {
  std::uint32_t pattern = 0;
  for (int i = 1; i <= 30; ++i) {
    if (a[i] != 0) pattern |= std::uint32_t{1} << (i - 1);
  }
  return pattern;
}

StepFunction fastest_step(const CoefficientTable& a) {
  const Kernel* k = find_kernel(a);
  return k ? k->step : &literal_step;
}

bool has_sparse_step(const CoefficientTable& a) { return find_kernel(a) != nullptr; }

}  // namespace flow

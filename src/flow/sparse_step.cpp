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
// The kernel of a built-in case has its coefficients as constants: coefficient_value
// decoded at compile time, the same correctly rounded division, so the same values. It is
// chosen only for a table equal to them, element for element.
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

// |x|, |y|, |z| < 2^1000 (so also all finite).
inline bool small_coordinates(const Point& p) {
  constexpr unsigned coordinate_limit = exponent_bias + 1000;
  return biased_exponent(p.x) < coordinate_limit && biased_exponent(p.y) < coordinate_limit &&
         biased_exponent(p.z) < coordinate_limit;
}

// |h| < 2.
inline bool small_step(const long double& h) { return biased_exponent(h) <= exponent_bias; }

// No coordinate is an infinity or a NaN.
inline bool finite(const Point& p) {
  constexpr unsigned not_finite = 0x7fff;
  return biased_exponent(p.x) != not_finite && biased_exponent(p.y) != not_finite &&
         biased_exponent(p.z) != not_finite;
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

// The `known` of a kernel whose coefficients are read from the table.
constexpr int from_table = -1;

// The coefficient of term t of the right-hand side at `base` in the table a. A kernel for
// built-in case `known` has it as a constant, decoded at compile time to the same value: a
// constant that needs few bits (such as 1, -4 or 0.5) loads faster than an extended value
// from memory.
template <int known, int base, int t>
inline long double coefficient(const long double* a) {
  if constexpr (known == from_table) {
    return a[base + t];
  } else {
    constexpr long double value =
        coefficient_value(static_cast<unsigned char>(case_catalogue[known].code[base + t]));
    return value;
  }
}

// The sparse sum F of the right-hand side whose coefficients are elements base + 1 to
// base + 10, in term order.
template <CoefficientKinds kinds, int known, int base>
inline long double sparse_term_sum(const long double* a, long double x, long double y,
                                   long double z) {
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
  if constexpr (k(1) != zero) add(coefficient<known, base, 1>(a));
  if constexpr (k(2) != zero) add(times<k(2)>(x, coefficient<known, base, 2>(a)));
  if constexpr (k(3) != zero) add(times<k(3)>(x, coefficient<known, base, 3>(a)) * x);
  if constexpr (k(4) != zero) add(times<k(4)>(x, coefficient<known, base, 4>(a)) * y);
  if constexpr (k(5) != zero) add(times<k(5)>(x, coefficient<known, base, 5>(a)) * z);
  if constexpr (k(6) != zero) add(times<k(6)>(y, coefficient<known, base, 6>(a)));
  if constexpr (k(7) != zero) add(times<k(7)>(y, coefficient<known, base, 7>(a)) * y);
  if constexpr (k(8) != zero) add(times<k(8)>(y, coefficient<known, base, 8>(a)) * z);
  if constexpr (k(9) != zero) add(times<k(9)>(z, coefficient<known, base, 9>(a)));
  if constexpr (k(10) != zero) add(times<k(10)>(z, coefficient<known, base, 10>(a)) * z);
  return s;
}

// The step's operations in their fixed order (runge_kutta_step's, with the partial
// weighted sum formed before the fourth stage) over the three sums of terms, from (x, y, z)
// within bounds: sets the new point and returns true, or returns false when a coordinate
// of the new point is a zero, whose sign the literal step must settle.
template <class Dx, class Dy, class Dz>
[[gnu::always_inline]] inline bool step_values(const Dx& dx, const Dy& dy, const Dz& dz, long double x,
                                               long double y, long double z, long double h, long double& new_x,
                                               long double& new_y, long double& new_z) {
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
  new_x = (sx + k4x) / 6.0L + x;
  new_y = (sy + k4y) / 6.0L + y;
  new_z = (sz + k4z) / 6.0L + z;
  return new_x != 0 && new_y != 0 && new_z != 0;
}

// The sparse step from (x, y, z), which must be within bounds: sets the new point and
// returns true, or returns false (leaving it unset) when a coordinate of the new point is a
// zero, whose sign the literal step must settle.
template <CoefficientKinds kinds, int known>
[[gnu::always_inline]] inline bool sparse_step_values(const long double* c, long double x,
                                                     long double y, long double z, long double h,
                                                     long double& new_x, long double& new_y,
                                                     long double& new_z) {
  auto dx = [c](long double u, long double v, long double w) {
    return sparse_term_sum<kinds, known, 0>(c, u, v, w);
  };
  auto dy = [c](long double u, long double v, long double w) {
    return sparse_term_sum<kinds, known, 10>(c, u, v, w);
  };
  auto dz = [c](long double u, long double v, long double w) {
    return sparse_term_sum<kinds, known, 20>(c, u, v, w);
  };
  return step_values(dx, dy, dz, x, y, z, h, new_x, new_y, new_z);
}

template <CoefficientKinds kinds, int known>
void sparse_runge_kutta_step(const CoefficientTable& a, Point& p, long double h) {
  long double x, y, z;
  if (!small_step(h) || !small_coordinates(p) ||
      !sparse_step_values<kinds, known>(a.data(), p.x, p.y, p.z, h, x, y, z)) {
    runge_kutta_step(a, p, h);
    return;
  }
  p = Point{x, y, z};
}

// The contract of StepRunFunction around one step function: each point written `stride`
// bytes after the one before, stopping after the first that is not finite.
template <class Step>
[[gnu::always_inline]] inline std::size_t run_of_steps(Point& p, Point* out, std::size_t stride,
                                                       std::size_t n, Step step) {
  auto* next = reinterpret_cast<unsigned char*>(out);
  std::size_t taken = 0;
  while (taken < n) {
    step(p);
    *reinterpret_cast<Point*>(next) = p;
    next += stride;
    ++taken;
    if (!finite(p)) break;
  }
  return taken;
}

// Many steps, each one sparse_runge_kutta_step's, with the test of the step size made once.
// (Keeping the point in registers from step to step was tried: it is slower, because the
// x87 stack then has fewer registers for the step itself.)
template <CoefficientKinds kinds, int known>
std::size_t sparse_runge_kutta_run(const CoefficientTable& a, Point& p, long double h, Point* out,
                                   std::size_t stride, std::size_t n) {
  const bool h_small = small_step(h);
  return run_of_steps(p, out, stride, n, [&](Point& q) {
    long double x, y, z;
    if (h_small && small_coordinates(q) &&
        sparse_step_values<kinds, known>(a.data(), q.x, q.y, q.z, h, x, y, z)) {
      q = Point{x, y, z};
    } else {
      runge_kutta_step(a, q, h);
    }
  });
}

void literal_step(const CoefficientTable& a, Point& p, long double h) { runge_kutta_step(a, p, h); }

std::size_t literal_run(const CoefficientTable& a, Point& p, long double h, Point* out,
                        std::size_t stride, std::size_t n) {
  return run_of_steps(p, out, stride, n, [&](Point& q) { runge_kutta_step(a, q, h); });
}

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
  int known;  // the built-in case whose coefficients it has as constants, or from_table
  StepFunction step;
  StepRunFunction run;
};

template <CoefficientKinds kinds, int known>
constexpr Kernel kernel() {
  return Kernel{kinds, known, &sparse_runge_kutta_step<kinds, known>,
                &sparse_runge_kutta_run<kinds, known>};
}

// For every built-in case, a kernel for exactly its coefficients, then (for codes of one's
// own with the same zeros) one for its zeros only; the first that fits is taken.
template <std::size_t... i>
constexpr std::array<Kernel, 2 * sizeof...(i)> make_kernels(std::index_sequence<i...>) {
  return {kernel<coefficient_kinds(case_catalogue[i].code), static_cast<int>(i)>()...,
          kernel<zeros_only(coefficient_kinds(case_catalogue[i].code)), from_table>()...};
}

// For a table that no compiled kernel fits, the same sparse sums with the nonzero terms
// listed when the run starts: the terms left out, and the operations and their order for
// the others, are those of sparse_term_sum, so the argument above holds as it stands.
struct TermList {
  int count[3] = {0, 0, 0};
  int term[3][10];          // term index 1..10, in term order
  long double value[3][10]; // its coefficient
};

TermList nonzero_terms(const CoefficientTable& a) {
  TermList list;
  for (int e = 0; e < 3; ++e) {
    for (int t = 1; t <= 10; ++t) {
      const long double c = a[10 * e + t];
      if (c == 0) continue;
      list.term[e][list.count[e]] = t;
      list.value[e][list.count[e]] = c;
      ++list.count[e];
    }
  }
  return list;
}

[[gnu::always_inline]] inline long double listed_term_sum(const TermList& list, int e, long double x, long double y,
                                   long double z) {
  long double s = 0;
  for (int k = 0; k < list.count[e]; ++k) {
    const long double c = list.value[e][k];
    long double term;
    switch (list.term[e][k]) {
      case 1: term = c; break;
      case 2: term = x * c; break;
      case 3: term = (x * c) * x; break;
      case 4: term = (x * c) * y; break;
      case 5: term = (x * c) * z; break;
      case 6: term = y * c; break;
      case 7: term = (y * c) * y; break;
      case 8: term = (y * c) * z; break;
      case 9: term = z * c; break;
      default: term = (z * c) * z; break;
    }
    s = k == 0 ? term : s + term;
  }
  return s;
}

// sparse_step_values with the listed sums.
[[gnu::always_inline]] inline bool listed_step_values(const TermList& list, long double x, long double y, long double z,
                               long double h, long double& new_x, long double& new_y,
                               long double& new_z) {
  auto dx = [&](long double u, long double v, long double w) { return listed_term_sum(list, 0, u, v, w); };
  auto dy = [&](long double u, long double v, long double w) { return listed_term_sum(list, 1, u, v, w); };
  auto dz = [&](long double u, long double v, long double w) { return listed_term_sum(list, 2, u, v, w); };
  return step_values(dx, dy, dz, x, y, z, h, new_x, new_y, new_z);
}

void listed_runge_kutta_step(const CoefficientTable& a, Point& p, long double h) {
  long double x, y, z;
  if (!small_step(h) || !small_coordinates(p) ||
      !listed_step_values(nonzero_terms(a), p.x, p.y, p.z, h, x, y, z)) {
    runge_kutta_step(a, p, h);
    return;
  }
  p = Point{x, y, z};
}

std::size_t listed_runge_kutta_run(const CoefficientTable& a, Point& p, long double h, Point* out,
                                   std::size_t stride, std::size_t n) {
  const bool h_small = small_step(h);
  const TermList list = nonzero_terms(a);
  return run_of_steps(p, out, stride, n, [&](Point& q) {
    long double x, y, z;
    if (h_small && small_coordinates(q) && listed_step_values(list, q.x, q.y, q.z, h, x, y, z)) {
      q = Point{x, y, z};
    } else {
      runge_kutta_step(a, q, h);
    }
  });
}

// The listed sums pay a branch per term: worth it while at most this many of the 30
// terms are nonzero (measured with speed_bench); a denser table takes the literal step.
constexpr int most_listed_terms = 20;

// Whether a table gets the listed sums: small coefficients (as for every kernel) and few
// nonzero terms.
bool listed_fits(const CoefficientTable& a) {
  int nonzero = 0;
  for (int i = 1; i <= 30; ++i) {
    if (!(std::fabs(a[i]) <= largest_coefficient)) return false;
    nonzero += a[i] != 0;
  }
  return nonzero <= most_listed_terms;
}

constexpr auto kernels = make_kernels(std::make_index_sequence<case_catalogue.size()>{});

// True when the kernel computes this table's step.
bool fits(const Kernel& kernel, const CoefficientTable& a) {
  if (kernel.known != from_table) {
    const char* code = case_catalogue[kernel.known].code;
    for (int i = 1; i <= 30; ++i) {
      if (a[i] != coefficient_value(static_cast<unsigned char>(code[i]))) return false;
    }
    return true;
  }
  for (int i = 1; i <= 30; ++i) {
    switch (kind_of(kernel.kinds, i)) {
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
    if (fits(k, a)) return &k;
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
  if (k) return k->step;
  return listed_fits(a) ? &listed_runge_kutta_step : &literal_step;
}

StepRunFunction fastest_step_run(const CoefficientTable& a) {
  const Kernel* k = find_kernel(a);
  if (k) return k->run;
  return listed_fits(a) ? &listed_runge_kutta_run : &literal_run;
}

bool has_sparse_step(const CoefficientTable& a) { return find_kernel(a) != nullptr; }

}  // namespace flow

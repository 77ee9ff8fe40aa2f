// The inner loop of analysis::lyapunov_spectrum, included twice by spectrum_kernels.cpp,
// each time inside its own namespace: once under target("avx2"), once for SSE2. Not a
// public header.
//
// The loop structure (steps, orthonormalisation points, batches, escape test, progress)
// is that of flow::lyapunov_spectrum step for step; only the arithmetic is double.
// The including file includes <algorithm>, <array>, <cmath>, <tuple>, <utility>,
// analysis/spectrum_detail.h
// and base/simd.h first, outside its namespace.

// Four doubles and four 64-bit integers in one vector (two registers on SSE2).
using V4 = base::simd::Vectors<4>::Doubles;
using I4 = base::simd::Vectors<4>::Integers;

namespace {

struct Lanes {
  V4 r[3];  // coordinate e of tangent vectors 0..2 (lanes 0-2) and of the point (lane 3)
};

struct Model {
  // Lane matrix entry [e][v] = base[e][v] + gx[e][v] * x + gy[e][v] * y + gz[e][v] * z.
  V4 base[3][3], gx[3][3], gy[3][3], gz[3][3];
  V4 constant[3];  // (0, 0, 0, c_e)
  // trace of the Jacobian = t0 + tx x + ty y + tz z
  double t0, tx, ty, tz;
};

inline Model make_model(const detail::Forms& f) {
  Model m{};
  for (int e = 0; e < 3; ++e) {
    for (int v = 0; v < 3; ++v) {
      const auto& g = f.jacobian[e][v];  // J[e][v] = g0 + g1 x + g2 y + g3 z
      // Tangent lanes take J; the point lane takes (A + J) / 2 = g0 + (g1 x + ...) / 2.
      m.base[e][v] = V4{g[0], g[0], g[0], g[0]};
      m.gx[e][v] = V4{g[1], g[1], g[1], g[1] / 2};
      m.gy[e][v] = V4{g[2], g[2], g[2], g[2] / 2};
      m.gz[e][v] = V4{g[3], g[3], g[3], g[3] / 2};
    }
    m.constant[e] = V4{0, 0, 0, f.constant[e]};
  }
  m.t0 = f.jacobian[0][0][0] + f.jacobian[1][1][0] + f.jacobian[2][2][0];
  m.tx = f.jacobian[0][0][1] + f.jacobian[1][1][1] + f.jacobian[2][2][1];
  m.ty = f.jacobian[0][0][2] + f.jacobian[1][1][2] + f.jacobian[2][2][2];
  m.tz = f.jacobian[0][0][3] + f.jacobian[1][1][3] + f.jacobian[2][2][3];
  return m;
}

// Which coefficients the kernel reads: bit 10 * e + t - 1 for term t of equation e. A
// kernel compiled for a mask leaves out every term outside it, so the built-in flows,
// which use 4 to 8 of the 30 coefficients, take a fraction of the work of a full one.
// Any mask that covers a table's non-zero coefficients gives its result.
template <std::uint32_t M>
constexpr bool has(int e, int t) {
  return (M >> (10 * e + t - 1)) & 1u;
}
// The terms in the Jacobian entry [e][v] = g0 + g1 x + g2 y + g3 z (see detail::Forms).
constexpr int jacobian_term[3][4] = {{2, 3, 4, 5}, {6, 4, 7, 8}, {9, 5, 8, 10}};

template <std::uint32_t M, int E, int V>
constexpr bool column_used() {
  return has<M>(E, jacobian_term[V][0]) || has<M>(E, jacobian_term[V][1]) ||
         has<M>(E, jacobian_term[V][2]) || has<M>(E, jacobian_term[V][3]);
}

// The kernels are compiled without signed zeros, so the zero each sum starts from
// costs nothing when a term is left out.
template <std::uint32_t M, int E, int V>
[[gnu::always_inline]] inline V4 entry(const Model& m, const V4& X, const V4& Y, const V4& Z) {
  V4 a = V4{0, 0, 0, 0}, b = V4{0, 0, 0, 0};
  if constexpr (has<M>(E, jacobian_term[V][0])) a = m.base[E][V];
  if constexpr (has<M>(E, jacobian_term[V][1])) a += m.gx[E][V] * X;
  if constexpr (has<M>(E, jacobian_term[V][2])) b = m.gy[E][V] * Y;
  if constexpr (has<M>(E, jacobian_term[V][3])) b += m.gz[E][V] * Z;
  return a + b;
}

template <std::uint32_t M, int E>
[[gnu::always_inline]] inline V4 row(const Model& m, const Lanes& s, const V4& X, const V4& Y, const V4& Z) {
  // Summed as a tree: the chain from the point to the rate is what limits the speed.
  V4 a = V4{0, 0, 0, 0}, b = V4{0, 0, 0, 0};
  if constexpr (has<M>(E, 1)) a = m.constant[E];
  if constexpr (column_used<M, E, 0>()) a += entry<M, E, 0>(m, X, Y, Z) * s.r[0];
  if constexpr (column_used<M, E, 1>()) b = entry<M, E, 1>(m, X, Y, Z) * s.r[1];
  if constexpr (column_used<M, E, 2>()) b += entry<M, E, 2>(m, X, Y, Z) * s.r[2];
  return a + b;
}

template <std::uint32_t M>
[[gnu::always_inline]] inline double trace_of(const Model& m, const Lanes& s) {
  double t = 0;
  if constexpr (has<M>(0, 2) || has<M>(1, 6) || has<M>(2, 9)) t = m.t0;
  if constexpr (has<M>(0, 3) || has<M>(1, 4) || has<M>(2, 5)) t += m.tx * s.r[0][3];
  if constexpr (has<M>(0, 4) || has<M>(1, 7) || has<M>(2, 8)) t += m.ty * s.r[1][3];
  if constexpr (has<M>(0, 5) || has<M>(1, 8) || has<M>(2, 10)) t += m.tz * s.r[2][3];
  return t;
}

template <std::uint32_t M>
[[gnu::always_inline]] inline void rates(const Model& m, const Lanes& s, Lanes& k, double& trace) {
  // The point's coordinates in every lane: one permutation each, no trip through a scalar.
  const I4 last = I4{3, 3, 3, 3};
  const V4 X = __builtin_shuffle(s.r[0], last), Y = __builtin_shuffle(s.r[1], last),
           Z = __builtin_shuffle(s.r[2], last);
  k.r[0] = row<M, 0>(m, s, X, Y, Z);
  k.r[1] = row<M, 1>(m, s, X, Y, Z);
  k.r[2] = row<M, 2>(m, s, X, Y, Z);
  trace = trace_of<M>(m, s);
}

// Calls f(k) for k = 0 .. N - 1, each call inlined with its own constant k: code for the runs
// side by side (one or two) is written once, and their states, indexed by constants only,
// stay in registers.
template <class F, int... K>
[[gnu::always_inline]] inline void each_of(F& f, std::integer_sequence<int, K...>) {
  (f(std::integral_constant<int, K>{}), ...);
}
template <int N, class F>
[[gnu::always_inline]] inline void each(F f) {
  each_of(f, std::make_integer_sequence<int, N>{});
}

// The I-th of the masks Ms.
template <std::size_t I, std::uint32_t... Ms>
constexpr std::uint32_t mask_at = std::array<std::uint32_t, sizeof...(Ms)>{Ms...}[I];

// One RK4 step of each of the runs side by side, run i of a flow of mask Ms[i],
// interleaved stage by stage: the chain from the point to its rate is what limits one
// run, so a second run's independent chain goes on beside it in the same time. Every
// run's arithmetic is that of the run alone, operation for operation.
template <std::uint32_t... Ms, int N = sizeof...(Ms)>
[[gnu::always_inline]] inline void rk4(const Model* const (&m)[N], Lanes (&s)[N], double (&divergence)[N],
                                       const double (&h)[N]) {
  Lanes k1[N], k2[N], k3[N], k4[N], t[N];
  double q1[N], q2[N], q3[N], q4[N];
  auto towards = [&](const Lanes& from, const Lanes& k, double c, Lanes& to) __attribute__((always_inline)) {
    const V4 C = V4{c, c, c, c};
    for (int e = 0; e < 3; ++e) to.r[e] = from.r[e] + k.r[e] * C;
  };
  auto rates_of = [&](auto i, const Lanes& at, Lanes& k, double& q) __attribute__((always_inline)) {
    rates<mask_at<decltype(i)::value, Ms...>>(*m[i], at, k, q);
  };
  each<N>([&](auto i) __attribute__((always_inline)) { rates_of(i, s[i], k1[i], q1[i]); });
  each<N>([&](auto i) __attribute__((always_inline)) { towards(s[i], k1[i], h[i] / 2, t[i]); });
  each<N>([&](auto i) __attribute__((always_inline)) { rates_of(i, t[i], k2[i], q2[i]); });
  each<N>([&](auto i) __attribute__((always_inline)) { towards(s[i], k2[i], h[i] / 2, t[i]); });
  each<N>([&](auto i) __attribute__((always_inline)) { rates_of(i, t[i], k3[i], q3[i]); });
  each<N>([&](auto i) __attribute__((always_inline)) { towards(s[i], k3[i], h[i], t[i]); });
  each<N>([&](auto i) __attribute__((always_inline)) { rates_of(i, t[i], k4[i], q4[i]); });
  each<N>([&](auto i) __attribute__((always_inline)) {
    const double w = h[i] / 6;
    const V4 W = V4{w, w, w, w};
    for (int e = 0; e < 3; ++e) s[i].r[e] += (k1[i].r[e] + 2 * (k2[i].r[e] + k3[i].r[e]) + k4[i].r[e]) * W;
    divergence[i] += (q1[i] + 2 * (q2[i] + q3[i]) + q4[i]) * w;
  });
}

// Modified Gram-Schmidt of the three tangent vectors; returns each one's length after the
// earlier ones were taken out of it.
inline std::array<double, 3> orthonormalise(Lanes& s) {
  double v[3][3];
  for (int i = 0; i < 3; ++i)
    for (int e = 0; e < 3; ++e) v[i][e] = s.r[e][i];
  std::array<double, 3> logs{};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < i; ++k) {
      const double c = v[i][0] * v[k][0] + v[i][1] * v[k][1] + v[i][2] * v[k][2];
      for (int e = 0; e < 3; ++e) v[i][e] -= c * v[k][e];
    }
    const double n = std::sqrt(v[i][0] * v[i][0] + v[i][1] * v[i][1] + v[i][2] * v[i][2]);
    logs[i] = n;
    for (int e = 0; e < 3; ++e) v[i][e] /= n;
  }
  for (int i = 0; i < 3; ++i)
    for (int e = 0; e < 3; ++e) s.r[e][i] = v[i][e];
  return logs;
}

// Written so that a NaN coordinate fails too; only lane 3 (the point) is bounded.
[[gnu::always_inline]] inline bool within(const Lanes& s, const V4& bound) {
  const auto ok = (s.r[0] <= bound) & (s.r[1] <= bound) & (s.r[2] <= bound) &
                  (-s.r[0] <= bound) & (-s.r[1] <= bound) & (-s.r[2] <= bound);
  return ok[3] != 0;
}

// The kernels by number: the built-in patterns in the catalogue's order, then all terms.
constexpr int kernel_count = static_cast<int>(detail::catalogue_masks.size()) + 1;
template <int I>
constexpr std::uint32_t mask_of_kernel = I + 1 < kernel_count ? detail::catalogue_masks[I] : detail::all_terms;
constexpr int kernel_of_mask(std::uint32_t mask) {
  for (int i = 0; i + 1 < kernel_count; ++i) {
    if (detail::catalogue_masks[static_cast<std::size_t>(i)] == mask) return i;
  }
  return kernel_count - 1;
}

// What runs of every kernel share: which kernel, for making two side by side.
class RunBase : public detail::SpectrumRun {
 public:
  explicit RunBase(int kernel) : kernel_(kernel) {}
  bool pairs_with(const detail::SpectrumRun& other) const override;
  std::array<bool, 2> advance_with(detail::SpectrumRun& other, std::int64_t budget) override;

 private:
  const int kernel_;
};

template <std::uint32_t M>
class Run;

template <std::uint32_t... Ms>
void go(const std::tuple<Run<Ms>*...>& runs, const std::array<std::int64_t, sizeof...(Ms)>& until);

template <std::uint32_t M0, std::uint32_t M1>
std::array<bool, 2> advance_pair(RunBase& first, RunBase& second, std::int64_t budget);

// One spectrum run, made in slices: advance(budget) goes on for about `budget` steps (whole
// orthonormalisation intervals) and says whether the run has ended. The steps, their order
// and every figure are those of one call going from the start to the end; a batch of runs
// on fewer workers than runs takes turns slice by slice, so that all end together. Two runs
// can make their slices side by side on one thread (advance_with), each with the steps and
// figures it has alone.
template <std::uint32_t M>
class Run final : public RunBase {
 public:
  Run(const detail::Forms& forms, const detail::Plan& plan, flow::LyapunovProgress progress)
      : RunBase(kernel_of_mask(M)), m_(make_model(forms)), plan_(plan), progress_(std::move(progress)) {
    for (int e = 0; e < 3; ++e) {
      s_.r[e] = V4{e == 0 ? 1.0 : 0.0, e == 1 ? 1.0 : 0.0, e == 2 ? 1.0 : 0.0, plan.start[e]};
    }
    total_ = plan.transient_steps + plan.window_steps;
    batch_end_ = plan.intervals / plan.batches;
    out_.batch_rates.reserve(static_cast<std::size_t>(plan.batches));
    begin_interval();
  }

  bool advance(std::int64_t budget) override {
    go<M>(std::tuple<Run*>{this}, {slice_end(budget)});
    return ended_;
  }

  detail::RawSpectrum& result() override { return out_; }

 private:
  template <std::uint32_t... Ms>
  friend void go(const std::tuple<Run<Ms>*...>& runs, const std::array<std::int64_t, sizeof...(Ms)>& until);
  template <std::uint32_t M0, std::uint32_t M1>
  friend std::array<bool, 2> advance_pair(RunBase& first, RunBase& second, std::int64_t budget);

  // The step at which a slice of `budget` steps from here ends (at the first interval's end
  // at or after it).
  std::int64_t slice_end(std::int64_t budget) const { return budget >= total_ - step_ ? total_ : step_ + budget; }

  // Sets the interval the run goes through next: one of the transient's, orthonormalised
  // at its end, or a piece of the window; none once the window is done.
  void begin_interval() {
    const std::int64_t every = plan_.every;
    if (step_ < plan_.transient_steps) {
      // Whole intervals at a time, without a modulus in the inner loop.
      length_ = std::min(plan_.transient_steps, (step_ / every + 1) * every) - step_;
      in_transient_ = true;
    } else if (piece_ < plan_.intervals) {
      length_ = std::min(every, plan_.window_steps - window_done_);
      in_transient_ = false;
    } else {
      length_ = 0;
    }
    left_ = length_;
  }

  // What the run does at the end of an interval (step_ at it): the transient's intervals
  // only orthonormalise; a piece of the window adds its point to the boxes and the spread,
  // and the lengths of its vectors to the logarithms.
  void end_interval(Lanes& s, double& divergence) {
    if (in_transient_) {
      orthonormalise(s);
      if (step_ == plan_.transient_steps) divergence = 0;
    } else {
      const std::int64_t n = length_;
      const std::int64_t intervals = plan_.intervals;
      window_done_ += n;
      batch_steps_ += n;
      {
        const V4 here{s.r[0][3], s.r[1][3], s.r[2][3], 0};
        const int half = 2 * piece_ < intervals ? 0 : 1;
        if (box_empty_[half]) {
          box_low_[half] = box_high_[half] = here;
          box_empty_[half] = false;
        } else {
          // As std::min and std::max choose: the new value only when it is strictly beyond.
          box_low_[half] = here < box_low_[half] ? here : box_low_[half];
          box_high_[half] = box_high_[half] < here ? here : box_high_[half];
        }
        out_.spread.take(here[0], here[1], here[2]);
      }
      const auto lengths = orthonormalise(s);
      for (int i = 0; i < 3; ++i) {
        product_[i] *= lengths[i];
        if (!(product_[i] >= 0x1p-500 && product_[i] <= 0x1p500)) {
          int e = 0;
          product_[i] = std::frexp(product_[i], &e);
          binary_exponent_[i] += e;
        }
      }
      if (piece_ + 1 == batch_end_) {
        const double length = static_cast<double>(batch_steps_) * plan_.step;
        std::array<double, 3> logs;
        for (int i = 0; i < 3; ++i) {
          logs[i] = std::log(product_[i]) + static_cast<double>(binary_exponent_[i]) * 0.69314718055994530942;
          total_logs_[i] += logs[i];
          product_[i] = 1;
          binary_exponent_[i] = 0;
        }
        out_.batch_rates.push_back({logs[0] / length, logs[1] / length, logs[2] / length});
        batch_steps_ = 0;
        ++batch_;
        batch_end_ = intervals * (batch_ + 1) / plan_.batches;
      }
      ++piece_;
    }
    begin_interval();
    if (length_ == 0) finish(s, divergence);
  }

  // The run has left the bound at step_ (its state in s_).
  void escape() {
    out_.escaped = true;
    out_.steps = step_;
    for (int e = 0; e < 3; ++e) out_.final_point[e] = s_.r[e][3];
    report(total_);
    ended_ = true;
  }

  // The window is done: the figures.
  void finish(const Lanes& s, double divergence) {
    s_ = s;
    divergence_ = divergence;
    report(total_);
    for (int half = 0; half < 2; ++half) {
      flow::PointBox& box = half == 0 ? out_.first_half : out_.second_half;
      box.empty = box_empty_[half];
      if (box.empty) continue;
      box.low = flow::Point{box_low_[half][0], box_low_[half][1], box_low_[half][2]};
      box.high = flow::Point{box_high_[half][0], box_high_[half][1], box_high_[half][2]};
    }
    out_.total_logs = total_logs_;
    out_.divergence = divergence;
    out_.steps = step_;
    for (int e = 0; e < 3; ++e) out_.final_point[e] = s.r[e][3];
    ended_ = true;
  }

  void report(std::int64_t done) const {
    if (progress_) progress_(static_cast<double>(done) / static_cast<double>(total_));
  }

  const Model m_;
  const detail::Plan plan_;
  const flow::LyapunovProgress progress_;
  Lanes s_;
  double divergence_ = 0;
  std::int64_t step_ = 0, total_ = 0;
  // The interval under way: its steps, the steps still to go in it, whether it is one of
  // the transient's.
  std::int64_t length_ = 0, left_ = 0;
  bool in_transient_ = false;
  bool ended_ = false;
  detail::RawSpectrum out_;
  // The window's tallies. The lengths of a batch are multiplied together, the exponent
  // kept apart whenever the product leaves [2^-500, 2^500], and the logarithm taken once a
  // batch: three logarithms every five steps cost as much as the steps. The rounding of
  // 10^5 products changes an exponent by some 10^-16, far below its statistical error.
  std::array<double, 3> total_logs_{};
  std::array<double, 3> product_{1, 1, 1};
  std::array<long long, 3> binary_exponent_{};
  std::int64_t batch_steps_ = 0, batch_end_ = 0, window_done_ = 0, piece_ = 0;
  int batch_ = 0;
  // The boxes of the two halves' points, in doubles while the run goes (a minimum and a
  // maximum are exact, so they become the flow::PointBox of the same points at the end):
  // a call into the 80-bit PointBox at every piece cost an eighth of the steps.
  std::array<V4, 2> box_low_{}, box_high_{};
  std::array<bool, 2> box_empty_{true, true};
};

// Advances the runs side by side (run k of a flow of mask Ms[k]), a step of each in turn,
// until one of them ends or reaches the end of its slice (`until`) at the end of an
// interval; the others stay where they are, perhaps within an interval.
template <std::uint32_t... Ms>
void go(const std::tuple<Run<Ms>*...>& runs, const std::array<std::int64_t, sizeof...(Ms)>& until) {
  constexpr int N = sizeof...(Ms);
  constexpr std::int64_t progress_every = 1 << 16;
  bool stop = false;
  each<N>([&](auto k) __attribute__((always_inline)) {
    auto& r = *std::get<decltype(k)::value>(runs);
    if (!r.ended_ && r.left_ == 0) r.finish(r.s_, r.divergence_);  // a run with no steps at all
    stop |= r.ended_;
  });
  if (stop) return;
  // The states in locals while the steps go, so that they stay in registers.
  const Model* m[N];
  Lanes s[N];
  double divergence[N], h[N];
  std::int64_t step[N], left[N];
  V4 bound[N];
  const double inf = __builtin_inf();
  each<N>([&](auto k) __attribute__((always_inline)) {
    const auto& r = *std::get<decltype(k)::value>(runs);
    m[k] = &r.m_;
    s[k] = r.s_;
    divergence[k] = r.divergence_;
    h[k] = r.plan_.step;
    step[k] = r.step_;
    left[k] = r.left_;
    bound[k] = V4{inf, inf, inf, r.plan_.bound};
  });
  auto keep = [&](auto k) __attribute__((always_inline)) {
    auto& r = *std::get<decltype(k)::value>(runs);
    r.s_ = s[k];
    r.divergence_ = divergence[k];
    r.step_ = step[k];
    r.left_ = left[k];
  };
  for (;;) {
    std::int64_t n = left[0];
    each<N>([&](auto k) __attribute__((always_inline)) { n = std::min(n, left[k]); });
    for (std::int64_t i = 0; i < n; ++i) {
      rk4<Ms...>(m, s, divergence, h);
      bool inside = true;
      each<N>([&](auto k) __attribute__((always_inline)) {
        ++step[k];
        inside &= within(s[k], bound[k]);
      });
      if (!inside) {
        each<N>([&](auto k) __attribute__((always_inline)) {
          left[k] -= i + 1;
          keep(k);
          auto& r = *std::get<decltype(k)::value>(runs);
          if (!within(s[k], bound[k])) {
            r.escape();
          } else if (step[k] % progress_every == 0) {
            r.report(step[k]);
          }
        });
        return;
      }
      each<N>([&](auto k) __attribute__((always_inline)) {
        if (step[k] % progress_every == 0) std::get<decltype(k)::value>(runs)->report(step[k]);
      });
    }
    each<N>([&](auto k) __attribute__((always_inline)) {
      left[k] -= n;
      if (left[k] > 0) return;
      auto& r = *std::get<decltype(k)::value>(runs);
      r.step_ = step[k];
      r.end_interval(s[k], divergence[k]);
      left[k] = r.left_;
      stop |= r.ended_ || step[k] >= until[k];
    });
    if (stop) break;
  }
  each<N>([&](auto k) __attribute__((always_inline)) { keep(k); });
}

// Two runs side by side for a slice of `budget` steps each; the one that has not reached
// the end of its slice when the other stops goes on alone. Whether each has ended.
template <std::uint32_t M0, std::uint32_t M1>
std::array<bool, 2> advance_pair(RunBase& first, RunBase& second, std::int64_t budget) {
  auto& a = static_cast<Run<M0>&>(first);
  auto& b = static_cast<Run<M1>&>(second);
  const std::array<std::int64_t, 2> until = {a.slice_end(budget), b.slice_end(budget)};
  go<M0, M1>(std::tuple<Run<M0>*, Run<M1>*>{&a, &b}, until);
  if (!a.ended_ && a.step_ < until[0]) go<M0>(std::tuple<Run<M0>*>{&a}, {until[0]});
  if (!b.ended_ && b.step_ < until[1]) go<M1>(std::tuple<Run<M1>*>{&b}, {until[1]});
  return {a.ended_, b.ended_};
}

template <std::uint32_t M0, std::uint32_t M1>
std::array<bool, 2> advance_swapped(RunBase& first, RunBase& second, std::int64_t budget) {
  const auto ended = advance_pair<M0, M1>(second, first, budget);
  return {ended[1], ended[0]};
}

// Which kernels have code for their runs side by side: every kernel with itself (one flow's
// runs at h and h / 2, or flows of one pattern), and each built-in pattern with its two
// neighbours in the catalogue, taken as a ring: enough for the 19 cases of a batch to pair
// whatever runs they need to (a pair for every two patterns would be 190 copies of the loop).
constexpr bool pairable(int i, int j) {
  const int built_in = kernel_count - 1;
  if (i == j) return true;
  if (i == built_in || j == built_in) return false;
  return (i + 1) % built_in == j || (j + 1) % built_in == i;
}

using PairFunction = std::array<bool, 2> (*)(RunBase&, RunBase&, std::int64_t);

template <int I, int J>
constexpr PairFunction pair_function() {
  if constexpr (!pairable(I, J)) {
    return nullptr;
  } else if constexpr (I <= J) {
    return &advance_pair<mask_of_kernel<I>, mask_of_kernel<J>>;
  } else {
    return &advance_swapped<mask_of_kernel<J>, mask_of_kernel<I>>;
  }
}

template <int... K>
constexpr std::array<PairFunction, sizeof...(K)> pair_functions(std::integer_sequence<int, K...>) {
  return {pair_function<K / kernel_count, K % kernel_count>()...};
}

// [kernel of the first run * kernel_count + kernel of the second]: nullptr where none.
constexpr auto pair_table = pair_functions(std::make_integer_sequence<int, kernel_count * kernel_count>{});

inline bool RunBase::pairs_with(const detail::SpectrumRun& other) const {
  const auto* o = dynamic_cast<const RunBase*>(&other);  // a run of another instruction set is not
  return o != nullptr && o != this && pair_table[static_cast<std::size_t>(kernel_ * kernel_count + o->kernel_)];
}

inline std::array<bool, 2> RunBase::advance_with(detail::SpectrumRun& other, std::int64_t budget) {
  auto& o = dynamic_cast<RunBase&>(other);
  return pair_table[static_cast<std::size_t>(kernel_ * kernel_count + o.kernel_)](*this, o, budget);
}

template <std::size_t... I>
std::unique_ptr<detail::SpectrumRun> dispatch(std::uint32_t mask, const detail::Forms& forms, const detail::Plan& plan,
                                              const flow::LyapunovProgress& progress, std::index_sequence<I...>) {
  std::unique_ptr<detail::SpectrumRun> run;
  const bool done = ((mask == detail::catalogue_masks[I]
                          ? (run = std::make_unique<Run<detail::catalogue_masks[I]>>(forms, plan, progress), true)
                          : false) ||
                     ...);
  if (!done) run = std::make_unique<Run<detail::all_terms>>(forms, plan, progress);
  return run;
}

}  // namespace

std::unique_ptr<detail::SpectrumRun> start_spectrum(const detail::Forms& forms, const detail::Plan& plan,
                                                    const flow::LyapunovProgress& progress) {
  return dispatch(forms.mask, forms, plan, progress, std::make_index_sequence<detail::catalogue_masks.size()>());
}

detail::RawSpectrum run_spectrum(const detail::Forms& forms, const detail::Plan& plan,
                                 const flow::LyapunovProgress& progress) {
  const auto run = start_spectrum(forms, plan, progress);
  run->advance(std::numeric_limits<std::int64_t>::max());
  return std::move(run->result());
}

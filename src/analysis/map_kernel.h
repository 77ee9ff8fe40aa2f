// The inner loop of analysis::lyapunov_map: four flows side by side, one per lane, each
// with its point and one tangent vector (the largest exponent only). Included by
// spectrum_kernels.cpp after spectrum_kernel.h, in the same namespaces (it uses that
// file's V4, has<> and column_used<>). Not a public header.
//
// The arithmetic of each lane is that of run_masked for the point (lane 3 there) and for
// tangent vector 0 (lane 0 there), operation for operation: the same entries
// g0 + g1 x + g2 y + g3 z summed as (g0 + g1 x) + (g2 y + g3 z), the point's with g1..g3
// halved, the same rows, the same RK4 sums, the same normalisation of vector 0 (which
// modified Gram-Schmidt never changes by the other vectors), the same products of
// lengths and logarithms per batch. So a lane's exponent is, bit for bit, the one
// lyapunov_spectrum gets for vector 0 of the same flow from the same start.

namespace {

struct LaneModel {
  V4 tangent[3][3][4];  // [e][v][k]: g_k of the Jacobian entry [e][v], one flow per lane
  V4 point[3][3][4];    // the same with g1..g3 halved ((A + J(p)) / 2)
  V4 constant[3];
};

inline LaneModel make_lane_model(const detail::LaneJob& job) {
  LaneModel m{};
  for (int l = 0; l < 4; ++l) {
    if (!job.live[l]) continue;
    const detail::Forms& f = job.forms[l];
    for (int e = 0; e < 3; ++e) {
      for (int v = 0; v < 3; ++v) {
        for (int k = 0; k < 4; ++k) {
          m.tangent[e][v][k][l] = f.jacobian[e][v][k];
          m.point[e][v][k][l] = k == 0 ? f.jacobian[e][v][k] : f.jacobian[e][v][k] / 2;
        }
      }
      m.constant[e][l] = f.constant[e];
    }
  }
  return m;
}

// Lane l's flow stops: its coefficients become zero, so it rests at the origin with a
// tangent vector of length 1 and costs the other lanes nothing.
inline void idle_lane(LaneModel& m, V4 (&p)[3], V4 (&t)[3], int l) {
  for (int e = 0; e < 3; ++e) {
    for (int v = 0; v < 3; ++v) {
      for (int k = 0; k < 4; ++k) m.tangent[e][v][k][l] = m.point[e][v][k][l] = 0;
    }
    m.constant[e][l] = 0;
    p[e][l] = 0;
    t[e][l] = e == 0 ? 1 : 0;
  }
}

template <std::uint32_t M, int E, int V>
[[gnu::always_inline]] inline V4 lane_entry(const V4 (&g)[4], const V4& X, const V4& Y, const V4& Z) {
  V4 a = V4{0, 0, 0, 0}, b = V4{0, 0, 0, 0};
  if constexpr (has<M>(E, jacobian_term[V][0])) a = g[0];
  if constexpr (has<M>(E, jacobian_term[V][1])) a += g[1] * X;
  if constexpr (has<M>(E, jacobian_term[V][2])) b = g[2] * Y;
  if constexpr (has<M>(E, jacobian_term[V][3])) b += g[3] * Z;
  return a + b;
}

template <std::uint32_t M, int E>
[[gnu::always_inline]] inline void lane_row(const LaneModel& m, const V4 (&p)[3], const V4 (&t)[3], V4& kp,
                                            V4& kt) {
  const V4& X = p[0];
  const V4& Y = p[1];
  const V4& Z = p[2];
  V4 a = V4{0, 0, 0, 0}, b = V4{0, 0, 0, 0}, at = V4{0, 0, 0, 0}, bt = V4{0, 0, 0, 0};
  if constexpr (has<M>(E, 1)) a = m.constant[E];
  if constexpr (column_used<M, E, 0>()) {
    a += lane_entry<M, E, 0>(m.point[E][0], X, Y, Z) * p[0];
    at += lane_entry<M, E, 0>(m.tangent[E][0], X, Y, Z) * t[0];
  }
  if constexpr (column_used<M, E, 1>()) {
    b = lane_entry<M, E, 1>(m.point[E][1], X, Y, Z) * p[1];
    bt = lane_entry<M, E, 1>(m.tangent[E][1], X, Y, Z) * t[1];
  }
  if constexpr (column_used<M, E, 2>()) {
    b += lane_entry<M, E, 2>(m.point[E][2], X, Y, Z) * p[2];
    bt += lane_entry<M, E, 2>(m.tangent[E][2], X, Y, Z) * t[2];
  }
  kp = a + b;
  kt = at + bt;
}

template <std::uint32_t M>
[[gnu::always_inline]] inline void lane_rates(const LaneModel& m, const V4 (&p)[3], const V4 (&t)[3], V4 (&kp)[3],
                                              V4 (&kt)[3]) {
  lane_row<M, 0>(m, p, t, kp[0], kt[0]);
  lane_row<M, 1>(m, p, t, kp[1], kt[1]);
  lane_row<M, 2>(m, p, t, kp[2], kt[2]);
}

template <std::uint32_t M>
[[gnu::always_inline]] inline void lane_rk4(const LaneModel& m, V4 (&p)[3], V4 (&t)[3], double h) {
  V4 k1p[3], k1t[3], k2p[3], k2t[3], k3p[3], k3t[3], k4p[3], k4t[3], sp[3], st[3];
  const V4 half = V4{h / 2, h / 2, h / 2, h / 2}, full = V4{h, h, h, h};
  lane_rates<M>(m, p, t, k1p, k1t);
  for (int e = 0; e < 3; ++e) sp[e] = p[e] + k1p[e] * half, st[e] = t[e] + k1t[e] * half;
  lane_rates<M>(m, sp, st, k2p, k2t);
  for (int e = 0; e < 3; ++e) sp[e] = p[e] + k2p[e] * half, st[e] = t[e] + k2t[e] * half;
  lane_rates<M>(m, sp, st, k3p, k3t);
  for (int e = 0; e < 3; ++e) sp[e] = p[e] + k3p[e] * full, st[e] = t[e] + k3t[e] * full;
  lane_rates<M>(m, sp, st, k4p, k4t);
  const double w = h / 6;
  const V4 W = V4{w, w, w, w};
  for (int e = 0; e < 3; ++e) {
    p[e] += (k1p[e] + 2 * (k2p[e] + k3p[e]) + k4p[e]) * W;
    t[e] += (k1t[e] + 2 * (k2t[e] + k3t[e]) + k4t[e]) * W;
  }
}

// Normalises every lane's tangent vector; returns the lengths it had.
[[gnu::always_inline]] inline V4 normalise_lanes(V4 (&t)[3]) {
  V4 n;
  for (int l = 0; l < 4; ++l) n[l] = std::sqrt(t[0][l] * t[0][l] + t[1][l] * t[1][l] + t[2][l] * t[2][l]);
  for (int e = 0; e < 3; ++e) t[e] /= n;
  return n;
}

template <std::uint32_t M>
std::array<detail::RawLargest, 4> run_largest_masked(const detail::LaneJob& job, const detail::Plan& plan,
                                                     const flow::LyapunovProgress& progress) {
  LaneModel m = make_lane_model(job);
  std::array<detail::RawLargest, 4> out{};
  const double h = plan.step;
  const V4 bound = V4{plan.bound, plan.bound, plan.bound, plan.bound};
  V4 p[3], t[3];
  std::array<bool, 4> live = job.live;
  int running = 0;
  for (int e = 0; e < 3; ++e) {
    for (int l = 0; l < 4; ++l) {
      p[e][l] = live[l] ? job.starts[l][e] : 0;
      t[e][l] = e == 0 ? 1 : 0;
    }
  }
  for (int l = 0; l < 4; ++l) {
    if (!live[l]) idle_lane(m, p, t, l);
    running += live[l];
  }
  constexpr std::int64_t progress_every = 1 << 16;
  const std::int64_t total = plan.transient_steps + plan.window_steps;
  auto report = [&](std::int64_t done) {
    if (progress) progress(static_cast<double>(done) / static_cast<double>(total));
  };
  std::int64_t step = 0;
  // After a step: a lane whose point left the bound (or is not finite) ends there.
  auto check = [&] {
    const auto ok = (p[0] <= bound) & (p[1] <= bound) & (p[2] <= bound) & (-p[0] <= bound) & (-p[1] <= bound) &
                    (-p[2] <= bound);
    if ((ok[0] & ok[1] & ok[2] & ok[3]) != 0) return;
    for (int l = 0; l < 4; ++l) {
      if (ok[l] != 0 || !live[l]) continue;
      out[l].escaped = true;
      out[l].steps = step;
      for (int e = 0; e < 3; ++e) out[l].final_point[e] = p[e][l];
      live[l] = false;
      --running;
      idle_lane(m, p, t, l);
    }
  };
  const std::int64_t every = plan.every;
  for (; step < plan.transient_steps && running > 0;) {
    const std::int64_t next = std::min(plan.transient_steps, (step / every + 1) * every);
    for (; step < next && running > 0;) {
      lane_rk4<M>(m, p, t, h);
      ++step;
      check();
      if (step % progress_every == 0) report(step);
    }
    normalise_lanes(t);
  }
  std::array<double, 4> product{1, 1, 1, 1}, total_logs{};
  std::array<long long, 4> binary_exponent{};
  std::int64_t batch_steps = 0;
  int batch = 0;
  const std::int64_t intervals = plan.intervals;
  std::int64_t batch_end = intervals / plan.batches;
  std::int64_t window_done = 0;
  for (auto& o : out) o.batch_rates.reserve(static_cast<std::size_t>(plan.batches));
  for (std::int64_t piece = 0; piece < intervals && running > 0; ++piece) {
    const std::int64_t n = std::min(every, plan.window_steps - window_done);
    for (std::int64_t i = 0; i < n && running > 0; ++i) {
      lane_rk4<M>(m, p, t, h);
      ++step;
      check();
      if (step % progress_every == 0) report(step);
    }
    window_done += n;
    batch_steps += n;
    const V4 lengths = normalise_lanes(t);
    for (int l = 0; l < 4; ++l) {
      product[l] *= lengths[l];
      if (!(product[l] >= 0x1p-500 && product[l] <= 0x1p500)) {
        int e = 0;
        product[l] = std::frexp(product[l], &e);
        binary_exponent[l] += e;
      }
    }
    if (piece + 1 == batch_end) {
      const double length = static_cast<double>(batch_steps) * h;
      for (int l = 0; l < 4; ++l) {
        const double log = std::log(product[l]) + static_cast<double>(binary_exponent[l]) * 0.69314718055994530942;
        total_logs[l] += log;
        out[l].batch_rates.push_back(log / length);
        product[l] = 1;
        binary_exponent[l] = 0;
      }
      batch_steps = 0;
      ++batch;
      batch_end = intervals * (batch + 1) / plan.batches;
    }
  }
  report(total);
  for (int l = 0; l < 4; ++l) {
    if (!live[l]) continue;
    out[l].total_log = total_logs[l];
    out[l].steps = step;
    for (int e = 0; e < 3; ++e) out[l].final_point[e] = p[e][l];
  }
  return out;
}

template <std::size_t... I>
std::array<detail::RawLargest, 4> dispatch_largest(const detail::LaneJob& job, const detail::Plan& plan,
                                                   const flow::LyapunovProgress& progress,
                                                   std::index_sequence<I...>) {
  std::array<detail::RawLargest, 4> out;
  const bool done = ((job.mask == detail::catalogue_masks[I]
                          ? (out = run_largest_masked<detail::catalogue_masks[I]>(job, plan, progress), true)
                          : false) ||
                     ...);
  if (!done) out = run_largest_masked<detail::all_terms>(job, plan, progress);
  return out;
}

}  // namespace

std::array<detail::RawLargest, 4> run_largest(const detail::LaneJob& job, const detail::Plan& plan,
                                              const flow::LyapunovProgress& progress) {
  return dispatch_largest(job, plan, progress, std::make_index_sequence<detail::catalogue_masks.size()>());
}

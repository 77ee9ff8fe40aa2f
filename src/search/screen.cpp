#include "search/screen.h"

#include <algorithm>
#include <cmath>

namespace search {

namespace {

constexpr int lanes = 4;
using V = double __attribute__((vector_size(8 * lanes)));

// The field and its derivative along the tangent vector, for every lane. Term order of
// the case codes; the monomials and their derivatives are shared by the three equations.
#define QUADFLOW_RATES(c, x, y, z, vx, vy, vz, fx, fy, fz, gx, gy, gz)                        \
  do {                                                                                       \
    const V one_ = V{} + 1;                                                                  \
    const V m_[10] = {one_, x, x * x, x * y, x * z, y, y * y, y * z, z, z * z};          \
    const V d_[10] = {V{}, vx, 2 * x * vx, x * vy + y * vx, x * vz + z * vx,              \
                      vy, 2 * y * vy, y * vz + z * vy, vz, 2 * z * vz};                      \
    V f_[3], g_[3];                                                                          \
    for (int e_ = 0; e_ < 3; ++e_) {                                                         \
      const V* k_ = c + 10 * e_;                                                             \
      V f = k_[0];                                                                           \
      V g = k_[1] * d_[1];                                                                   \
      for (int t_ = 1; t_ < 10; ++t_) f += k_[t_] * m_[t_];                                 \
      for (int t_ = 2; t_ < 10; ++t_) g += k_[t_] * d_[t_];                                 \
      f_[e_] = f;                                                                            \
      g_[e_] = g;                                                                            \
    }                                                                                        \
    fx = f_[0], fy = f_[1], fz = f_[2], gx = g_[0], gy = g_[1], gz = g_[2];                  \
  } while (0)

[[gnu::target_clones("arch=x86-64-v3", "default")]] void run_lanes(const std::vector<Flow>& flows,
                                                                  const ScreenSettings& s,
                                                                  std::vector<ScreenResult>& out) {
  const double h = s.step;
  const long every = std::max(1L, std::lround(s.renormalise / h));
  const long total_steps = std::lround(s.time / h);
  const long intervals = (total_steps + every - 1) / every;
  const long transient_intervals = std::lround(s.transient / h) / every;
  const double window = static_cast<double>((intervals - transient_intervals) * every) * h;

  V c[30];
  for (auto& v : c) v = V{} ;
  V x{}, y{}, z{}, vx{}, vy{}, vz{}, speed2{};
  long flow_of[lanes];
  long interval[lanes];
  double logs[lanes], extent[lanes];
  std::size_t next = 0;
  int active = 0;

  auto fill = [&](int lane) {
    if (next == flows.size()) {
      flow_of[lane] = -1;
      for (auto& v : c) v[lane] = 0;
      x[lane] = y[lane] = z[lane] = 0;
      vx[lane] = vy[lane] = vz[lane] = 0;
      return;
    }
    flow_of[lane] = static_cast<long>(next);
    const Flow& f = flows[next++];
    for (int p = 0; p < places; ++p) c[p][lane] = f.tenths[p] / 10.0;
    x[lane] = y[lane] = z[lane] = 0.05;
    const double u = 1 / std::sqrt(3.0);
    vx[lane] = vy[lane] = vz[lane] = u;
    interval[lane] = 0;
    logs[lane] = 0;
    extent[lane] = 0;
    ++active;
  };
  auto finish = [&](int lane, ScreenVerdict verdict, double exponent) {
    ScreenResult& r = out[static_cast<std::size_t>(flow_of[lane])];
    r.verdict = verdict;
    r.exponent = exponent;
    r.end_time = static_cast<double>(interval[lane] * every) * h;
    r.extent = extent[lane];
    --active;
    fill(lane);
  };
  for (int lane = 0; lane < lanes; ++lane) fill(lane);

  const V half = V{} + h / 2, full = V{} + h, sixth = V{} + h / 6;
  while (active > 0) {
    for (long i = 0; i < every; ++i) {
      V k1x, k1y, k1z, l1x, l1y, l1z;
      QUADFLOW_RATES(c, x, y, z, vx, vy, vz, k1x, k1y, k1z, l1x, l1y, l1z);
      speed2 = k1x * k1x + k1y * k1y + k1z * k1z;
      V k2x, k2y, k2z, l2x, l2y, l2z;
      const V x2 = x + half * k1x, y2 = y + half * k1y, z2 = z + half * k1z;
      const V u2 = vx + half * l1x, v2 = vy + half * l1y, w2 = vz + half * l1z;
      QUADFLOW_RATES(c, x2, y2, z2, u2, v2, w2, k2x, k2y, k2z, l2x, l2y, l2z);
      V k3x, k3y, k3z, l3x, l3y, l3z;
      const V x3 = x + half * k2x, y3 = y + half * k2y, z3 = z + half * k2z;
      const V u3 = vx + half * l2x, v3 = vy + half * l2y, w3 = vz + half * l2z;
      QUADFLOW_RATES(c, x3, y3, z3, u3, v3, w3, k3x, k3y, k3z, l3x, l3y, l3z);
      V k4x, k4y, k4z, l4x, l4y, l4z;
      const V x4 = x + full * k3x, y4 = y + full * k3y, z4 = z + full * k3z;
      const V u4 = vx + full * l3x, v4 = vy + full * l3y, w4 = vz + full * l3z;
      QUADFLOW_RATES(c, x4, y4, z4, u4, v4, w4, k4x, k4y, k4z, l4x, l4y, l4z);
      x += sixth * (k1x + 2 * (k2x + k3x) + k4x);
      y += sixth * (k1y + 2 * (k2y + k3y) + k4y);
      z += sixth * (k1z + 2 * (k2z + k3z) + k4z);
      vx += sixth * (l1x + 2 * (l2x + l3x) + l4x);
      vy += sixth * (l1y + 2 * (l2y + l3y) + l4y);
      vz += sixth * (l1z + 2 * (l2z + l3z) + l4z);
    }
    const V norm2 = vx * vx + vy * vy + vz * vz;
    V scale;
    for (int lane = 0; lane < lanes; ++lane) {
      scale[lane] = 1;
      if (flow_of[lane] < 0) continue;
      ++interval[lane];
      const double px = x[lane], py = y[lane], pz = z[lane];
      const double size = std::max({std::fabs(px), std::fabs(py), std::fabs(pz)});
      // Written so that a NaN fails the test too.
      if (!(size <= s.bound) || !(norm2[lane] < 1e300)) {
        finish(lane, ScreenVerdict::unbounded, 0);
        continue;
      }
      const double rest = s.rest_speed * std::max(1.0, size);
      if (speed2[lane] < rest * rest) {
        finish(lane, ScreenVerdict::equilibrium, 0);
        continue;
      }
      const double n = std::sqrt(norm2[lane]);
      if (!(n > 1e-300)) {
        // The tangent vector collapsed: every direction contracts.
        finish(lane, ScreenVerdict::equilibrium, 0);
        continue;
      }
      scale[lane] = 1 / n;
      if (interval[lane] > transient_intervals) {
        logs[lane] += std::log(n);
        extent[lane] = std::max(extent[lane], size);
      }
      if (interval[lane] == intervals) {
        const double exponent = logs[lane] / window;
        const ScreenVerdict v = exponent * h > s.unresolved_stretch ? ScreenVerdict::unbounded
                                : exponent > s.chaos_threshold    ? ScreenVerdict::chaotic
                                : exponent < -s.chaos_threshold ? ScreenVerdict::equilibrium
                                                                : ScreenVerdict::periodic;
        finish(lane, v, exponent);
        scale[lane] = 1;
      }
    }
    vx *= scale;
    vy *= scale;
    vz *= scale;
  }
}

#undef QUADFLOW_RATES

}  // namespace

std::vector<ScreenResult> screen_flows(const std::vector<Flow>& flows, const ScreenSettings& settings) {
  std::vector<ScreenResult> out(flows.size());
  if (!flows.empty()) run_lanes(flows, settings, out);
  return out;
}

}  // namespace search

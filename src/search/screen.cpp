#include "search/screen.h"

#include <algorithm>
#include <cmath>

#include "base/simd.h"

namespace search {

namespace {

// Four flows side by side: one register with AVX2, two with SSE2 (a lane's result does
// not depend on the flows beside it, nor on the instruction set).
constexpr int lanes = 4;
using V = base::simd::Vectors<lanes>::Doubles;

// The terms that some lane of a register uses, per equation in place order (monomials in
// the case codes' order), with their coefficients in every lane. A flow of the search has
// five or six of the thirty places, and neighbouring flows mostly share theirs, so the
// field costs a few products instead of thirty. The switch over a term's monomial takes
// the same turns every step, which the processor predicts; no intermediate goes through
// memory, which would put a store and a load on the chain from one stage to the next.
struct Program {
  int count[3] = {0, 0, 0};
  int monomial[3][10];
  V coefficient[3][10];
};

// The field and its derivative along the tangent vector, for every lane. A place that a
// lane does not use adds 0 * m to its sums, which leaves every finite sum as it was; so a
// lane's result does not depend on the flows beside it.
[[gnu::always_inline]] inline void rates(const Program& p, V x, V y, V z, V vx, V vy, V vz, V& fx, V& fy, V& fz,
                                         V& gx, V& gy, V& gz) {
  V f[3], g[3];
  for (int e = 0; e < 3; ++e) {
    V fe = V{}, ge = V{};
    for (int t = 0; t < p.count[e]; ++t) {
      const V k = p.coefficient[e][t];
      switch (p.monomial[e][t]) {
        case 0: fe += k; break;
        case 1: fe += k * x; ge += k * vx; break;
        case 2: fe += k * (x * x); ge += k * (x * vx + vx * x); break;
        case 3: fe += k * (x * y); ge += k * (x * vy + vx * y); break;
        case 4: fe += k * (x * z); ge += k * (x * vz + vx * z); break;
        case 5: fe += k * y; ge += k * vy; break;
        case 6: fe += k * (y * y); ge += k * (y * vy + vy * y); break;
        case 7: fe += k * (y * z); ge += k * (y * vz + vy * z); break;
        case 8: fe += k * z; ge += k * vz; break;
        default: fe += k * (z * z); ge += k * (z * vz + vz * z); break;
      }
    }
    f[e] = fe;
    g[e] = ge;
  }
  fx = f[0], fy = f[1], fz = f[2], gx = g[0], gy = g[1], gz = g[2];
}

// The lanes of one register: their flows' coefficients, the term program of the places
// they use, and the state of the integration.
struct Lanes {
  V c[places];
  Program program;
  V x, y, z, vx, vy, vz;
  V speed2;  // squared speed at the start of the last step
};

// The places some lane uses, with their coefficients, in place order.
void compile(Lanes& l) {
  for (int e = 0; e < 3; ++e) {
    int n = 0;
    for (int t = 0; t < 10; ++t) {
      const V& k = l.c[10 * e + t];
      bool used = false;
      for (int lane = 0; lane < lanes; ++lane) used |= k[lane] != 0;
      if (!used) continue;
      l.program.monomial[e][n] = t;
      l.program.coefficient[e][n] = k;
      ++n;
    }
    l.program.count[e] = n;
  }
}

// `steps` classical RK4 steps of the points and their tangent vectors.
[[gnu::always_inline]] inline void advance(Lanes& l, long steps, double h) {
  const V half = V{} + h / 2, full = V{} + h, sixth = V{} + h / 6;
  const Program& p = l.program;
  // The state in locals, so that it stays in registers.
  V px = l.x, py = l.y, pz = l.z, qx = l.vx, qy = l.vy, qz = l.vz, sp = l.speed2;
  for (long i = 0; i < steps; ++i) {
    V k1x, k1y, k1z, l1x, l1y, l1z;
    rates(p, px, py, pz, qx, qy, qz, k1x, k1y, k1z, l1x, l1y, l1z);
    sp = k1x * k1x + k1y * k1y + k1z * k1z;
    V k2x, k2y, k2z, l2x, l2y, l2z;
    rates(p, px + half * k1x, py + half * k1y, pz + half * k1z, qx + half * l1x, qy + half * l1y, qz + half * l1z,
          k2x, k2y, k2z, l2x, l2y, l2z);
    V k3x, k3y, k3z, l3x, l3y, l3z;
    rates(p, px + half * k2x, py + half * k2y, pz + half * k2z, qx + half * l2x, qy + half * l2y, qz + half * l2z,
          k3x, k3y, k3z, l3x, l3y, l3z);
    V k4x, k4y, k4z, l4x, l4y, l4z;
    rates(p, px + full * k3x, py + full * k3y, pz + full * k3z, qx + full * l3x, qy + full * l3y, qz + full * l3z,
          k4x, k4y, k4z, l4x, l4y, l4z);
    px += sixth * (k1x + 2 * (k2x + k3x) + k4x);
    py += sixth * (k1y + 2 * (k2y + k3y) + k4y);
    pz += sixth * (k1z + 2 * (k2z + k3z) + k4z);
    qx += sixth * (l1x + 2 * (l2x + l3x) + l4x);
    qy += sixth * (l1y + 2 * (l2y + l3y) + l4y);
    qz += sixth * (l1z + 2 * (l2z + l3z) + l4z);
  }
  l.x = px, l.y = py, l.z = pz, l.vx = qx, l.vy = qy, l.vz = qz, l.speed2 = sp;
}

using M = base::simd::Vectors<lanes>::Integers;  // lane masks of comparisons

[[gnu::always_inline]] inline V vmax(V a, V b) { return a > b ? a : b; }
[[gnu::always_inline]] inline V vabs(V a) { return a < 0 ? -a : a; }
[[gnu::always_inline]] inline bool any(M m) {
  bool yes = false;
  for (int lane = 0; lane < lanes; ++lane) yes |= m[lane] != 0;
  return yes;
}

[[gnu::always_inline]] inline void run_lanes(const std::vector<Flow>& flows, const ScreenSettings& s,
                                             const std::vector<Start>& starts, std::vector<ScreenResult>& out) {
  const double h = s.step;
  const long every = std::max(1L, std::lround(s.renormalise / h));
  const long total_steps = std::lround(s.time / h);
  const long intervals = (total_steps + every - 1) / every;
  const long transient_intervals = std::lround(s.transient / h) / every;
  const double window = static_cast<double>((intervals - transient_intervals) * every) * h;

  Lanes l;
  for (auto& v : l.c) v = V{};
  l.x = l.y = l.z = l.vx = l.vy = l.vz = l.speed2 = V{};
  // Per lane: its flow (-1: none) and the intervals it has done. The stretch factors of
  // the averaging window are multiplied together in `product` and its logarithm added to
  // `logs` whenever it leaves [2^-500, 2^500] and at the end: a logarithm every interval
  // would cost as much as the steps.
  long flow_of[lanes];
  V interval{}, product{}, logs{}, extent{};
  // The divergence of each lane's field, d0 + dx x + dy y + dz z, and its sum over the
  // window, sampled once an interval.
  V d0{}, dx{}, dy{}, dz{}, divergence{};
  std::size_t next = 0;
  int active = 0;
  bool refilled = false;

  auto fill = [&](int lane) {
    refilled = true;
    if (next == flows.size()) {
      flow_of[lane] = -1;
      for (auto& v : l.c) v[lane] = 0;
      l.x[lane] = l.y[lane] = l.z[lane] = 0;
      // Unit vector and unit speed, so that an empty lane never asks for attention.
      l.vx[lane] = 1, l.vy[lane] = l.vz[lane] = 0;
      l.speed2[lane] = 1;
      interval[lane] = 0;
      d0[lane] = dx[lane] = dy[lane] = dz[lane] = divergence[lane] = 0;
      return;
    }
    flow_of[lane] = static_cast<long>(next);
    const Start start = starts.empty() ? code_start() : starts[next];
    const Flow& f = flows[next++];
    // Tenths by the constant divisor (the loop the compiler makes for it is the faster,
    // and lanes are refilled often: most flows blow up within a few steps).
    if (f.scale == 10) {
      for (int p = 0; p < places; ++p) l.c[p][lane] = f.units[p] / 10.0;
    } else {
      const double scale = f.scale;
      for (int p = 0; p < places; ++p) l.c[p][lane] = f.units[p] / scale;
    }
    // The trace of the Jacobian: d(dx/dt)/dx + d(dy/dt)/dy + d(dz/dt)/dz, by place.
    const auto& c = l.c;
    d0[lane] = c[1][lane] + c[15][lane] + c[28][lane];
    dx[lane] = 2 * c[2][lane] + c[13][lane] + c[24][lane];
    dy[lane] = c[3][lane] + 2 * c[16][lane] + c[27][lane];
    dz[lane] = c[4][lane] + c[17][lane] + 2 * c[29][lane];
    divergence[lane] = 0;
    l.x[lane] = start[0], l.y[lane] = start[1], l.z[lane] = start[2];
    const double u = 1 / std::sqrt(3.0);
    l.vx[lane] = l.vy[lane] = l.vz[lane] = u;
    interval[lane] = 0;
    product[lane] = 1;
    logs[lane] = 0;
    extent[lane] = 0;
    ++active;
  };
  auto finish = [&](int lane, ScreenVerdict verdict, double exponent) {
    ScreenResult& r = out[static_cast<std::size_t>(flow_of[lane])];
    r.verdict = verdict;
    r.exponent = exponent;
    r.end_time = interval[lane] * static_cast<double>(every) * h;
    r.extent = extent[lane];
    --active;
    fill(lane);
  };
  for (int lane = 0; lane < lanes; ++lane) fill(lane);

  const V bound = V{} + s.bound, rest_speed = V{} + s.rest_speed, one = V{} + 1;
  const V transient_end = V{} + static_cast<double>(transient_intervals);
  const V last = V{} + static_cast<double>(intervals);
  const V tiny = V{} + 0x1p-500, huge = V{} + 0x1p500;
  while (active > 0) {
    if (refilled) compile(l);
    refilled = false;
    advance(l, every, h);
    interval += 1;
    const V norm2 = l.vx * l.vx + l.vy * l.vy + l.vz * l.vz;
    const V size = vmax(vabs(l.x), vmax(vabs(l.y), vabs(l.z)));
    const V rest = rest_speed * vmax(one, size);
    V n;
    for (int lane = 0; lane < lanes; ++lane) n[lane] = std::sqrt(norm2[lane]);
    // A lane needs a scalar look when it ends (escape, rest, a collapsed tangent vector,
    // the last interval) or its product leaves its range. Written so that a NaN asks too.
    const M averaging = interval > transient_end;
    const V stretched = averaging ? product * n : product;
    const M look = (!(size <= bound)) | (!(norm2 < 1e300)) | (l.speed2 < rest * rest) | (!(n > 1e-300)) |
                   (interval == last) | (!(stretched >= tiny)) | (!(stretched <= huge));
    product = stretched;
    divergence = averaging ? divergence + (d0 + dx * l.x + dy * l.y + dz * l.z) : divergence;
    const V extent_before = extent;
    extent = averaging ? vmax(extent, size) : extent;
    V scale = one / n;
    if (any(look)) {
      for (int lane = 0; lane < lanes; ++lane) {
        if (!look[lane] || flow_of[lane] < 0) continue;
        if (!(size[lane] <= s.bound) || !(norm2[lane] < 1e300)) {
          extent[lane] = extent_before[lane];
          finish(lane, ScreenVerdict::unbounded, 0);
        } else if (l.speed2[lane] < rest[lane] * rest[lane] || !(n[lane] > 1e-300)) {
          // At rest, or the tangent vector collapsed: every direction contracts.
          extent[lane] = extent_before[lane];
          finish(lane, ScreenVerdict::equilibrium, 0);
        } else {
          logs[lane] += std::log(product[lane]);
          product[lane] = 1;
          if (interval[lane] == last[lane]) {
            const double exponent = logs[lane] / window;
            const double mean_divergence =
                divergence[lane] / static_cast<double>(intervals - transient_intervals);
            const ScreenVerdict v = exponent * h > s.unresolved_stretch ? ScreenVerdict::unbounded
                                    : exponent > s.chaos_threshold && mean_divergence > s.divergence_limit
                                        ? ScreenVerdict::unbounded
                                    : exponent > s.chaos_threshold    ? ScreenVerdict::chaotic
                                    : exponent < -s.chaos_threshold ? ScreenVerdict::equilibrium
                                                                    : ScreenVerdict::periodic;
            finish(lane, v, exponent);
          } else {
            continue;
          }
        }
        scale[lane] = 1;  // a new flow's tangent vector is a unit vector already
      }
    }
    l.vx *= scale;
    l.vy *= scale;
    l.vz *= scale;
  }
}

// The kernel for processors with AVX2 and for the SSE2 of every x86-64 processor: the same
// arithmetic in the same order, so the same results.
[[gnu::target("avx2")]] void run_lanes_avx2(const std::vector<Flow>& flows, const ScreenSettings& s,
                                            const std::vector<Start>& starts, std::vector<ScreenResult>& out) {
  run_lanes(flows, s, starts, out);
}

void run_lanes_sse2(const std::vector<Flow>& flows, const ScreenSettings& s, const std::vector<Start>& starts,
                    std::vector<ScreenResult>& out) {
  run_lanes(flows, s, starts, out);
}

}  // namespace

Start code_start() {
  const double c = static_cast<double>(0.05f);
  return {c, c, c};
}

std::vector<ScreenResult> screen_flows(const std::vector<Flow>& flows, const ScreenSettings& settings,
                                       const std::vector<Start>& starts) {
  std::vector<ScreenResult> out(flows.size());
  static const auto run = base::simd::widest(&run_lanes_avx2, &run_lanes_sse2);
  if (!flows.empty()) run(flows, settings, starts, out);
  return out;
}

}  // namespace search

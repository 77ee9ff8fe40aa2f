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

// Registers in flight: the steps of a register are one long chain of dependent operations,
// so the kernel advances this many independent registers side by side, each step's
// operations of one register filling the gaps in the chains of the others.
constexpr int in_flight = 2;

// The terms that some lane of the registers in flight uses, per equation in place order
// (monomials in the case codes' order), with their coefficients in every lane of every
// register. A flow of the search has five or six of the thirty places, and neighbouring
// flows mostly share theirs, so the field costs a few products instead of thirty. The
// switch over a term's monomial takes the same turns every step, which the processor
// predicts, and each turn serves every register in flight.
template <int R>
struct Program {
  unsigned used[3] = {0, 0, 0};  // bit t: monomial t
  V coefficient[3][10][R];
};

// The field and its derivative along the tangent vector, for every lane of every register.
// A place that a lane does not use adds 0 * m to its sums, which leaves every finite sum as
// it was (a sum that starts at +0 is never -0); so a lane's result does not depend on the
// flows beside it, in its register or in the others.
template <int R>
[[gnu::always_inline]] inline void rates(const Program<R>& p, const V (&x)[R], const V (&y)[R], const V (&z)[R],
                                         const V (&vx)[R], const V (&vy)[R], const V (&vz)[R], V (&f)[3][R],
                                         V (&g)[3][R]) {
  for (int e = 0; e < 3; ++e) {
    V fe[R], ge[R];
    for (int r = 0; r < R; ++r) fe[r] = ge[r] = V{};
    const unsigned u = p.used[e];
    const auto& k = p.coefficient[e];
    if (u & 1u) for (int r = 0; r < R; ++r) fe[r] += k[0][r];
    if (u & 2u) for (int r = 0; r < R; ++r) fe[r] += k[1][r] * x[r], ge[r] += k[1][r] * vx[r];
    if (u & 4u) for (int r = 0; r < R; ++r) fe[r] += k[2][r] * (x[r] * x[r]), ge[r] += k[2][r] * (x[r] * vx[r] + vx[r] * x[r]);
    if (u & 8u) for (int r = 0; r < R; ++r) fe[r] += k[3][r] * (x[r] * y[r]), ge[r] += k[3][r] * (x[r] * vy[r] + vx[r] * y[r]);
    if (u & 16u) for (int r = 0; r < R; ++r) fe[r] += k[4][r] * (x[r] * z[r]), ge[r] += k[4][r] * (x[r] * vz[r] + vx[r] * z[r]);
    if (u & 32u) for (int r = 0; r < R; ++r) fe[r] += k[5][r] * y[r], ge[r] += k[5][r] * vy[r];
    if (u & 64u) for (int r = 0; r < R; ++r) fe[r] += k[6][r] * (y[r] * y[r]), ge[r] += k[6][r] * (y[r] * vy[r] + vy[r] * y[r]);
    if (u & 128u) for (int r = 0; r < R; ++r) fe[r] += k[7][r] * (y[r] * z[r]), ge[r] += k[7][r] * (y[r] * vz[r] + vy[r] * z[r]);
    if (u & 256u) for (int r = 0; r < R; ++r) fe[r] += k[8][r] * z[r], ge[r] += k[8][r] * vz[r];
    if (u & 512u) for (int r = 0; r < R; ++r) fe[r] += k[9][r] * (z[r] * z[r]), ge[r] += k[9][r] * (z[r] * vz[r] + vz[r] * z[r]);
    for (int r = 0; r < R; ++r) f[e][r] = fe[r], g[e][r] = ge[r];
  }
}

// The lanes of one register: their flows' coefficients and the state of the integration.
struct Lanes {
  V c[places];
  V x, y, z, vx, vy, vz;
  V speed2;  // squared speed at the start of the last step
};

// The places some lane of some register uses, with their coefficients, in place order.
template <int R>
void compile(const Lanes (&l)[R], Program<R>& program) {
  for (int e = 0; e < 3; ++e) {
    unsigned used = 0;
    for (int t = 0; t < 10; ++t) {
      bool any_lane = false;
      for (int r = 0; r < R; ++r) {
        for (int lane = 0; lane < lanes; ++lane) any_lane |= l[r].c[10 * e + t][lane] != 0;
        program.coefficient[e][t][r] = l[r].c[10 * e + t];
      }
      if (any_lane) used |= 1u << t;
    }
    program.used[e] = used;
  }
}

// `steps` classical RK4 steps of the points and their tangent vectors, in every register.
template <int R>
[[gnu::always_inline]] inline void advance(Lanes (&l)[R], const Program<R>& p, long steps, double h) {
  const V half = V{} + h / 2, full = V{} + h, sixth = V{} + h / 6;
  // The state in locals, so that the compiler may keep it in registers.
  V px[R], py[R], pz[R], qx[R], qy[R], qz[R], sp[R];
  for (int r = 0; r < R; ++r) {
    px[r] = l[r].x, py[r] = l[r].y, pz[r] = l[r].z, qx[r] = l[r].vx, qy[r] = l[r].vy, qz[r] = l[r].vz;
    sp[r] = l[r].speed2;
  }
  for (long i = 0; i < steps; ++i) {
    V k1[3][R], l1[3][R], k2[3][R], l2[3][R], k3[3][R], l3[3][R], k4[3][R], l4[3][R];
    V ax[R], ay[R], az[R], bx[R], by[R], bz[R];
    rates(p, px, py, pz, qx, qy, qz, k1, l1);
    for (int r = 0; r < R; ++r) {
      sp[r] = k1[0][r] * k1[0][r] + k1[1][r] * k1[1][r] + k1[2][r] * k1[2][r];
      ax[r] = px[r] + half * k1[0][r], ay[r] = py[r] + half * k1[1][r], az[r] = pz[r] + half * k1[2][r];
      bx[r] = qx[r] + half * l1[0][r], by[r] = qy[r] + half * l1[1][r], bz[r] = qz[r] + half * l1[2][r];
    }
    rates(p, ax, ay, az, bx, by, bz, k2, l2);
    for (int r = 0; r < R; ++r) {
      ax[r] = px[r] + half * k2[0][r], ay[r] = py[r] + half * k2[1][r], az[r] = pz[r] + half * k2[2][r];
      bx[r] = qx[r] + half * l2[0][r], by[r] = qy[r] + half * l2[1][r], bz[r] = qz[r] + half * l2[2][r];
    }
    rates(p, ax, ay, az, bx, by, bz, k3, l3);
    for (int r = 0; r < R; ++r) {
      ax[r] = px[r] + full * k3[0][r], ay[r] = py[r] + full * k3[1][r], az[r] = pz[r] + full * k3[2][r];
      bx[r] = qx[r] + full * l3[0][r], by[r] = qy[r] + full * l3[1][r], bz[r] = qz[r] + full * l3[2][r];
    }
    rates(p, ax, ay, az, bx, by, bz, k4, l4);
    for (int r = 0; r < R; ++r) {
      px[r] += sixth * (k1[0][r] + 2 * (k2[0][r] + k3[0][r]) + k4[0][r]);
      py[r] += sixth * (k1[1][r] + 2 * (k2[1][r] + k3[1][r]) + k4[1][r]);
      pz[r] += sixth * (k1[2][r] + 2 * (k2[2][r] + k3[2][r]) + k4[2][r]);
      qx[r] += sixth * (l1[0][r] + 2 * (l2[0][r] + l3[0][r]) + l4[0][r]);
      qy[r] += sixth * (l1[1][r] + 2 * (l2[1][r] + l3[1][r]) + l4[1][r]);
      qz[r] += sixth * (l1[2][r] + 2 * (l2[2][r] + l3[2][r]) + l4[2][r]);
    }
  }
  for (int r = 0; r < R; ++r) {
    l[r].x = px[r], l[r].y = py[r], l[r].z = pz[r], l[r].vx = qx[r], l[r].vy = qy[r], l[r].vz = qz[r];
    l[r].speed2 = sp[r];
  }
}

using M = base::simd::Vectors<lanes>::Integers;  // lane masks of comparisons

[[gnu::always_inline]] inline V vmax(V a, V b) { return a > b ? a : b; }
[[gnu::always_inline]] inline V vabs(V a) { return a < 0 ? -a : a; }
[[gnu::always_inline]] inline bool any(M m) {
  bool yes = false;
  for (int lane = 0; lane < lanes; ++lane) yes |= m[lane] != 0;
  return yes;
}

// What one register keeps besides its integration. Per lane: its flow (-1: none) and the
// intervals it has done. The stretch factors of the averaging window are multiplied
// together in `product` and its logarithm added to `logs` whenever it leaves
// [2^-500, 2^500] and at the end: a logarithm every interval would cost as much as the
// steps. The divergence of each lane's field, d0 + dx x + dy y + dz z, and its sum over
// the window, sampled once an interval.
struct Tally {
  long flow_of[lanes];
  V interval{}, product{}, logs{}, extent{};
  V d0{}, dx{}, dy{}, dz{}, divergence{};
};

[[gnu::always_inline]] inline void run_lanes(const std::vector<Flow>& flows, const ScreenSettings& s,
                                             const std::vector<Start>& starts, std::vector<ScreenResult>& out) {
  constexpr int R = in_flight;
  const double h = s.step;
  const long every = std::max(1L, std::lround(s.renormalise / h));
  const long total_steps = std::lround(s.time / h);
  const long intervals = (total_steps + every - 1) / every;
  const long transient_intervals = std::lround(s.transient / h) / every;
  const double window = static_cast<double>((intervals - transient_intervals) * every) * h;

  Lanes regs[R];
  Tally tallies[R];
  Program<R> program;
  for (Lanes& l : regs) {
    for (auto& v : l.c) v = V{};
    l.x = l.y = l.z = l.vx = l.vy = l.vz = l.speed2 = V{};
  }
  std::size_t next = 0;
  int active = 0;
  bool refilled = false;

  auto fill = [&](Lanes& l, Tally& t, int lane) {
    refilled = true;
    if (next == flows.size()) {
      t.flow_of[lane] = -1;
      for (auto& v : l.c) v[lane] = 0;
      l.x[lane] = l.y[lane] = l.z[lane] = 0;
      // Unit vector and unit speed, so that an empty lane never asks for attention.
      l.vx[lane] = 1, l.vy[lane] = l.vz[lane] = 0;
      l.speed2[lane] = 1;
      t.interval[lane] = 0;
      t.d0[lane] = t.dx[lane] = t.dy[lane] = t.dz[lane] = t.divergence[lane] = 0;
      return;
    }
    t.flow_of[lane] = static_cast<long>(next);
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
    t.d0[lane] = c[1][lane] + c[15][lane] + c[28][lane];
    t.dx[lane] = 2 * c[2][lane] + c[13][lane] + c[24][lane];
    t.dy[lane] = c[3][lane] + 2 * c[16][lane] + c[27][lane];
    t.dz[lane] = c[4][lane] + c[17][lane] + 2 * c[29][lane];
    t.divergence[lane] = 0;
    l.x[lane] = start[0], l.y[lane] = start[1], l.z[lane] = start[2];
    const double u = 1 / std::sqrt(3.0);
    l.vx[lane] = l.vy[lane] = l.vz[lane] = u;
    t.interval[lane] = 0;
    t.product[lane] = 1;
    t.logs[lane] = 0;
    t.extent[lane] = 0;
    ++active;
  };
  auto finish = [&](Lanes& l, Tally& t, int lane, ScreenVerdict verdict, double exponent) {
    ScreenResult& r = out[static_cast<std::size_t>(t.flow_of[lane])];
    r.verdict = verdict;
    r.exponent = exponent;
    r.end_time = t.interval[lane] * static_cast<double>(every) * h;
    r.extent = t.extent[lane];
    --active;
    fill(l, t, lane);
  };
  for (int lane = 0; lane < lanes; ++lane) {
    for (int r = 0; r < R; ++r) fill(regs[r], tallies[r], lane);
  }

  const V bound = V{} + s.bound, rest_speed = V{} + s.rest_speed, one = V{} + 1;
  const V transient_end = V{} + static_cast<double>(transient_intervals);
  const V last = V{} + static_cast<double>(intervals);
  const V tiny = V{} + 0x1p-500, huge = V{} + 0x1p500;
  while (active > 0) {
    if (refilled) compile(regs, program);
    refilled = false;
    advance(regs, program, every, h);
    for (int r = 0; r < R; ++r) {
      Lanes& l = regs[r];
      Tally& t = tallies[r];
      t.interval += 1;
      const V norm2 = l.vx * l.vx + l.vy * l.vy + l.vz * l.vz;
      const V size = vmax(vabs(l.x), vmax(vabs(l.y), vabs(l.z)));
      const V rest = rest_speed * vmax(one, size);
      V n;
      for (int lane = 0; lane < lanes; ++lane) n[lane] = std::sqrt(norm2[lane]);
      // A lane needs a scalar look when it ends (escape, rest, a collapsed tangent vector,
      // the last interval) or its product leaves its range. Written so that a NaN asks too.
      const M averaging = t.interval > transient_end;
      const V stretched = averaging ? t.product * n : t.product;
      const M look = (!(size <= bound)) | (!(norm2 < 1e300)) | (l.speed2 < rest * rest) | (!(n > 1e-300)) |
                     (t.interval == last) | (!(stretched >= tiny)) | (!(stretched <= huge));
      t.product = stretched;
      t.divergence = averaging ? t.divergence + (t.d0 + t.dx * l.x + t.dy * l.y + t.dz * l.z) : t.divergence;
      const V extent_before = t.extent;
      t.extent = averaging ? vmax(t.extent, size) : t.extent;
      V scale = one / n;
      if (any(look)) {
        for (int lane = 0; lane < lanes; ++lane) {
          if (!look[lane] || t.flow_of[lane] < 0) continue;
          if (!(size[lane] <= s.bound) || !(norm2[lane] < 1e300)) {
            t.extent[lane] = extent_before[lane];
            finish(l, t, lane, ScreenVerdict::unbounded, 0);
          } else if (l.speed2[lane] < rest[lane] * rest[lane] || !(n[lane] > 1e-300)) {
            // At rest, or the tangent vector collapsed: every direction contracts.
            t.extent[lane] = extent_before[lane];
            finish(l, t, lane, ScreenVerdict::equilibrium, 0);
          } else {
            t.logs[lane] += std::log(t.product[lane]);
            t.product[lane] = 1;
            if (t.interval[lane] == last[lane]) {
              const double exponent = t.logs[lane] / window;
              const double mean_divergence =
                  t.divergence[lane] / static_cast<double>(intervals - transient_intervals);
              const ScreenVerdict v = exponent * h > s.unresolved_stretch ? ScreenVerdict::unbounded
                                      : exponent > s.chaos_threshold && mean_divergence > s.divergence_limit
                                          ? ScreenVerdict::unbounded
                                      : exponent > s.chaos_threshold    ? ScreenVerdict::chaotic
                                      : exponent < -s.chaos_threshold ? ScreenVerdict::equilibrium
                                                                      : ScreenVerdict::periodic;
              finish(l, t, lane, v, exponent);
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

#include "density/accumulate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "base/simd.h"
#include "parallel/task_group.h"

namespace density {

// Why several trajectories give the picture of one
// ------------------------------------------------
// The picture is the density of the attractor's natural measure as the camera sees it.
// On an ergodic attractor almost every trajectory that starts in its basin samples that
// measure: the time average of the points of one long trajectory and the averages of
// several shorter ones, each started on the attractor, converge to the same density. So
// the points are shared among trajectories that start along eight long orbits from points
// of the survey (spread_starts: already on the attractor, and spread over as much of it as
// 32000 time units of orbit see), each integrated for a transient of its own first, and
// their splats are simply added. Double precision is ample: the
// picture shows a density, not one orbit, and double-precision orbits shadow true ones as
// well as extended-precision orbits do over the times that matter for it.

namespace {

using Clock = std::chrono::steady_clock;

// Steps between two looks at the stop flag inside a task.
constexpr int check_every = 4096;
constexpr auto poll_period = std::chrono::milliseconds(20);
// Rows of a band at least, and bands per thread (more bands than threads even out the
// bands that get more points).
constexpr int least_band_rows = 8;
constexpr int bands_per_thread = 4;
// Bytes of a band's weights and depths at most, where the rows allow: a band splatted from
// the cache of its core (at 7680 x 4800, 300 bands of 16 rows).
constexpr double band_bytes = 512 * 1024;
// The orbits the trajectories start on: lane_group orbits of 4000 time units each from
// points of the survey, at the survey's step. Short trajectories started along a short
// orbit sample the part of the attractor that orbit saw (case B wanders between its parts
// over thousands of time units); started along these, they sample what 32000 time units
// of orbit see, as ten trajectories of 4 * 10^6 points do. About 20 ms on one thread.
constexpr int seed_steps = 400'000;
constexpr double seed_step = 0.01;

struct Vec {
  double x, y, z;
};

// The nonzero terms of each equation (term order 1, x, x*x, x*y, x*z, y, y*y, y*z, z, z*z),
// padded to one length with terms 1 of coefficient 0 (which leave a sum as it is): the
// flows have a few of their 30 terms, and a step costs what their terms cost.
struct Terms {
  int length = 0;
  int term[3][10] = {};
  double coefficient[3][10] = {};
};

Terms terms_of(const DoubleFlow& flow) {
  Terms t;
  for (int e = 0; e < 3; ++e) {
    int n = 0;
    for (int i = 0; i < 10; ++i) {
      const double c = flow.c[static_cast<std::size_t>(10 * e + i)];
      if (c == 0) continue;
      t.term[e][n] = i;
      t.coefficient[e][n] = c;
      ++n;
    }
    t.length = std::max(t.length, n);
  }
  return t;
}

// The right-hand sides of `count` vectors of points.
template <class D, int count>
[[gnu::always_inline]] inline void derivative(const Terms& t, const D* x, const D* y, const D* z,
                                              D* dx, D* dy, D* dz) {
  D m[count][10];
  D s[count][3];
  for (int v = 0; v < count; ++v) {
    m[v][0] = D{} + 1.0;
    m[v][1] = x[v];
    m[v][2] = x[v] * x[v];
    m[v][3] = x[v] * y[v];
    m[v][4] = x[v] * z[v];
    m[v][5] = y[v];
    m[v][6] = y[v] * y[v];
    m[v][7] = y[v] * z[v];
    m[v][8] = z[v];
    m[v][9] = z[v] * z[v];
    s[v][0] = s[v][1] = s[v][2] = D{};
  }
  for (int j = 0; j < t.length; ++j) {
    for (int e = 0; e < 3; ++e) {
      const double c = t.coefficient[e][j];
      const int i = t.term[e][j];
      for (int v = 0; v < count; ++v) s[v][e] += c * m[v][i];
    }
  }
  for (int v = 0; v < count; ++v) {
    dx[v] = s[v][0];
    dy[v] = s[v][1];
    dz[v] = s[v][2];
  }
}

// `steps` RK4 steps of the lane_group trajectories whose coordinates are xs, ys, zs
// (lane_group each); when `out` is given, the point after step i of trajectory j goes to
// out[j][at + i].
template <std::size_t lanes>
[[gnu::always_inline]] inline void steps_in_lanes(const Terms& t, double h, double* xs, double* ys,
                                                  double* zs, int steps, Vec* const* out, int at) {
  using D = typename base::simd::Vectors<lanes>::Doubles;
  constexpr int count = static_cast<int>(lane_group / lanes);
  D x[count], y[count], z[count];
  for (int v = 0; v < count; ++v) {
    x[v] = base::simd::load<D>(xs + v * lanes);
    y[v] = base::simd::load<D>(ys + v * lanes);
    z[v] = base::simd::load<D>(zs + v * lanes);
  }
  const double half = 0.5 * h, sixth = h / 6;
  for (int i = 0; i < steps; ++i) {
    D k1x[count], k1y[count], k1z[count], k2x[count], k2y[count], k2z[count];
    D k3x[count], k3y[count], k3z[count], k4x[count], k4y[count], k4z[count];
    D ax[count], ay[count], az[count];
    derivative<D, count>(t, x, y, z, k1x, k1y, k1z);
    for (int v = 0; v < count; ++v) {
      ax[v] = x[v] + half * k1x[v];
      ay[v] = y[v] + half * k1y[v];
      az[v] = z[v] + half * k1z[v];
    }
    derivative<D, count>(t, ax, ay, az, k2x, k2y, k2z);
    for (int v = 0; v < count; ++v) {
      ax[v] = x[v] + half * k2x[v];
      ay[v] = y[v] + half * k2y[v];
      az[v] = z[v] + half * k2z[v];
    }
    derivative<D, count>(t, ax, ay, az, k3x, k3y, k3z);
    for (int v = 0; v < count; ++v) {
      ax[v] = x[v] + h * k3x[v];
      ay[v] = y[v] + h * k3y[v];
      az[v] = z[v] + h * k3z[v];
    }
    derivative<D, count>(t, ax, ay, az, k4x, k4y, k4z);
    for (int v = 0; v < count; ++v) {
      x[v] += sixth * (k1x[v] + 2 * (k2x[v] + k3x[v]) + k4x[v]);
      y[v] += sixth * (k1y[v] + 2 * (k2y[v] + k3y[v]) + k4y[v]);
      z[v] += sixth * (k1z[v] + 2 * (k2z[v] + k3z[v]) + k4z[v]);
    }
    if (out) {
      for (int v = 0; v < count; ++v) {
        for (std::size_t j = 0; j < lanes; ++j) {
          out[static_cast<std::size_t>(v) * lanes + j][at + i] = Vec{x[v][j], y[v][j], z[v][j]};
        }
      }
    }
  }
  for (int v = 0; v < count; ++v) {
    base::simd::store(xs + v * lanes, x[v]);
    base::simd::store(ys + v * lanes, y[v]);
    base::simd::store(zs + v * lanes, z[v]);
  }
}

using StepsFunction = void (*)(const Terms&, double, double*, double*, double*, int, Vec* const*, int);

[[gnu::target("avx2")]] void steps_avx2(const Terms& t, double h, double* xs, double* ys, double* zs,
                                        int steps, Vec* const* out, int at) {
  steps_in_lanes<4>(t, h, xs, ys, zs, steps, out, at);
}

void steps_sse2(const Terms& t, double h, double* xs, double* ys, double* zs, int steps,
                Vec* const* out, int at) {
  steps_in_lanes<2>(t, h, xs, ys, zs, steps, out, at);
}

const StepsFunction widest_steps = base::simd::widest(&steps_avx2, &steps_sse2);

bool finite(const Vec& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Adds `value` times the bilinear weights of position (x, y) to the four pixels around it
// (and `second_value` times them to `second`); a position whose four pixels are not all
// inside is left out.
inline void splat(float* grid, int width, int height, double x, double y, float value,
                  float* second = nullptr, float second_value = 0) {
  const double fx = std::floor(x), fy = std::floor(y);
  if (!(fx >= 0 && fy >= 0 && fx < width - 1 && fy < height - 1)) return;  // NaN fails too
  const float ax = static_cast<float>(x - fx), ay = static_cast<float>(y - fy);
  const std::size_t i = static_cast<std::size_t>(fy) * width + static_cast<std::size_t>(fx);
  const float w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
  grid[i] += w00 * value;
  grid[i + 1] += w10 * value;
  grid[i + width] += w01 * value;
  grid[i + width + 1] += w11 * value;
  if (second) {
    second[i] += w00 * second_value;
    second[i + 1] += w10 * second_value;
    second[i + width] += w01 * second_value;
    second[i + width + 1] += w11 * second_value;
  }
}

// A point as one view sees it, binned by the band of its row: its position and depth, and
// its shadow's position in shadow pixels.
struct Mark {
  float x, y, depth;
};
struct ShadowMark {
  float x, y;
};

// The row bands of a field: band b holds rows [first[b], first[b + 1]); band_of[row].
struct Bands {
  std::vector<int> first;
  std::vector<int> band_of;

  Bands(int rows, int count) {
    for (int b = 0; b <= count; ++b) first.push_back(static_cast<int>(std::int64_t{rows} * b / count));
    band_of.resize(static_cast<std::size_t>(std::max(rows, 0)));
    for (int b = 0; b < count; ++b) {
      for (int r = first[static_cast<std::size_t>(b)]; r < first[static_cast<std::size_t>(b) + 1]; ++r) {
        band_of[static_cast<std::size_t>(r)] = b;
      }
    }
  }
};

// The marks of one group's points in one view, band by band: band b's at [at[b], at[b + 1]).
struct Bins {
  std::vector<Mark> marks;
  std::vector<int> at;
  std::vector<ShadowMark> shadows;
  std::vector<int> shadow_at;
};

// One trajectory: where it is, and the points it still owes.
struct Trajectory {
  Vec p{};
  std::int64_t left = 0;
  bool started = false;
};

// The points of one round. Raw (many views): trajectory k's at [k * round_points, +
// count[k]). Binned (few views): bins[g * views + v], group g's in view v.
struct Round {
  std::vector<Vec> points;
  std::vector<int> count;
  std::vector<Bins> bins;
};

// What one integration task keeps between rounds: its lanes' points of the round, and the
// marks of one view before they are put in band order.
struct Scratch {
  std::vector<Vec> points;  // lane_group * round_points
  std::vector<Mark> marks;
  std::vector<int> mark_band;
  std::vector<ShadowMark> shadows;
  std::vector<int> shadow_band;
  std::vector<int> counts;
};

struct Pass {
  const Terms terms;
  double h;
  std::vector<Camera> cameras;
  const AccumulateOptions& options;
  int width, height;
  int count = 0, groups = 0;
  bool binned = false;
  Bands bands, shadow_bands;
  std::vector<Trajectory> trajectories;
  std::vector<DensityField> fields;            // fields[v]
  // Per view and band: the splats that fall on the first row of the next band (weight and
  // depth, then shadow), added to it at the end.
  std::vector<std::vector<float>> spills, shadow_spills;
  std::vector<Scratch> scratch;                // per group
  std::atomic<std::int64_t> splatted{0};       // points splatted, all views together
  std::atomic<bool> stopping{false};
  // When watched (fitted views of zoom 1 or less): where the points fell, per group and view
  // (binned) or per view, and whether one lit the border or fell outside.
  bool watch = false;
  std::vector<Extent> seen;
  std::unique_ptr<std::atomic<bool>[]> touched;  // per view
  // The splat positions (their top-left pixels) a watched point may have: inside the border
  // and at most half way into the margin.
  double low_x = 1, high_x = 0, low_y = 1, high_y = 0;

  bool within(double fx, double fy) const { return fx >= low_x && fy >= low_y && fx < high_x && fy < high_y; }

  int views() const { return static_cast<int>(cameras.size()); }

  // The lanes of group g: the coordinates of its trajectories, and of copies of its first
  // trajectory in the lanes it has no trajectory for.
  void load_lanes(int g, double* xs, double* ys, double* zs) const {
    for (int j = 0; j < lane_group; ++j) {
      const int k = g * lane_group + j;
      const Trajectory& t = trajectories[static_cast<std::size_t>(k < count ? k : g * lane_group)];
      xs[j] = t.p.x;
      ys[j] = t.p.y;
      zs[j] = t.p.z;
    }
  }

  bool stopped() const { return stopping.load(std::memory_order_relaxed); }

  // The transient of the trajectories of group g that have not run theirs.
  void start(int g) {
    bool any = false;
    for (int k = g * lane_group; k < std::min(count, (g + 1) * lane_group); ++k) {
      any = any || !trajectories[static_cast<std::size_t>(k)].started;
    }
    if (!any) return;
    double xs[lane_group], ys[lane_group], zs[lane_group];
    load_lanes(g, xs, ys, zs);
    for (int done = 0; done < options.transient_steps && !stopped(); done += check_every) {
      widest_steps(terms, h, xs, ys, zs, std::min(check_every, options.transient_steps - done), nullptr, 0);
    }
    for (int j = 0; j < lane_group && g * lane_group + j < count; ++j) {
      Trajectory& t = trajectories[static_cast<std::size_t>(g * lane_group + j)];
      if (t.started) continue;  // (all of a group start together)
      t.p = Vec{xs[j], ys[j], zs[j]};
      t.started = true;
    }
  }

  // Integrates the next points of the trajectories of group g, at most `most` each, into
  // out[j] for lane j (a trajectory of the group, or a spare lane); counts[j] is how many
  // each gave (0 once it has given all its points, blown up, or a stop has come).
  void integrate(int g, Vec* const* out, int most, int* counts) {
    int wanted[lane_group];
    int steps = 0;
    for (int j = 0; j < lane_group; ++j) {
      const int k = g * lane_group + j;
      wanted[j] = k < count ? static_cast<int>(std::min<std::int64_t>(trajectories[static_cast<std::size_t>(k)].left, most)) : 0;
      steps = std::max(steps, wanted[j]);
      counts[j] = 0;
    }
    if (steps == 0) return;
    start(g);
    double xs[lane_group], ys[lane_group], zs[lane_group];
    load_lanes(g, xs, ys, zs);
    int done = 0;
    while (done < steps && !stopped()) {
      const int n = std::min(check_every, steps - done);
      widest_steps(terms, h, xs, ys, zs, n, out, done);
      done += n;
    }
    for (int j = 0; j < lane_group; ++j) {
      const int k = g * lane_group + j;
      if (k >= count) continue;
      Trajectory& t = trajectories[static_cast<std::size_t>(k)];
      int n = std::min(wanted[j], done);
      for (int i = 0; i < n; ++i) {
        if (!finite(out[j][i])) {
          n = i;
          t.left = n;  // a trajectory that blew up ends here
          break;
        }
      }
      t.p = Vec{xs[j], ys[j], zs[j]};
      t.left -= n;
      counts[j] = n;
    }
  }

  // The output rows of group g: lane j's into raw round points when the lane is a
  // trajectory's and `round` is given, else into the group's scratch.
  void lanes_of(int g, Round* round, Vec** out) {
    for (int j = 0; j < lane_group; ++j) {
      const int k = g * lane_group + j;
      if (round && k < count) {
        out[j] = round->points.data() + static_cast<std::size_t>(k) * round_points;
      } else {
        out[j] = scratch[static_cast<std::size_t>(g)].points.data() + static_cast<std::size_t>(j) * round_points;
      }
    }
  }

  // The extent in every view of the first fit_sample points of group g's trajectories
  // after their transient, into extents[g * views + v]; the trajectories are then put back
  // where their transient ended, to give those points again.
  void sample(int g, std::vector<Extent>& extents) {
    start(g);
    const int first = g * lane_group, last = std::min(count, (g + 1) * lane_group);
    std::vector<Trajectory> kept(trajectories.begin() + first, trajectories.begin() + last);
    for (int k = first; k < last; ++k) {
      Trajectory& t = trajectories[static_cast<std::size_t>(k)];
      t.left = fit_sample(t.left);
    }
    Vec* out[lane_group];
    lanes_of(g, nullptr, out);
    int counts[lane_group];
    for (;;) {
      integrate(g, out, round_points, counts);
      int any = 0;
      for (int j = 0; j < lane_group; ++j) {
        any += counts[j];
        for (int v = 0; v < views(); ++v) {
          Extent& e = extents[static_cast<std::size_t>(g * views() + v)];
          const Camera& camera = cameras[static_cast<std::size_t>(v)];
          for (int i = 0; i < counts[j]; ++i) {
            const Projected q = camera.place(out[j][i].x, out[j][i].y, out[j][i].z);
            e.add(q.x, q.y);
          }
        }
      }
      if (any == 0) break;
    }
    std::copy(kept.begin(), kept.end(), trajectories.begin() + first);
  }

  // The next round of group g: raw into `round`, or binned by band for each view.
  void integrate_round(int g, Round& round) {
    Vec* out[lane_group];
    int counts[lane_group];
    lanes_of(g, binned ? nullptr : &round, out);
    integrate(g, out, round_points, counts);
    if (!binned) {
      for (int j = 0; j < lane_group && g * lane_group + j < count; ++j) {
        round.count[static_cast<std::size_t>(g * lane_group + j)] = counts[j];
      }
      return;
    }
    int total = 0;
    for (int j = 0; j < lane_group; ++j) total += counts[j];
    Scratch& s = scratch[static_cast<std::size_t>(g)];
    for (int v = 0; v < views(); ++v) {
      bin(v, out, counts, s, round.bins[static_cast<std::size_t>(g * views() + v)],
          seen[static_cast<std::size_t>(g * views() + v)]);
    }
    splatted.fetch_add(std::int64_t{total} * views(), std::memory_order_relaxed);
  }

  // The points of one group as view v sees them, into `bins` in band order: each where the
  // top-left pixel of its splat lies, its shadow where its shadow's does. Positions are
  // rounded to float here, and the band is of the rounded position.
  void bin(int v, Vec* const* out, const int* counts, Scratch& s, Bins& bins, Extent& where) {
    const Camera& camera = cameras[static_cast<std::size_t>(v)];
    const DensityField& field = fields[static_cast<std::size_t>(v)];
    const int sw = field.shadow_width, sh = field.shadow_height;
    Extent pixels;  // where the points fall, in pixels
    int marks = 0, shadows = 0;
    for (int j = 0; j < lane_group; ++j) {
      for (int i = 0; i < counts[j]; ++i) {
        const Vec& p = out[j][i];
        const Projected q = camera.project(p.x, p.y, p.z);
        const Mark m{static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.depth)};
        const float fx = std::floor(m.x), fy = std::floor(m.y);
        if (watch) pixels.add(m.x, m.y);
        if (fx >= 0 && fy >= 0 && fx < width - 1 && fy < height - 1) {  // NaN fails too
          s.marks[static_cast<std::size_t>(marks)] = m;
          s.mark_band[static_cast<std::size_t>(marks++)] = bands.band_of[static_cast<std::size_t>(fy)];
        }
        const Projected d = camera.shadow(q);
        const ShadowMark z{static_cast<float>((d.x - 0.5) / 2), static_cast<float>((d.y - 0.5) / 2)};
        const float sx = std::floor(z.x), sy = std::floor(z.y);
        if (sx >= 0 && sy >= 0 && sx < sw - 1 && sy < sh - 1) {
          s.shadows[static_cast<std::size_t>(shadows)] = z;
          s.shadow_band[static_cast<std::size_t>(shadows++)] = shadow_bands.band_of[static_cast<std::size_t>(sy)];
        }
      }
    }
    if (watch) watched(v, pixels, where);
    const int band_count = static_cast<int>(bands.first.size()) - 1;
    auto sort = [&](auto& from, const std::vector<int>& band, int n, auto& to, std::vector<int>& at) {
      s.counts.assign(static_cast<std::size_t>(band_count) + 1, 0);
      for (int i = 0; i < n; ++i) ++s.counts[static_cast<std::size_t>(band[static_cast<std::size_t>(i)]) + 1];
      for (int b = 0; b < band_count; ++b) s.counts[static_cast<std::size_t>(b) + 1] += s.counts[static_cast<std::size_t>(b)];
      at = s.counts;
      for (int i = 0; i < n; ++i) {
        to[static_cast<std::size_t>(s.counts[static_cast<std::size_t>(band[static_cast<std::size_t>(i)])]++)] =
            from[static_cast<std::size_t>(i)];
      }
    };
    sort(s.marks, s.mark_band, marks, bins.marks, bins.at);
    sort(s.shadows, s.shadow_band, shadows, bins.shadows, bins.shadow_at);
  }

  // Band b of view v's field, from every group's marks of `round` in group order.
  void splat_band(int v, int b, const Round& round) {
    DensityField& field = fields[static_cast<std::size_t>(v)];
    float* const weight = field.weight.data();
    float* const depth = field.depth_sum.data();
    float* const shadow = field.shadow.data();
    const std::size_t w = static_cast<std::size_t>(width), sw = static_cast<std::size_t>(field.shadow_width);
    const int last_row = bands.first[static_cast<std::size_t>(b) + 1] - 1;
    const int last_shadow_row = shadow_bands.first[static_cast<std::size_t>(b) + 1] - 1;
    float* const spill = spills[static_cast<std::size_t>(v * (static_cast<int>(bands.first.size()) - 1) + b)].data();
    float* const shadow_spill =
        shadow_spills[static_cast<std::size_t>(v * (static_cast<int>(bands.first.size()) - 1) + b)].data();
    for (int g = 0; g < groups; ++g) {
      if (stopping.load(std::memory_order_relaxed)) return;
      const Bins& bins = round.bins[static_cast<std::size_t>(g * views() + v)];
      for (int i = bins.at[static_cast<std::size_t>(b)]; i < bins.at[static_cast<std::size_t>(b) + 1]; ++i) {
        const Mark& m = bins.marks[static_cast<std::size_t>(i)];
        const float fx = std::floor(m.x), fy = std::floor(m.y);
        const float ax = m.x - fx, ay = m.y - fy;
        const float w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
        const std::size_t x = static_cast<std::size_t>(fx);
        const std::size_t at = static_cast<std::size_t>(fy) * w + x;
        weight[at] += w00;
        weight[at + 1] += w10;
        depth[at] += w00 * m.depth;
        depth[at + 1] += w10 * m.depth;
        float* const below_weight = static_cast<int>(fy) < last_row ? weight + at + w : spill + x;
        float* const below_depth = static_cast<int>(fy) < last_row ? depth + at + w : spill + w + x;
        below_weight[0] += w01;
        below_weight[1] += w11;
        below_depth[0] += w01 * m.depth;
        below_depth[1] += w11 * m.depth;
      }
      for (int i = bins.shadow_at[static_cast<std::size_t>(b)]; i < bins.shadow_at[static_cast<std::size_t>(b) + 1]; ++i) {
        const ShadowMark& m = bins.shadows[static_cast<std::size_t>(i)];
        const float fx = std::floor(m.x), fy = std::floor(m.y);
        const float ax = m.x - fx, ay = m.y - fy;
        const std::size_t x = static_cast<std::size_t>(fx);
        const std::size_t at = static_cast<std::size_t>(fy) * sw + x;
        shadow[at] += (1 - ax) * (1 - ay);
        shadow[at + 1] += ax * (1 - ay);
        float* const below = static_cast<int>(fy) < last_shadow_row ? shadow + at + sw : shadow_spill + x;
        below[0] += (1 - ax) * ay;
        below[1] += ax * ay;
      }
    }
  }

  // Every trajectory's raw points of `round` into view v's field.
  void splat_view(int v, const Round& round) {
    const Camera& camera = cameras[static_cast<std::size_t>(v)];
    DensityField& field = fields[static_cast<std::size_t>(v)];
    float* const weight = field.weight.data();
    float* const depth = field.depth_sum.data();
    float* const shadow = field.shadow.data();
    const int shadow_width = field.shadow_width, shadow_height = field.shadow_height;
    Extent pixels;  // where the points fall, in pixels
    for (int k = 0; k < count; ++k) {
      const Vec* points = round.points.data() + static_cast<std::size_t>(k) * round_points;
      const int n = round.count[static_cast<std::size_t>(k)];
      for (int i = 0; i < n; ++i) {
        if (i % check_every == 0 && stopping.load(std::memory_order_relaxed)) return;
        const Projected q = camera.project(points[i].x, points[i].y, points[i].z);
        if (watch) pixels.add(q.x, q.y);
        splat(weight, width, height, q.x, q.y, 1.0f, depth, static_cast<float>(q.depth));
        const Projected d = camera.shadow(q);
        splat(shadow, shadow_width, shadow_height, (d.x - 0.5) / 2, (d.y - 0.5) / 2, 1.0f);
      }
      splatted.fetch_add(n, std::memory_order_relaxed);
    }
    if (watch) watched(v, pixels, seen[static_cast<std::size_t>(v)]);
  }

  // Where a camera's points fell, in pixels, into `where` (in the terms of Extent), and
  // whether one reached the border or more than half way into the margin (for a view of
  // zoom 1 or less: a magnified view runs off the picture).
  void watched(int v, const Extent& pixels, Extent& where) {
    const Camera& camera = cameras[static_cast<std::size_t>(v)];
    if (pixels.empty()) return;
    const Projected low = camera.placed(Projected{pixels.left, pixels.top, 0});
    const Projected high = camera.placed(Projected{pixels.right, pixels.bottom, 0});
    where.add(low.x, low.y);
    where.add(high.x, high.y);
    const bool inside = within(std::floor(pixels.left), std::floor(pixels.bottom)) &&
                        within(std::floor(pixels.right), std::floor(pixels.top));
    if (!inside && camera.zoom() <= 1) touched[v].store(true, std::memory_order_relaxed);
  }

  // The spills of every band into the first row of the band below.
  void add_spills() {
    const int band_count = static_cast<int>(bands.first.size()) - 1;
    for (int v = 0; v < views(); ++v) {
      DensityField& field = fields[static_cast<std::size_t>(v)];
      const std::size_t w = static_cast<std::size_t>(width), sw = static_cast<std::size_t>(field.shadow_width);
      for (int b = 0; b + 1 < band_count; ++b) {
        const std::vector<float>& spill = spills[static_cast<std::size_t>(v * band_count + b)];
        const std::size_t row = static_cast<std::size_t>(bands.first[static_cast<std::size_t>(b) + 1]) * w;
        for (std::size_t x = 0; x < w; ++x) {
          field.weight[row + x] += spill[x];
          field.depth_sum[row + x] += spill[w + x];
        }
        const std::vector<float>& shadow_spill = shadow_spills[static_cast<std::size_t>(v * band_count + b)];
        const std::size_t shadow_row = static_cast<std::size_t>(shadow_bands.first[static_cast<std::size_t>(b) + 1]) * sw;
        for (std::size_t x = 0; x < sw; ++x) field.shadow[shadow_row + x] += shadow_spill[x];
      }
    }
  }
};

// The starts of `count` trajectories, spread along lane_group long orbits (seed_steps
// steps of seed_step) from the first of `starts` (trajectory k on orbit k % lane_group, at
// step (k / lane_group + 1) * seed_steps / orbits' share); an orbit that blows up gives
// its trajectories their points of `starts` instead.
std::vector<Vec> spread_starts(const Terms& terms, const std::vector<std::array<double, 3>>& starts, int count) {
  std::vector<Vec> out(static_cast<std::size_t>(std::max(count, 0)));
  if (starts.empty() || count <= 0) return out;
  double xs[lane_group], ys[lane_group], zs[lane_group];
  bool lost[lane_group] = {};
  for (int j = 0; j < lane_group; ++j) {
    const auto& s = starts[static_cast<std::size_t>(j) % starts.size()];
    xs[j] = s[0];
    ys[j] = s[1];
    zs[j] = s[2];
  }
  const int per_orbit = (count + lane_group - 1) / lane_group;
  const int spacing = std::max(1, seed_steps / per_orbit);
  for (int m = 0; m < per_orbit; ++m) {
    widest_steps(terms, seed_step, xs, ys, zs, spacing, nullptr, 0);
    for (int j = 0; j < lane_group; ++j) {
      const int k = m * lane_group + j;
      const Vec p{xs[j], ys[j], zs[j]};
      lost[j] = lost[j] || !finite(p);
      if (k >= count) continue;
      const auto& s = starts[static_cast<std::size_t>(k) % starts.size()];
      out[static_cast<std::size_t>(k)] = lost[j] ? Vec{s[0], s[1], s[2]} : p;
    }
  }
  return out;
}

int band_count_for(int width, int height, int views, int threads) {
  const int most = std::max(1, std::min(height, (height + 1) / 2) / least_band_rows);
  const auto bytes = static_cast<double>(width) * height * 2 * sizeof(float);
  const int by_cache = static_cast<int>(std::ceil(bytes / band_bytes));
  return std::clamp(std::max(bands_per_thread * threads / std::max(views, 1), by_cache), 1, most);
}

}  // namespace

void DensityField::resize(int w, int h) {
  resize_on(w, h, [](int parts, const std::function<void(int)>& clear) {
    for (int i = 0; i < parts; ++i) clear(i);
  });
}

void DensityField::resize_on(int w, int h, const std::function<void(int, const std::function<void(int)>&)>& run) {
  width = w;
  height = h;
  shadow_width = (w + 1) / 2;
  shadow_height = (h + 1) / 2;
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  weight.resize(pixels);
  depth_sum.resize(pixels);
  shadow.resize(static_cast<std::size_t>(shadow_width) * shadow_height);
  constexpr int parts = 64;
  run(parts, [&](int i) {
    for (Floats* f : {&weight, &depth_sum, &shadow}) {
      const std::size_t begin = f->size() * i / parts, end = f->size() * (i + 1) / parts;
      std::fill(f->begin() + static_cast<std::ptrdiff_t>(begin), f->begin() + static_cast<std::ptrdiff_t>(end), 0.0f);
    }
  });
}

std::size_t DensityField::bytes_for(int w, int h) {
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  const std::size_t shadow_pixels = static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
  return (2 * pixels + shadow_pixels) * sizeof(float);
}

std::int64_t fit_sample(std::int64_t trajectory_points) {
  return std::min(trajectory_points, std::max(fit_sample_least, trajectory_points / fit_sample_share));
}

std::size_t round_bytes(int trajectories) {
  return 2 * static_cast<std::size_t>(trajectories) * round_points * sizeof(Vec);
}

std::size_t buffer_bytes(int trajectories, int views, int threads) {
  const std::size_t groups = static_cast<std::size_t>((trajectories + lane_group - 1) / lane_group);
  const std::size_t lane_points = groups * lane_group * round_points;
  const std::size_t scratch = lane_points * sizeof(Vec);
  if (views >= threads) return round_bytes(trajectories) + scratch;
  const std::size_t mark = sizeof(Mark) + sizeof(ShadowMark);
  // Two rounds of every view's marks; the scratch's points, and marks and bands of a view.
  return 2 * static_cast<std::size_t>(views) * lane_points * mark + scratch +
         lane_points * (mark + 2 * sizeof(int));
}

DoubleFlow::DoubleFlow(const flow::CoefficientTable& a) {
  for (int i = 0; i < 30; ++i) c[i] = static_cast<double>(a[i + 1]);
}

// Why one pass serves every view, and how the threads share a field
// -----------------------------------------------------------------
// The integration does not depend on the view (and with the lanes it is the smaller part
// of the cost of a point: the projection and the splats are the larger). So the
// trajectories are integrated once for all the views of a pass, in rounds, eight in
// the SIMD lanes of one task, while the views' splatting tasks take the previous round:
// each round is one task group. With many views (the run's 24 at 1920 x 1200) each view's
// field is one task's, and the tasks keep the threads busy. With fewer views than threads
// each field is cut into row bands, more than there are threads: the integration tasks
// project their points into every view and sort them by band, and a band is one task's,
// which takes the points that fall in it from every group in order. A splat that reaches
// the first row of the next band goes to a spill row of its own band, added at the end.
// No addition is atomic, the field is not copied, and a band's rows stay in the cache
// while they are splatted; the order of additions, and so the picture, depends on the
// trajectory count only.
namespace {

// How a pass frames its views: as the cameras are given, from a sample of the points
// first, or as given while it watches where all the points fall.
enum class Framing { given, sample, watch };

// One pass of the trajectories; `watched` (with Framing::watch or sample) gets where the
// points fell in each view (in the terms of Extent) and whether any reached too far.
struct Watched {
  std::vector<Extent> extents;
  std::vector<bool> touched;
};

AccumulateResult accumulate_pass(const DoubleFlow& flow,
                                 const std::vector<std::array<double, 3>>& starts, double h,
                                 const std::vector<Camera>& cameras, int width, int height,
                                 const AccumulateOptions& options, std::vector<DensityField>& out,
                                 const StopPredicate& stop, const ProgressCallback& progress,
                                 Framing framing, Watched& watched, bool whole_fields = false) {
  const int threads = options.threads > 0 ? options.threads : parallel::usable_processors();
  const int count = options.trajectories > 0 ? options.trajectories : threads;
  const int views = static_cast<int>(cameras.size());
  const int band_count = band_count_for(width, height, views, threads);
  Pass pass{terms_of(flow), h, cameras, options, width, height, count,
            (count + lane_group - 1) / lane_group, views < threads && !whole_fields,
            Bands(height, band_count), Bands((height + 1) / 2, band_count),
            {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  pass.trajectories.resize(static_cast<std::size_t>(count));
  const std::vector<Vec> spread = spread_starts(pass.terms, starts, count);
  for (int k = 0; k < count && !starts.empty(); ++k) {
    Trajectory& t = pass.trajectories[static_cast<std::size_t>(k)];
    t.p = spread[static_cast<std::size_t>(k)];
    t.left = options.points / count + (k < options.points % count ? 1 : 0);
  }
  if (starts.empty()) {
    for (Trajectory& t : pass.trajectories) t.left = 0;
  }
  // Memory that cannot be had ends a pool task quietly; the calling thread throws for it.
  std::atomic<bool> short_of_memory{false};
  pass.fields.resize(static_cast<std::size_t>(views));
  pass.scratch.resize(static_cast<std::size_t>(pass.groups));
  // The fields and buffers are made on the pool: hundreds of megabytes at the larger sizes.
  // The fields' memory is taken here and cleared (its pages touched) in parts on the pool.
  const auto on_pool = [&](int parts, const std::function<void(int)>& clear) {
    parallel::TaskGroup(parts, threads, clear).wait();
  };
  for (DensityField& field : pass.fields) field.resize_on(width, height, on_pool);
  parallel::TaskGroup(pass.groups, threads, [&](int task) {
    try {
      Scratch& s = pass.scratch[static_cast<std::size_t>(task)];
      const std::size_t points = std::size_t{lane_group} * round_points;
      s.points.resize(points);
      if (pass.binned) {
        s.marks.resize(points);
        s.mark_band.resize(points);
        s.shadows.resize(points);
        s.shadow_band.resize(points);
      }
    } catch (const std::bad_alloc&) {
      short_of_memory.store(true);
    }
  }).wait();
  if (short_of_memory.load()) throw std::bad_alloc();
  if (pass.binned) {
    const std::size_t shadow_width = static_cast<std::size_t>((width + 1) / 2);
    pass.spills.assign(static_cast<std::size_t>(views * band_count), std::vector<float>(2 * static_cast<std::size_t>(width), 0.0f));
    pass.shadow_spills.assign(static_cast<std::size_t>(views * band_count), std::vector<float>(shadow_width, 0.0f));
  }

  auto last_poll = Clock::now();
  const double total = static_cast<double>(options.points) * std::max(views, 1);
  // The calling thread asks and tells while it waits (and between the tasks it runs
  // itself, when no thread could be started).
  auto poll = [&] {
    const auto now = Clock::now();
    if (now - last_poll < poll_period) return;
    last_poll = now;
    if (stop && stop()) pass.stopping.store(true);
    if (progress && total > 0) progress(static_cast<double>(pass.splatted.load()) / total);
  };
  const std::thread::id caller = std::this_thread::get_id();
  auto run = [&](int tasks, const std::function<void(int)>& task) {
    parallel::TaskGroup group(tasks, threads, [&](int i) {
      task(i);
      if (std::this_thread::get_id() == caller) poll();
    });
    while (!group.wait_for(poll_period)) poll();
    poll();  // a round may take less than a poll period
  };

  pass.watch = framing != Framing::given;
  pass.touched = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(std::max(views, 1)));
  pass.low_x = std::max(1.0, options.margin * width / 2);
  pass.high_x = std::min(width - 2.0, width - 2 - options.margin * width / 2);
  pass.low_y = std::max(1.0, options.margin * height / 2);
  pass.high_y = std::min(height - 2.0, height - 2 - options.margin * height / 2);
  pass.seen.assign(static_cast<std::size_t>(pass.binned ? pass.groups * views : views), Extent{});
  if (framing == Framing::sample && views > 0) {
    std::vector<Extent> extents(static_cast<std::size_t>(pass.groups * views));
    run(pass.groups, [&](int g) { pass.sample(g, extents); });
    for (int v = 0; v < views; ++v) {
      Extent e;
      for (int g = 0; g < pass.groups; ++g) e.add(extents[static_cast<std::size_t>(g * views + v)]);
      pass.cameras[static_cast<std::size_t>(v)] = pass.cameras[static_cast<std::size_t>(v)].framed(e, options.margin);
    }
  }

  Round rounds[2];
  for (Round& r : rounds) {
    r.count.assign(static_cast<std::size_t>(count), 0);
    if (pass.binned) {
      r.bins.resize(static_cast<std::size_t>(pass.groups * views));
      for (Bins& b : r.bins) {
        b.marks.resize(std::size_t{lane_group} * round_points);
        b.shadows.resize(std::size_t{lane_group} * round_points);
        b.at.assign(static_cast<std::size_t>(band_count) + 1, 0);
        b.shadow_at.assign(static_cast<std::size_t>(band_count) + 1, 0);
      }
    } else {
      r.points.resize(static_cast<std::size_t>(count) * round_points);
    }
  }
  // One task group: the integration of round `next` (when given) and the splatting of
  // round `last` (when given).
  auto run_round = [&](Round* next, const Round* last) {
    const int integrations = next ? pass.groups : 0;
    const int splats = last ? (pass.binned ? views * band_count : views) : 0;
    run(integrations + splats, [&](int task) {
      if (task < integrations) {
        pass.integrate_round(task, *next);
      } else if (pass.binned) {
        const int s = task - integrations;
        pass.splat_band(s / band_count, s % band_count, *last);
      } else {
        pass.splat_view(task - integrations, *last);
      }
    });
  };
  // The trajectories decide when the rounds end (a round may have no point in the picture).
  auto trajectories_left = [&] {
    for (const Trajectory& t : pass.trajectories) {
      if (t.left > 0) return true;
    }
    return false;
  };
  if (views > 0) {
    run_round(&rounds[0], nullptr);
    for (int r = 1; !pass.stopping.load(); ++r) {
      const bool more = trajectories_left();
      run_round(more ? &rounds[r % 2] : nullptr, &rounds[(r - 1) % 2]);
      if (!more) break;
    }
  }
  if (pass.binned && !pass.stopping.load()) pass.add_spills();

  out.clear();
  for (auto& field : pass.fields) out.push_back(std::move(field));

  AccumulateResult result;
  result.stopped = pass.stopping.load();
  result.points = views > 0 ? pass.splatted.load() / views : 0;
  result.threads = std::min(threads, pass.groups + (pass.binned ? views * band_count : views));
  result.fields = views;
  result.field_bytes = DensityField::bytes_for(width, height) * static_cast<std::size_t>(views) +
                       buffer_bytes(count, views, threads);
  result.cameras = pass.cameras;
  watched.touched.assign(static_cast<std::size_t>(views), false);
  for (int v = 0; v < views; ++v) watched.touched[static_cast<std::size_t>(v)] = pass.touched[v].load();
  result.binned = pass.binned;
  watched.extents.assign(static_cast<std::size_t>(views), Extent{});
  for (std::size_t i = 0; i < pass.seen.size(); ++i) {
    watched.extents[i % static_cast<std::size_t>(std::max(views, 1))].add(pass.seen[i]);
  }
  if (progress && !result.stopped) progress(1.0);
  return result;
}

}  // namespace

// Why a fitted picture may be made twice
// --------------------------------------
// The frame must be known before the first point is splatted, and the points are too many
// to keep. So it is taken from a sample (fit_sample points of every trajectory, integrated
// again for the picture), and the pass watches where all its points fall. A flow that
// wanders slowly between its parts (case B) may reach past the sample's extent; a little
// way into the margin that does no harm, but when a point reaches more than half way into
// it (or the border), the views where it did are made again in a second pass, from the
// same starts, each framed on the extent of all the points it had: the second pass
// integrates the same points, so all of them lie inside the margin and none lights a
// border pixel.
AccumulateResult accumulate_views(const DoubleFlow& flow,
                                  const std::vector<std::array<double, 3>>& starts, double h,
                                  const std::vector<Camera>& cameras, int width, int height,
                                  const AccumulateOptions& options, std::vector<DensityField>& out,
                                  const StopPredicate& stop, const ProgressCallback& progress) {
  Watched watched;
  if (!options.fit) {
    return accumulate_pass(flow, starts, h, cameras, width, height, options, out, stop, progress,
                           Framing::given, watched);
  }
  // (A second pass tells its progress from 0 again.)
  AccumulateResult first = accumulate_pass(flow, starts, h, cameras, width, height, options, out, stop,
                                           progress, Framing::sample, watched);
  if (first.stopped) return first;
  // The views framed again, each in place of its first field (which is let go first, so
  // the pass stays within the memory of the first; splatted as the first was).
  std::vector<int> again;
  std::vector<Camera> framed;
  for (std::size_t v = 0; v < cameras.size(); ++v) {
    if (!watched.touched[v] || watched.extents[v].empty()) continue;
    again.push_back(static_cast<int>(v));
    framed.push_back(cameras[v].framed(watched.extents[v], options.margin));
    out[v] = DensityField{};
  }
  if (again.empty()) return first;
  std::vector<DensityField> fields;
  Watched unused;
  AccumulateResult second = accumulate_pass(flow, starts, h, framed, width, height, options, fields, stop,
                                            progress, Framing::given, unused, !first.binned);
  if (second.stopped) return second;
  for (std::size_t i = 0; i < again.size(); ++i) {
    const auto v = static_cast<std::size_t>(again[i]);
    out[v] = std::move(fields[i]);
    first.cameras[v] = second.cameras[i];
  }
  first.passes = 2;
  first.field_bytes = std::max(first.field_bytes, second.field_bytes);
  return first;
}

AccumulateResult accumulate(const DoubleFlow& flow, const std::vector<std::array<double, 3>>& starts,
                            double h, const Camera& camera, int width, int height,
                            const AccumulateOptions& options, DensityField& out,
                            const StopPredicate& stop, const ProgressCallback& progress) {
  std::vector<DensityField> fields;
  const AccumulateResult result = accumulate_views(flow, starts, h, {camera}, width, height,
                                                   options, fields, stop, progress);
  out = std::move(fields[0]);
  return result;
}

}  // namespace density

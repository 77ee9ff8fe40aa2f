#include "density/accumulate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>

#include "parallel/task_group.h"

namespace density {

// Why several trajectories give the picture of one
// ------------------------------------------------
// The picture is the density of the attractor's natural measure as the camera sees it.
// On an ergodic attractor almost every trajectory that starts in its basin samples that
// measure: the time average of the points of one long trajectory and the averages of
// several shorter ones, each started on the attractor, converge to the same density. So
// the points are shared among trajectories that start at points of the survey after its
// transient (already on the attractor, spread along it), each integrated for a transient
// of its own first, and their splats are simply added. Double precision is ample: the
// picture shows a density, not one orbit, and double-precision orbits shadow true ones as
// well as extended-precision orbits do over the times that matter for it.

namespace {

using Clock = std::chrono::steady_clock;

// Points a trajectory integrates before it splats them, when it splats its own.
constexpr std::size_t alone_chunk = 4096;
// Points between two looks at the stop flag inside a task.
constexpr int check_every = 4096;
constexpr auto poll_period = std::chrono::milliseconds(20);

struct Vec {
  double x, y, z;
};

// The right-hand sides, term order 1, x, x*x, x*y, x*z, y, y*y, y*z, z, z*z.
inline Vec derivative(const double* c, const Vec& p) {
  const double x = p.x, y = p.y, z = p.z;
  const double xx = x * x, xy = x * y, xz = x * z, yy = y * y, yz = y * z, zz = z * z;
  auto sum = [&](const double* k) {
    return k[0] + k[1] * x + k[2] * xx + k[3] * xy + k[4] * xz + k[5] * y + k[6] * yy +
           k[7] * yz + k[8] * z + k[9] * zz;
  };
  return Vec{sum(c), sum(c + 10), sum(c + 20)};
}

inline void rk4_step(const double* c, Vec& p, double h) {
  const Vec k1 = derivative(c, p);
  const Vec k2 = derivative(c, {p.x + 0.5 * h * k1.x, p.y + 0.5 * h * k1.y, p.z + 0.5 * h * k1.z});
  const Vec k3 = derivative(c, {p.x + 0.5 * h * k2.x, p.y + 0.5 * h * k2.y, p.z + 0.5 * h * k2.z});
  const Vec k4 = derivative(c, {p.x + h * k3.x, p.y + h * k3.y, p.z + h * k3.z});
  const double s = h / 6;
  p.x += s * (k1.x + 2 * (k2.x + k3.x) + k4.x);
  p.y += s * (k1.y + 2 * (k2.y + k3.y) + k4.y);
  p.z += s * (k1.z + 2 * (k2.z + k3.z) + k4.z);
}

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

// One trajectory: where it is, and the points it still owes.
struct Trajectory {
  Vec p{};
  std::int64_t left = 0;
  bool started = false;
};

// The points of one round, trajectory by trajectory.
struct Round {
  std::vector<Vec> points;         // trajectory k's at [k * round_points, + count[k])
  std::vector<int> count;
};

struct Pass {
  const DoubleFlow& flow;
  const std::vector<std::array<double, 3>>& starts;
  double h;
  const std::vector<Camera>& cameras;
  const AccumulateOptions& options;
  int copies;                                  // field copies per view
  std::vector<Trajectory> trajectories;
  std::vector<std::vector<DensityField>> fields;  // fields[v][copy]
  std::atomic<std::int64_t> splatted{0};       // points splatted, all views together
  std::atomic<bool> stopping{false};

  // Integrates the next points of trajectory k, at most `most`, into `out`; returns how
  // many (0 once it has given all its points, blown up, or a stop has come).
  int integrate(int k, Vec* out, int most) {
    Trajectory& t = trajectories[static_cast<std::size_t>(k)];
    if (t.left == 0) return 0;
    const double* c = flow.c.data();
    if (!t.started) {
      t.started = true;
      for (int i = 0; i < options.transient_steps; ++i) rk4_step(c, t.p, h);
    }
    const int wanted = static_cast<int>(std::min<std::int64_t>(t.left, most));
    Vec p = t.p;
    int n = 0;
    while (n < wanted) {
      if (n % check_every == 0 && stopping.load(std::memory_order_relaxed)) break;
      rk4_step(c, p, h);
      if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) {
        t.left = n;  // a trajectory that blew up ends here
        break;
      }
      out[n++] = p;
    }
    t.p = p;
    t.left -= n;
    return n;
  }

  // Splats `n` points into copy `copy` of view v's field.
  void splat_points(int v, int copy, const Vec* points, int n) {
    const Camera camera = cameras[static_cast<std::size_t>(v)];
    DensityField& field = fields[static_cast<std::size_t>(v)][static_cast<std::size_t>(copy)];
    float* const weight = field.weight.data();
    float* const depth = field.depth_sum.data();
    float* const shadow = field.shadow.data();
    const int width = field.width, height = field.height;
    const int shadow_width = field.shadow_width, shadow_height = field.shadow_height;
    for (int i = 0; i < n; ++i) {
      if (i % check_every == 0 && stopping.load(std::memory_order_relaxed)) return;
      const Projected q = camera.project(points[i].x, points[i].y, points[i].z);
      splat(weight, width, height, q.x, q.y, 1.0f, depth, static_cast<float>(q.depth));
      const Projected d = camera.shadow(q);
      splat(shadow, shadow_width, shadow_height, (d.x - 0.5) / 2, (d.y - 0.5) / 2, 1.0f);
    }
    splatted.fetch_add(n, std::memory_order_relaxed);
  }

  // The next round of trajectory k, into its part of `round`.
  void integrate_round(int k, Round& round) {
    const std::size_t at = static_cast<std::size_t>(k);
    round.count[at] = integrate(k, round.points.data() + at * round_points, round_points);
  }

  // The trajectories k = copy, copy + copies, ... of `round`, into copy `copy` of view v.
  void splat_round(int v, int copy, const Round& round) {
    for (std::size_t k = static_cast<std::size_t>(copy); k < round.count.size(); k += copies) {
      splat_points(v, copy, round.points.data() + k * round_points, round.count[k]);
    }
  }

  // All of trajectory k, each chunk splatted into copy k of every view as soon as it is
  // integrated (while it is in the cache): when every trajectory has copies of its own.
  void run_alone(int k, std::vector<Vec>& points) {
    for (int n; (n = integrate(k, points.data(), static_cast<int>(points.size()))) > 0;) {
      for (int v = 0; v < static_cast<int>(cameras.size()); ++v) splat_points(v, k, points.data(), n);
    }
  }
};

}  // namespace

void DensityField::resize(int w, int h) {
  width = w;
  height = h;
  shadow_width = (w + 1) / 2;
  shadow_height = (h + 1) / 2;
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  weight.assign(pixels, 0.0f);
  depth_sum.assign(pixels, 0.0f);
  shadow.assign(static_cast<std::size_t>(shadow_width) * shadow_height, 0.0f);
}

std::size_t DensityField::bytes_for(int w, int h) {
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  const std::size_t shadow_pixels = static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
  return (2 * pixels + shadow_pixels) * sizeof(float);
}

std::size_t round_bytes(int trajectories) {
  return 2 * static_cast<std::size_t>(trajectories) * round_points * sizeof(Vec);
}

DoubleFlow::DoubleFlow(const flow::CoefficientTable& a) {
  for (int i = 0; i < 30; ++i) c[i] = static_cast<double>(a[i + 1]);
}

// Why one pass serves every view
// ------------------------------
// The integration is most of the cost of a point, and it does not depend on the view. So
// the points of a round are kept (24 bytes each; two rounds of 32768 points a trajectory,
// 24 MB for 15 trajectories) and every view splats them, while the pool integrates the
// next round into the other buffer: each round is one task group of T integration tasks
// and V x copies splatting tasks. A copy of a field is written by one task at a time, so
// no addition is atomic; a single view has a copy per thread (the threads splat side by
// side), the 24 views of a run at 1920 x 1200 one copy each (the 24 tasks keep the threads
// busy).
AccumulateResult accumulate_views(const DoubleFlow& flow,
                                  const std::vector<std::array<double, 3>>& starts, double h,
                                  const std::vector<Camera>& cameras, int width, int height,
                                  const AccumulateOptions& options, std::vector<DensityField>& out,
                                  const StopPredicate& stop, const ProgressCallback& progress) {
  const int threads = options.threads > 0 ? options.threads : parallel::usable_processors();
  const int count = options.trajectories > 0 ? options.trajectories : threads;
  const int views = static_cast<int>(cameras.size());
  const std::size_t field_bytes = DensityField::bytes_for(width, height);
  const std::size_t buffers = round_bytes(count);
  const std::size_t room = options.memory_budget > buffers ? options.memory_budget - buffers : 0;
  const int wanted_copies = std::min(count, std::max(1, (threads + views - 1) / std::max(views, 1)));
  const int copies = static_cast<int>(std::clamp<std::size_t>(
      room / std::max<std::size_t>(field_bytes * static_cast<std::size_t>(std::max(views, 1)), 1), 1,
      static_cast<std::size_t>(wanted_copies)));

  Pass pass{flow, starts, h, cameras, options, copies, {}, {}, {}, {}};
  pass.trajectories.resize(static_cast<std::size_t>(count));
  for (int k = 0; k < count && !starts.empty(); ++k) {
    const auto& s = starts[static_cast<std::size_t>(k) % starts.size()];
    Trajectory& t = pass.trajectories[static_cast<std::size_t>(k)];
    t.p = Vec{s[0], s[1], s[2]};
    t.left = options.points / count + (k < options.points % count ? 1 : 0);
  }
  // The fields are cleared on the pool: hundreds of megabytes at the larger sizes.
  pass.fields.assign(static_cast<std::size_t>(views), std::vector<DensityField>(static_cast<std::size_t>(copies)));
  // Memory that cannot be had ends a pool task quietly; the calling thread throws for it.
  std::atomic<bool> short_of_memory{false};
  parallel::TaskGroup(views * copies, threads, [&](int f) {
    try {
      pass.fields[static_cast<std::size_t>(f / copies)][static_cast<std::size_t>(f % copies)].resize(width, height);
    } catch (const std::bad_alloc&) {
      short_of_memory.store(true);
    }
  }).wait();
  if (short_of_memory.load()) throw std::bad_alloc();
  Round rounds[2];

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
  // One task group: the integration of round `next` (when integrate) and the splatting of
  // round `last` (when splat).
  auto run_round = [&](Round* next, const Round* last) {
    const int integrations = next ? count : 0;
    const int splats = last ? views * copies : 0;
    parallel::TaskGroup group(integrations + splats, threads, [&](int task) {
      if (task < integrations) {
        pass.integrate_round(task, *next);
      } else {
        const int s = task - integrations;
        pass.splat_round(s / copies, s % copies, *last);
      }
      if (std::this_thread::get_id() == caller) poll();
    });
    while (!group.wait_for(poll_period)) poll();
    poll();  // a round may take less than a poll period
  };
  auto points_in = [](const Round& r) {
    std::int64_t n = 0;
    for (int c : r.count) n += c;
    return n;
  };

  if (copies == count) {
    // Every trajectory has a copy of each field of its own: no rounds, no point buffers.
    std::vector<std::vector<Vec>> chunks(static_cast<std::size_t>(count), std::vector<Vec>(alone_chunk));
    parallel::TaskGroup group(count, threads, [&](int k) {
      pass.run_alone(k, chunks[static_cast<std::size_t>(k)]);
      if (std::this_thread::get_id() == caller) poll();
    });
    while (!group.wait_for(poll_period)) poll();
  } else {
    for (Round& r : rounds) {
      r.points.resize(static_cast<std::size_t>(count) * round_points);
      r.count.assign(static_cast<std::size_t>(count), 0);
    }
    run_round(&rounds[0], nullptr);
    for (int r = 1; points_in(rounds[(r - 1) % 2]) > 0 && !pass.stopping.load(); ++r) {
      run_round(&rounds[r % 2], &rounds[(r - 1) % 2]);
    }
  }

  // The copies of each view are added into its first, in row parts on the pool.
  if (copies > 1 && !pass.stopping.load()) {
    const int parts = std::max(1, threads);
    parallel::TaskGroup(views * parts, threads, [&](int task) {
      auto& all = pass.fields[static_cast<std::size_t>(task / parts)];
      const int j = task % parts;
      for (auto m : {&DensityField::weight, &DensityField::depth_sum, &DensityField::shadow}) {
        float* to = (all[0].*m).data();
        const std::size_t size = (all[0].*m).size();
        const std::size_t begin = size * j / parts, end = size * (j + 1) / parts;
        for (std::size_t f = 1; f < all.size(); ++f) {
          const float* from = (all[f].*m).data();
          for (std::size_t i = begin; i < end; ++i) to[i] += from[i];
        }
      }
    }).wait();
  }
  out.clear();
  for (auto& copies_of_view : pass.fields) out.push_back(std::move(copies_of_view[0]));

  AccumulateResult result;
  result.stopped = pass.stopping.load();
  result.points = views > 0 ? pass.splatted.load() / views : 0;
  result.threads = std::min(threads, count + views * copies);
  result.fields = views * copies;
  result.field_bytes = field_bytes * static_cast<std::size_t>(views * copies) +
                       (copies == count ? 0 : buffers);
  if (progress && !result.stopped) progress(1.0);
  return result;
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

#include "density/accumulate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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

// Points between two looks at the stop flag and two updates of the shared count.
constexpr std::int64_t chunk = 16384;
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

template <bool shared>
inline void add(float& to, float value) {
  if constexpr (shared) {
    std::atomic_ref<float>(to).fetch_add(value, std::memory_order_relaxed);
  } else {
    to += value;
  }
}

// Adds `value` times the bilinear weights of position (x, y) to the four pixels around it;
// a position whose four pixels are not all inside is left out.
template <bool shared>
inline void splat(float* grid, int width, int height, double x, double y, float value,
                  float* second = nullptr, float second_value = 0) {
  const double fx = std::floor(x), fy = std::floor(y);
  if (!(fx >= 0 && fy >= 0 && fx < width - 1 && fy < height - 1)) return;  // NaN fails too
  const float ax = static_cast<float>(x - fx), ay = static_cast<float>(y - fy);
  const std::size_t i = static_cast<std::size_t>(fy) * width + static_cast<std::size_t>(fx);
  const float w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
  add<shared>(grid[i], w00 * value);
  add<shared>(grid[i + 1], w10 * value);
  add<shared>(grid[i + width], w01 * value);
  add<shared>(grid[i + width + 1], w11 * value);
  if (second) {
    add<shared>(second[i], w00 * second_value);
    add<shared>(second[i + 1], w10 * second_value);
    add<shared>(second[i + width], w01 * second_value);
    add<shared>(second[i + width + 1], w11 * second_value);
  }
}

struct Work {
  const DoubleFlow& flow;
  const std::vector<std::array<double, 3>>& starts;
  double h;
  const Camera& camera;
  const AccumulateOptions& options;
  int trajectories, workers;
  std::vector<DensityField>& fields;
  std::atomic<std::int64_t> splatted{0};
  std::atomic<bool> stopping{false};

  std::int64_t points_of(int k) const {
    const std::int64_t base = options.points / trajectories;
    return base + (k < options.points % trajectories ? 1 : 0);
  }
};

// Integrates and splats the trajectories of one worker (k = worker, worker + workers, ...).
// `between_chunks` runs after every chunk (the calling thread's polling).
template <bool shared>
void run_worker(Work& work, int worker, const std::function<void()>& between_chunks) {
  DensityField& field = work.fields[static_cast<std::size_t>(worker) % work.fields.size()];
  const double* c = work.flow.c.data();
  const Camera& camera = work.camera;
  for (int k = worker; k < work.trajectories; k += work.workers) {
    if (work.starts.empty()) return;
    const auto& s = work.starts[static_cast<std::size_t>(k) % work.starts.size()];
    Vec p{s[0], s[1], s[2]};
    for (int i = 0; i < work.options.transient_steps; ++i) rk4_step(c, p, work.h);
    std::int64_t left = work.points_of(k);
    while (left > 0 && !work.stopping.load(std::memory_order_relaxed)) {
      const std::int64_t n = std::min(left, chunk);
      std::int64_t i = 0;
      for (; i < n; ++i) {
        rk4_step(c, p, work.h);
        if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) break;
        const Projected q = camera.project(p.x, p.y, p.z);
        splat<shared>(field.weight.data(), field.width, field.height, q.x, q.y, 1.0f,
                      field.depth_sum.data(), static_cast<float>(q.depth));
        const Projected d = camera.shadow(q);
        splat<shared>(field.shadow.data(), field.shadow_width, field.shadow_height,
                      (d.x - 0.5) / 2, (d.y - 0.5) / 2, 1.0f);
      }
      work.splatted.fetch_add(i, std::memory_order_relaxed);
      left = i < n ? 0 : left - n;  // a trajectory that blew up ends there
      if (between_chunks) between_chunks();
    }
  }
}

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


DoubleFlow::DoubleFlow(const flow::CoefficientTable& a) {
  for (int i = 0; i < 30; ++i) c[i] = static_cast<double>(a[i + 1]);
}

AccumulateResult accumulate(const DoubleFlow& flow, const std::vector<std::array<double, 3>>& starts,
                            double h, const Camera& camera, int width, int height,
                            const AccumulateOptions& options, DensityField& out,
                            const StopPredicate& stop, const ProgressCallback& progress) {
  const int threads = options.threads > 0 ? options.threads : parallel::usable_processors();
  const int trajectories = options.trajectories > 0 ? options.trajectories : threads;
  const int workers = std::max(1, std::min(threads, trajectories));
  const std::size_t field_bytes = DensityField::bytes_for(width, height);
  const int fields = static_cast<int>(std::clamp<std::size_t>(
      options.memory_budget / std::max<std::size_t>(field_bytes, 1), 1, workers));

  std::vector<DensityField> extra(static_cast<std::size_t>(fields - 1));
  std::vector<DensityField> all;
  all.reserve(static_cast<std::size_t>(fields));
  out.resize(width, height);
  all.push_back(std::move(out));
  for (auto& f : extra) {
    f.resize(width, height);
    all.push_back(std::move(f));
  }

  Work work{flow, starts, h, camera, options, trajectories, workers, all};
  const bool shared = fields < workers;
  auto last_poll = Clock::now();
  // The calling thread asks and tells between its chunks, and while it waits.
  auto poll = [&] {
    const auto now = Clock::now();
    if (now - last_poll < poll_period) return;
    last_poll = now;
    if (stop && stop()) work.stopping.store(true);
    if (progress && options.points > 0) {
      progress(static_cast<double>(work.splatted.load()) / static_cast<double>(options.points));
    }
  };
  auto run = [&](int worker, const std::function<void()>& between) {
    if (shared) {
      run_worker<true>(work, worker, between);
    } else {
      run_worker<false>(work, worker, between);
    }
  };

  // Every worker is a task of the shared pool; the calling thread polls meanwhile (and
  // between the chunks of any task it runs itself, when no thread could be started).
  {
    const std::thread::id caller = std::this_thread::get_id();
    const std::function<void()> none;
    parallel::TaskGroup group(workers, workers, [&](int w) {
      run(w, std::this_thread::get_id() == caller ? poll : none);
    });
    while (!group.wait_for(poll_period)) poll();
  }

  // Every field is added into the first, rows shared among the pool's threads.
  if (all.size() > 1 && !work.stopping.load()) {
    auto merge = [&](std::vector<float> DensityField::*member, std::size_t begin, std::size_t end) {
      float* to = (all[0].*member).data();
      for (std::size_t f = 1; f < all.size(); ++f) {
        const float* from = (all[f].*member).data();
        for (std::size_t i = begin; i < end; ++i) to[i] += from[i];
      }
    };
    const int parts = std::max(1, threads);
    parallel::TaskGroup(parts, threads, [&](int j) {
      for (auto m : {&DensityField::weight, &DensityField::depth_sum, &DensityField::shadow}) {
        const std::size_t size = (all[0].*m).size();
        merge(m, size * j / parts, size * (j + 1) / parts);
      }
    }).wait();
  }
  out = std::move(all[0]);

  AccumulateResult result;
  result.stopped = work.stopping.load();
  result.points = work.splatted.load();
  result.threads = workers;
  result.fields = fields;
  result.field_bytes = field_bytes * static_cast<std::size_t>(fields);
  if (progress && !result.stopped) progress(1.0);
  return result;
}

}  // namespace density

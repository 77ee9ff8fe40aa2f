// The explorer's re-projection of case S's 1,889,998 drawing points (and of the 8.0 million
// of a run 4.3 times as long) into 1280 x 800 with depth shades and shadow, at a view the
// run never takes, on every usable processor (run under taskset to limit them) and on two,
// side by side with two yardsticks on the same points: the same kernel on one thread, and
// the run's exact projection (render::plot_points, one thread) of the points into one
// 320 x 200 picture. Frames per second are items per second. BM_ThreadsAgainstOne sets
// frames on T threads against frames on one in the same process, frame by frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "explore/explorer.h"
#include "parallel/task_group.h"
#include "explore/point_cloud.h"
#include "explore/projection.h"
#include "flow/case_catalogue.h"
#include "render/fast_projection.h"
#include "render/trajectory.h"

namespace {

// The whole integration's points, kept once for all benchmarks: the cloud, and (for the
// run's projection) the drawing points themselves.
struct Points final : render::TrajectoryListener {
  explore::PointCloud cloud;
  std::vector<render::DrawPoint> all;
  bool keep_going() override { return true; }
  void view_ready(const render::View& v) override { cloud.set_view(v); }
  void draw(std::span<const render::DrawPoint> p) override {
    cloud.add(p);
    all.insert(all.end(), p.begin(), p.end());
  }
};

// Case S's points of a run (1.89 M), or of a run about 4.3 times as long (8.0 M), made
// once each.
const Points& make_points(std::int32_t total) {
  auto* made = new Points;
  const render::StepCounts counts{render::survey_steps, total};
  made->cloud.reserve(static_cast<std::size_t>(total - render::survey_steps - 1));
  made->all.reserve(static_cast<std::size_t>(total - render::survey_steps - 1));
  flow::CoefficientTable table{};
  flow::decode_case_code(flow::catalogue_code("S"), table);
  render::integrate(table, render::start_point("S"), *made, 4096, counts);
  return *made;
}
const Points& points() {
  static const Points& p = make_points(render::steps_per_frame);
  return p;
}
const Points& eight_million_points() {
  static const Points& p = make_points(8100002);
  return p;
}

const explore::ViewAngles turned{37.5, 22, 1.3};

void report(benchmark::State& state, const Points& p = points()) {
  state.SetItemsProcessed(state.iterations());
  state.counters["points"] = static_cast<double>(p.cloud.size());
  state.counters["cloud_MB"] = static_cast<double>(p.cloud.bytes()) / 1e6;
}

void BM_Reprojection(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : parallel::usable_processors();
  // The second argument: layers of 1280 x 800 the projection may hold (0: its default, by
  // the cloud's size: 4 for 1.9 M points, 15 for 8 M).
  const std::size_t budget = state.range(1) > 0 ? static_cast<std::size_t>(state.range(1)) * 1280 * 800
                                                : explore::Projector::default_layer_budget;
  // The third: 8 for the 8 M points of the longer run, else the run's 1.9 M.
  const Points& p = state.range(2) == 8 ? eight_million_points() : points();
  explore::Projector projector(threads, budget);
  explore::Picture picture;
  std::vector<std::uint32_t> argb;
  std::array<std::uint32_t, 16> colours{};
  explore::ViewAngles a = turned;
  for (auto _ : state) {
    projector.render(p.cloud, a, 1280, 800, picture, &colours, &argb);
    benchmark::DoNotOptimize(argb.data());
    a.yaw += 0.5;  // a new view every frame, as a drag gives
  }
  state.counters["threads"] = projector.threads();
  report(state, p);
}
// Threads (0: all usable processors), layers (0: the default budget; others for comparison) and
// points (0: the run's 1.9 M; 8: 8 M). One thread is the yardstick of the others.
BENCHMARK(BM_Reprojection)
    ->Args({0, 0, 0})
    ->Args({2, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 16, 0})
    ->Args({0, 0, 8})
    ->Args({0, 4, 8})
    ->Args({0, 8, 8})
    ->Args({0, 12, 8})
    ->Args({0, 16, 8})
    ->Args({2, 0, 8})
    ->Args({1, 0, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Threads against one thread under the same load: each iteration draws a frame on T
// threads (0: all usable) and then the same view on one thread, timed apart, so that a
// busy moment falls on both alike (separate processes a second apart met different
// loads, by up to a factor of two on two busy processors). Counters: frames a second
// of each (fps_T, fps_1) and their ratio (fps_T over fps_1; below 1: more threads slower).
void BM_ThreadsAgainstOne(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : parallel::usable_processors();
  const Points& p = state.range(1) == 8 ? eight_million_points() : points();
  explore::Projector many(threads), one(1);
  explore::Picture picture;
  std::vector<std::uint32_t> argb;
  std::array<std::uint32_t, 16> colours{};
  explore::ViewAngles a = turned;
  double many_seconds = 0, one_seconds = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto began = Clock::now();
    many.render(p.cloud, a, 1280, 800, picture, &colours, &argb);
    benchmark::DoNotOptimize(argb.data());
    const auto between = Clock::now();
    one.render(p.cloud, a, 1280, 800, picture, &colours, &argb);
    benchmark::DoNotOptimize(argb.data());
    many_seconds += std::chrono::duration<double>(between - began).count();
    one_seconds += std::chrono::duration<double>(Clock::now() - between).count();
    a.yaw += 0.5;
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["threads"] = many.threads();
  state.counters["fps_T"] = frames / many_seconds;
  state.counters["fps_1"] = frames / one_seconds;
  state.counters["ratio"] = one_seconds / many_seconds;
  // The share of the T-thread frames that were spread (the rest drawn alone, as their
  // recent times chose).
  state.counters["spread"] = static_cast<double>(many.frames_spread()) /
                             static_cast<double>(many.frames_spread() + many.frames_alone());
  state.counters["points"] = static_cast<double>(p.cloud.size());
}
// Threads (0: all usable) and points (0: 1.9 M; 8: 8 M).
BENCHMARK(BM_ThreadsAgainstOne)
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({0, 8})
    ->Args({2, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RunProjection320x200(benchmark::State& state) {
  const Points& p = points();
  std::vector<std::uint8_t> pixels(320 * 200);
  const long double angle = render::view_angle(3, 24);
  render::Canvas canvas{pixels.data(), 320, 200, 1, p.cloud.view(), std::cos(angle), std::sin(angle)};
  render::SharedPoints shared;
  constexpr std::size_t chunk = 4096;
  for (auto _ : state) {
    std::fill(pixels.begin(), pixels.end(), 0);
    for (std::size_t at = 0; at < p.all.size(); at += chunk) {
      const std::span<const render::DrawPoint> part(p.all.data() + at, std::min(chunk, p.all.size() - at));
      render::share_points(p.cloud.view(), part, shared);
      render::plot_points(canvas, part, shared);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  report(state);
}
BENCHMARK(BM_RunProjection320x200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The time from a key to its finished frame in the explorer (case S, 1280 x 800, every
// usable processor): the view state, the wake of the projection thread, the projection,
// the status line and the hand-over, as the window's loop meets them.
void BM_KeyToFrame(benchmark::State& state) {
  explore::ExplorerSettings settings;
  settings.selection = "S";
  settings.width = 1280;
  settings.height = 800;
  settings.start = turned;  // a view that is not one of the run's pictures
  explore::Explorer explorer(settings);
  explorer.wait_for_frame(60000);
  explorer.wait_until_idle(60000);
  explore::Input key{explore::Input::Kind::key, explore::Key::right};
  for (auto _ : state) {
    key.key = key.key == explore::Key::right ? explore::Key::left : explore::Key::right;
    explorer.handle(key);
    explorer.wait_for_frame(60000);
  }
}
BENCHMARK(BM_KeyToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

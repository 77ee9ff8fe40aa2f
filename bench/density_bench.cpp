// Speed of the density look against the exact renderer, side by side in one process:
// 10^8 points of case S at 1920 x 1200 on every processor this process may use (run it
// under `taskset -c 0,1` for two), and the exact renderer's own rate (its integration
// with one picture drawn at scale 6, the same 1920 x 1200) as the yardstick. Reported:
// points per second, and per second per core.
#include <benchmark/benchmark.h>

#include <span>
#include <vector>

#include "density/density.h"
#include "parallel/task_group.h"
#include "flow/case_catalogue.h"
#include "render/pictures.h"
#include "render/trajectory.h"

namespace {

flow::CoefficientTable table_of(const char* letter) {
  flow::CoefficientTable a{};
  flow::decode_case_code(flow::catalogue_code(letter), a);
  return a;
}

// The yardstick: one exact picture of case S at scale 6, drawn on the calling thread.
void BM_ExactPicture(benchmark::State& state) {
  const flow::CoefficientTable a = table_of("S");
  std::int64_t points = 0;
  for (auto _ : state) {
    render::PictureSet pictures(1, 6, 0);
    struct Listener final : render::TrajectoryListener {
      render::PictureSet* set;
      std::int64_t* points;
      bool keep_going() override { return true; }
      void view_ready(const render::View& v) override { set->set_view(v); }
      void draw(std::span<const render::DrawPoint> p) override {
        *points += static_cast<std::int64_t>(p.size());
        set->draw(p);
      }
      std::span<render::DrawPoint> draw_buffer() override { return set->buffer(); }
    } listener;
    listener.set = &pictures;
    listener.points = &points;
    render::integrate(a, render::start_point("S"), listener);
    pictures.finish();
    benchmark::DoNotOptimize(pictures.image(0).data());
  }
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
  state.counters["points/s/core"] = state.counters["points/s"];
}
BENCHMARK(BM_ExactPicture)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The density picture: survey, 10^8 points on every usable processor, colouring.
void BM_DensityPicture(benchmark::State& state) {
  const flow::CoefficientTable a = table_of("S");
  density::Options options;  // 1920 x 1200, 10^8 points
  const int cores = parallel::usable_processors();
  std::int64_t points = 0;
  for (auto _ : state) {
    const density::Survey survey =
        density::survey_attractor(a, render::start_point("S"), density::start_count(options));
    const density::ViewField view =
        density::render_field(a, survey, options, density::run_views()[8]);
    const density::Colouring colouring(view.field, options.colormap, options.tone, options.gamma);
    std::vector<double> row;
    for (int y = 0; y < options.height; ++y) colouring.row(y, row);
    benchmark::DoNotOptimize(row.data());
    points += view.result.points;
    state.counters["fields_MB"] = static_cast<double>(view.result.field_bytes) / (1 << 20);
  }
  state.counters["cores"] = cores;
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
  state.counters["points/s/core"] =
      benchmark::Counter(static_cast<double>(points) / cores, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DensityPicture)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The fields of the run's 24 views at 1920 x 1200, 10^7 points each: one pass of the
// trajectories for all 24 (arg 1) against a pass per view (arg 0), as before the views
// shared their points. Reported: points splatted per second (all views).
void BM_TwentyFourViews(benchmark::State& state) {
  const flow::CoefficientTable a = table_of("S");
  density::Options options;
  options.points = 10'000'000;
  options.trajectories = parallel::usable_processors();  // as 10^8 points would have
  const bool one_pass = state.range(0) == 1;
  const density::Survey survey =
      density::survey_attractor(a, render::start_point("S"), density::start_count(options));
  const std::vector<density::ViewAngle> views = density::run_views();
  std::int64_t points = 0;
  for (auto _ : state) {
    if (one_pass) {
      const density::ViewFields fields = density::render_fields(a, survey, options, views);
      points += fields.result.points * static_cast<std::int64_t>(views.size());
      state.counters["fields_MB"] = static_cast<double>(fields.result.field_bytes) / (1 << 20);
    } else {
      for (const density::ViewAngle& view : views) {
        points += density::render_field(a, survey, options, view).result.points;
      }
    }
  }
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TwentyFourViews)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

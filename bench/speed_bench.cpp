// Speed of a run against the plain integration, side by side in one process: the plain
// single-threaded integration (the yardstick), the integrator's and the projection's own
// rates, the responsiveness of a run to ESC, and whole runs of the program, on every
// processor and on two, with their peak resident memory. After the benchmarks a summary
// gives the three ratios and the memory figure.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "flow/sparse_step.h"
#include "flow/vector_field.h"
#include "child_run.h"
#include "plain_integration.h"
#include "render/fast_projection.h"
#include "render/pictures.h"
#include "render/plotting.h"
#include "render/trajectory.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr long steps = 1990000;

flow::CoefficientTable table_of(const char* letter) {
  flow::CoefficientTable a{};
  flow::decode_case_code(flow::catalogue_code(letter), a);
  return a;
}

// ---- the yardstick -------------------------------------------------------------------

// True when the plain integration ends where the program's literal step does.
bool yardstick_is_exact(bench::PlainPoint p) {
  const flow::CoefficientTable a = table_of("S");
  flow::Point q = render::start_point("S");
  long double h = base::single(0.01f);
  for (long i = 0; i < steps; ++i) {
    if (i == render::survey_steps) h = h / 10;
    flow::runge_kutta_step(a, q, h);
  }
  return std::memcmp(&p.x, &q.x, 10) == 0 && std::memcmp(&p.y, &q.y, 10) == 0 &&
         std::memcmp(&p.z, &q.z, 10) == 0;
}

void plain(benchmark::State& state, bench::PlainPoint (*integration)(const char*)) {
  bench::PlainPoint p{};
  for (auto _ : state) {
    p = integration(flow::catalogue_code("S"));
    benchmark::DoNotOptimize(p);
  }
  if (!yardstick_is_exact(p)) state.SkipWithError("the plain integration computes another trajectory");
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

// The yardstick: one step a call.
void BM_PlainIntegration(benchmark::State& state) { plain(state, &bench::plain_integration); }
BENCHMARK(BM_PlainIntegration)->Unit(benchmark::kMillisecond)->Iterations(3);

// For comparison: the same with the step inlined into the loop as well.
void BM_InlinedPlainIntegration(benchmark::State& state) {
  plain(state, &bench::inlined_plain_integration);
}
BENCHMARK(BM_InlinedPlainIntegration)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the integrator ------------------------------------------------------------------

// One picture's steps of case `letter` with `step`; the rate is in steps per second.
void integrate_with(benchmark::State& state, const char* letter, flow::StepFunction step) {
  const flow::CoefficientTable a = table_of(letter);
  for (auto _ : state) {
    flow::Point p = render::start_point(letter);
    long double h = base::single(0.01f);
    for (long i = 0; i < steps; ++i) {
      if (i == render::survey_steps) h = h / 10;
      step(a, p, h);
    }
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations() * steps);
}

void literal_step(const flow::CoefficientTable& a, flow::Point& p, long double h) {
  flow::runge_kutta_step(a, p, h);
}

void BM_LiteralStep(benchmark::State& state) {
  const char* letter = flow::case_catalogue[state.range(0)].letter;
  state.SetLabel(std::string("case ") + letter);
  integrate_with(state, letter, &literal_step);
}
BENCHMARK(BM_LiteralStep)->Arg(18)->Unit(benchmark::kMillisecond);

// The exact sparse kernel, for every case: a regression in any of them shows here.
void BM_FastestStep(benchmark::State& state) {
  const char* letter = flow::case_catalogue[state.range(0)].letter;
  state.SetLabel(std::string("case ") + letter);
  integrate_with(state, letter, flow::fastest_step(table_of(letter)));
}
BENCHMARK(BM_FastestStep)->DenseRange(0, 18)->Unit(benchmark::kMillisecond);

// The kernel as the integration calls it: runs of up to 2048 steps, each point written out.
void BM_StepRun(benchmark::State& state) {
  const char* letter = flow::case_catalogue[state.range(0)].letter;
  state.SetLabel(std::string("case ") + letter);
  const flow::CoefficientTable a = table_of(letter);
  const flow::StepRunFunction run = flow::fastest_step_run(a);
  std::vector<flow::Point> out(2048);
  for (auto _ : state) {
    flow::Point p = render::start_point(letter);
    long double h = base::single(0.01f);
    for (long i = 0; i < steps;) {
      if (i == render::survey_steps) h = h / 10;
      const long end = i < render::survey_steps ? render::survey_steps : steps;
      i += static_cast<long>(
          run(a, p, h, out.data(), sizeof(flow::Point),
              static_cast<std::size_t>(std::min<long>(end - i, static_cast<long>(out.size())))));
    }
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(BM_StepRun)->DenseRange(0, 18)->Unit(benchmark::kMillisecond);

// The whole integration of a run as the program does it (survey, view, drawing points
// handed on in chunks), with nothing drawn.
void BM_Integrate(benchmark::State& state) {
  struct Discard final : render::TrajectoryListener {
    bool keep_going() override { return true; }
    void view_ready(const render::View&) override {}
    void draw(std::span<const render::DrawPoint>) override {}
  };
  const flow::CoefficientTable a = table_of("S");
  for (auto _ : state) {
    Discard discard;
    benchmark::DoNotOptimize(render::integrate(a, render::start_point("S"), discard));
  }
  state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(BM_Integrate)->Unit(benchmark::kMillisecond);

// ---- the projection ------------------------------------------------------------------

// The first drawing points of case S and their view.
struct Sample {
  std::vector<render::DrawPoint> points;
  render::View view{};
};

const Sample& sample() {
  static const Sample s = [] {
    struct Keep final : render::TrajectoryListener {
      Sample sample;
      bool keep_going() override { return sample.points.size() < 65536; }
      void view_ready(const render::View& v) override { sample.view = v; }
      void draw(std::span<const render::DrawPoint> p) override {
        sample.points.insert(sample.points.end(), p.begin(), p.end());
      }
    } keep;
    render::integrate(table_of("S"), render::start_point("S"), keep);
    return keep.sample;
  }();
  return s;
}

// Canvases of all 24 angles over the sample's view.
struct Canvases {
  std::vector<std::vector<std::uint8_t>> images;
  std::vector<render::Canvas> canvases;
  explicit Canvases(const render::View& view) : images(24, std::vector<std::uint8_t>(320 * 200)) {
    for (int k = 0; k < 24; ++k) {
      const long double angle = render::view_angle(k, 24);
      canvases.push_back(render::Canvas{images[k].data(), 320, 200, 1, view, std::cos(angle),
                                     std::sin(angle)});
    }
  }
};

// The values all angles share, per point.
void BM_SharePoints(benchmark::State& state) {
  const Sample& s = sample();
  render::SharedPoints shared;
  for (auto _ : state) {
    render::share_points(s.view, s.points, shared);
    benchmark::DoNotOptimize(shared.u.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(s.points.size()));
}
BENCHMARK(BM_SharePoints)->Unit(benchmark::kMicrosecond);

// The projection kernel: items are points drawn into one picture (24 per point). Argument
// 0: the widest kernel the processor has; 1: the two-lane SSE2 one.
void BM_ProjectPoints(benchmark::State& state) {
  const render::Lanes lanes = state.range(0) == 0 ? render::Lanes::widest : render::Lanes::two;
  state.SetLabel(state.range(0) == 0 ? "widest" : "two lanes");
  const Sample& s = sample();
  Canvases c(s.view);
  render::SharedPoints shared;
  render::share_points(s.view, s.points, shared);
  for (auto _ : state) {
    for (render::Canvas& canvas : c.canvases) render::plot_points(canvas, s.points, shared, lanes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 24 * static_cast<long>(s.points.size()));
}
BENCHMARK(BM_ProjectPoints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The literal projection, point by point, for comparison.
void BM_LiteralProjection(benchmark::State& state) {
  const Sample& s = sample();
  Canvases c(s.view);
  const std::size_t n = 8192;
  for (auto _ : state) {
    for (render::Canvas& canvas : c.canvases) {
      for (std::size_t i = 0; i < n; ++i) render::plot_point(canvas, s.points[i].p, s.points[i].fault);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 24 * static_cast<long>(n));
}
BENCHMARK(BM_LiteralProjection)->Unit(benchmark::kMillisecond);

// ---- ESC -------------------------------------------------------------------------------

// A run's integration and drawing through the library, as the run driver wires them: the
// listener's keep_going stands for the keyboard poll. Reports the longest time between two
// polls over a whole run, and how long a run takes to stop once ESC is seen halfway.
class Polled final : public render::TrajectoryListener {
 public:
  Polled(render::PictureSet& pictures, double stop_after) : pictures_(pictures), stop_after_(stop_after) {}
  bool keep_going() override {
    const Clock::time_point now = Clock::now();
    longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last_).count());
    last_ = now;
    if (!stopped && std::chrono::duration<double>(now - start_).count() >= stop_after_) {
      stopped = true;
      stopped_at = now;
    }
    return !stopped;
  }
  void view_ready(const render::View& view) override { pictures_.set_view(view); }
  std::span<render::DrawPoint> draw_buffer() override { return pictures_.buffer(poll()); }
  void draw(std::span<const render::DrawPoint> points) override { pictures_.draw(points, poll()); }
  bool finish() { return pictures_.finish(poll()); }

  double longest_gap = 0;
  bool stopped = false;
  Clock::time_point stopped_at;

 private:
  render::PictureSet::KeepGoing poll() {
    return [this] { return keep_going(); };
  }
  render::PictureSet& pictures_;
  double stop_after_;
  Clock::time_point start_ = Clock::now(), last_ = start_;
};

void BM_EscapeResponse(benchmark::State& state) {
  const flow::CoefficientTable a = table_of("S");
  double longest_gap = 0, longest_stop = 0;
  for (auto _ : state) {
    {
      render::PictureSet pictures(24, 1);
      Polled whole(pictures, 1e9);
      render::integrate(a, render::start_point("S"), whole, render::PictureSet::chunk_points);
      whole.finish();
      longest_gap = std::max(longest_gap, whole.longest_gap);
    }
    Clock::time_point stopped_at;
    {
      render::PictureSet pictures(24, 1);
      Polled halfway(pictures, 0.1);
      if (render::integrate(a, render::start_point("S"), halfway, render::PictureSet::chunk_points)) {
        halfway.finish();
      }
      stopped_at = halfway.stopped_at;
    }  // the workers are stopped and joined here
    longest_stop = std::max(longest_stop, std::chrono::duration<double>(Clock::now() - stopped_at).count());
  }
  state.counters["longest_poll_gap_ms"] = longest_gap * 1e3;
  state.counters["stop_after_esc_ms"] = longest_stop * 1e3;
}
BENCHMARK(BM_EscapeResponse)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- whole runs ------------------------------------------------------------------------

// Runs `quadflow --headless --silent --out DIR S` on the given processors (all when null),
// and checks that 24 pictures came out.
bench::ChildRun run_program(const std::string& out_dir, const cpu_set_t* processors) {
  bench::ChildRun result =
      bench::run_child(QUADFLOW_BINARY, {"--headless", "--silent", "--out", out_dir, "S"}, processors);
  int pictures = 0;
  for (int k = 0; k < 24; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/CaseS%02d.bmp", k);
    struct stat st{};
    const std::string path = out_dir + name;
    if (stat(path.c_str(), &st) == 0 && st.st_size == 32118) ++pictures;
    std::remove(path.c_str());
  }
  result.ok = result.ok && pictures == 24;
  return result;
}

// The processors of `taskset -c 0,1` (or the first two this process may use when those are
// not among them).
cpu_set_t two_processors() {
  cpu_set_t mine, two;
  CPU_ZERO(&two);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return two;
  if (CPU_ISSET(0, &mine) && CPU_ISSET(1, &mine)) {
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    return two;
  }
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  return two;
}

struct Summary {
  bool ran = false, ok = true;
  int processors = 0;
  double plain = 0, inlined = 0, integration = 0, run_all = 0, run_two = 0, rss_all = 0,
         rss_two = 0;
};
Summary summary;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The program's own integration of case S, with nothing drawn.
double time_integration() {
  struct Discard final : render::TrajectoryListener {
    bool keep_going() override { return true; }
    void view_ready(const render::View&) override {}
    void draw(std::span<const render::DrawPoint>) override {}
  } discard;
  const flow::CoefficientTable a = table_of("S");
  const Clock::time_point start = Clock::now();
  benchmark::DoNotOptimize(render::integrate(a, render::start_point("S"), discard));
  return seconds_since(start);
}

// Each iteration: the plain integration (both ways), the program's integration alone, then
// the program on every processor, then on two. The reported time is the run on every
// processor; the counters are medians.
void BM_FullRun(benchmark::State& state) {
  char dir_template[] = "/tmp/quadflow_bench.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const cpu_set_t two = two_processors();
  std::vector<double> plain, inlined, integration, all, both, rss_all, rss_two;
  bool ok = true;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    bench::PlainPoint p = bench::plain_integration(flow::catalogue_code("S"));
    benchmark::DoNotOptimize(p);
    plain.push_back(seconds_since(start));
    start = Clock::now();
    p = bench::inlined_plain_integration(flow::catalogue_code("S"));
    benchmark::DoNotOptimize(p);
    inlined.push_back(seconds_since(start));
    integration.push_back(time_integration());
    const bench::ChildRun a = run_program(dir, nullptr);
    const bench::ChildRun b = run_program(dir, &two);
    ok = ok && a.ok && b.ok;
    all.push_back(a.seconds);
    both.push_back(b.seconds);
    rss_all.push_back(a.peak_rss_mb);
    rss_two.push_back(b.peak_rss_mb);
    state.SetIterationTime(a.seconds);
  }
  rmdir(dir);
  if (!ok) state.SkipWithError("a run of the program failed or did not write 24 pictures");
  summary = Summary{true, ok, parallel::usable_processors(), median(plain), median(inlined),
                    median(integration), median(all), median(both),
                    *std::max_element(rss_all.begin(), rss_all.end()),
                    *std::max_element(rss_two.begin(), rss_two.end())};
  state.counters["plain_s"] = summary.plain;
  state.counters["run_s"] = summary.run_all;
  state.counters["run_2cpu_s"] = summary.run_two;
  state.counters["integration_s"] = summary.integration;
  state.counters["ratio"] = summary.run_all / summary.plain;
  state.counters["ratio_2cpu"] = summary.run_two / summary.plain;
  state.counters["peak_rss_MB"] = std::max(summary.rss_all, summary.rss_two);
}
constexpr int full_runs = 7;
BENCHMARK(BM_FullRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(full_runs);

// The program on a code against case S, alternately in the same iterations: codes that
// never move (a view of no extent), that converge to a point, or that drift at constant
// speed. Each gives 24 pictures; the counter "vs_S" is the median time over S's.
double run_selection(const std::string& out_dir, const std::string& selection, bool& ok) {
  const bench::ChildRun run =
      bench::run_child(QUADFLOW_BINARY, {"--headless", "--silent", "--out", out_dir, "--", selection});
  int pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out_dir)) {
    pictures += entry.path().extension() == ".bmp";
    std::filesystem::remove(entry.path());
  }
  ok = ok && run.ok && pictures == 24;
  return run.seconds;
}

const char* const degenerate_codes[] = {
    "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM",  // never moves
    "QMCMMMMMMMMMMMMMCMMMMMMMMMMMMCM",  // dx = -x, dy = -y, dz = -z: converges
    "QMLMMMMMMMMMMMMMLMMMMMMMMMMMMLM",  // the same, ten times slower
    "QMCMMMWMMMMMCMMMCMMMMMMMMMMMMCM",  // a spiral into the origin
    "QNMMMMMMMMMMMMMMMMMMMMMMMMMMMMM",  // dx = 0.1: constant drift
};

void BM_DegenerateRun(benchmark::State& state) {
  char dir_template[] = "/tmp/quadflow_bench.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string code = degenerate_codes[state.range(0)];
  std::vector<double> ratio;
  bool ok = true;
  for (auto _ : state) {
    const double s = run_selection(dir, "S", ok);
    const double degenerate = run_selection(dir, code, ok);
    ratio.push_back(degenerate / s);
    state.SetIterationTime(degenerate);
  }
  rmdir(dir);
  if (!ok) state.SkipWithError("a run of the program failed or did not write 24 pictures");
  state.SetLabel(code);
  state.counters["vs_S"] = median(ratio);
}
BENCHMARK(BM_DegenerateRun)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void print_summary() {
  if (!summary.ran) return;
  const Summary& s = summary;
  const double rss = std::max(s.rss_all, s.rss_two);
  std::printf("\nCase S against one plain integration of 1,990,000 steps (one call a step, -O2),\n");
  std::printf("medians of %d alternating runs:\n", full_runs);
  std::printf("  plain integration                     %6.3f s\n", s.plain);
  std::printf("  ratio 1: whole run, %2d processors      %6.3f s   %.2f   (target <= 0.5)\n",
              s.processors, s.run_all, s.run_all / s.plain);
  std::printf("  ratio 2: whole run, 2 processors       %6.3f s   %.2f   (target <= 1.0)\n",
              s.run_two, s.run_two / s.plain);
  std::printf("  ratio 3: the run's integration alone   %6.3f s   %.2f\n", s.integration,
              s.integration / s.plain);
  std::printf("  peak resident memory of a run          %6.1f MB        (target <= 32 MB)\n", rss);
  std::printf("  (the plain integration with its step inlined as well: %.3f s; against it\n",
              s.inlined);
  std::printf("   the ratios are %.2f, %.2f and %.2f)\n", s.run_all / s.inlined, s.run_two / s.inlined,
              s.integration / s.inlined);
  std::printf("A whole run: quadflow --headless --silent --out DIR S, 24 BMPs written.\n");
  if (!s.ok) std::printf("A RUN FAILED: the figures above are not valid.\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  return 0;
}

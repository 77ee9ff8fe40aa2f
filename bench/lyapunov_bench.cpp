// The cost of the Lyapunov analysis: one step of the flow with its variational equations,
// and the 19 built-in cases computed in parallel as `--analyze all` does.
#include <thread>

#include <benchmark/benchmark.h>

#include "flow/case_catalogue.h"
#include "flow/lyapunov.h"
#include "app/analyze.h"

namespace {

// Steps per second of one analysis (one thread), for a few cases of different sparsity.
void BM_LyapunovSteps(benchmark::State& state) {
  const auto& entry = flow::case_catalogue[static_cast<std::size_t>(state.range(0))];
  flow::CoefficientTable a{};
  flow::decode_case_code(entry.code, a);
  flow::LyapunovSettings settings;
  settings.transient = 0;
  settings.time = 400;  // 20000 steps of 0.02
  std::int64_t steps = 0;
  for (auto _ : state) {
    const auto r = flow::lyapunov_spectrum(a, flow::Point{0.05L, 0.05L, 0.05L}, settings);
    benchmark::DoNotOptimize(r.exponents);
    steps += r.steps;
  }
  state.SetLabel(std::string("case ") + entry.letter);
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LyapunovSteps)->Arg(0)->Arg(1)->Arg(18)->Unit(benchmark::kMillisecond);

// All 19 cases, one thread each as `--analyze all` runs them, with a window a hundredth of
// the default one: the default `--analyze all` takes about a hundred times this.
void BM_AnalyzeCatalogue(benchmark::State& state) {
  flow::LyapunovSettings settings;
  settings.time = settings.time / 100;
  settings.transient = settings.transient / 100;
  for (auto _ : state) {
    const auto all = app::analyze_catalogue(settings, flow::case_catalogue.size());
    benchmark::DoNotOptimize(all.data());
  }
  state.SetLabel(std::to_string(std::thread::hardware_concurrency()) + " cores");
}
BENCHMARK(BM_AnalyzeCatalogue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

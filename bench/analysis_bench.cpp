// Speed of the fast Lyapunov spectrum (analysis/spectrum.h) side by side with the plain
// scalar double yardstick of the same computation (bench/plain_lyapunov.cpp, -O2), at the
// defaults of --analyze: case S on one thread, and the 19 built-in cases in one batch on
// every processor; and the program itself as users run it, `quadflow --analyze S` on one
// processor and `quadflow --analyze all` on every processor. The 80-bit computation of
// flow/lyapunov.h is timed over a tenth of the window for comparison. `quadflow analyze
// all` is also held to its own yardstick, one case alone: each of the 19 cases run alone
// (`quadflow analyze A` .. `S`, not pinned) in the same iteration, their mean, and the
// least time the batch's CPU time allows on these processors (CPU seconds / processors).
// After the benchmarks a summary gives the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "analysis/spectrum.h"
#include "flow/case_catalogue.h"
#include "child_run.h"
#include "plain_lyapunov.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

flow::CoefficientTable table_of(const char* letter) {
  flow::CoefficientTable a{};
  flow::decode_case_code(flow::catalogue_code(letter), a);
  return a;
}

flow::Point start_of(const char* letter) {
  return std::string(letter) == "A" ? flow::Point{0, 5, 0} : flow::Point{0.05L, 0.05L, 0.05L};
}

// Runs the program with `args` (output to /dev/null) on processor 0 alone when
// `one_processor`; the wall time in seconds, or -1 when it failed. `cpu`, when given, gets
// the CPU seconds (user and system) the process used.
double program_seconds(const std::vector<std::string>& args, bool one_processor, double* cpu = nullptr) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  const bench::ChildRun run = bench::run_child(QUADFLOW_BINARY, args, one_processor ? &set : nullptr);
  if (!run.ok) return -1;
  if (cpu) *cpu = run.cpu_seconds;
  return run.seconds;
}

struct Summary {
  bool ran = false;
  double plain = 0, fast = 0, all = 0, extended_tenth = 0, program_s = 0, program_all = 0;
  double plain_exponent = 0, fast_exponent = 0;
  // `quadflow analyze all` against one case alone: its CPU seconds, the mean of the 19
  // cases alone and case S alone (not pinned); medians, and the median of the ratios.
  double all_cpu = 0, mean_case = 0, s_alone = 0, all_over_mean = 0;
};
Summary summary;

// Each iteration: the yardstick on case S, the fast spectrum of S on this thread, the 19
// cases in one batch, and the 80-bit spectrum of S over a tenth of the window.
void BM_AnalysisSpeed(benchmark::State& state) {
  const flow::LyapunovSettings defaults;
  std::vector<analysis::SpectrumJob> jobs;
  for (const auto& e : flow::case_catalogue) jobs.push_back({table_of(e.letter), start_of(e.letter)});
  std::vector<double> plain, fast, all, extended, program_s, program_all, all_cpu, mean_case, s_alone, all_over_mean;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    const auto p = bench::plain_lyapunov(flow::catalogue_code("S"), 0.05, 0.05, 0.05, 0.02, 0.1, 1000, 200000);
    plain.push_back(seconds_since(start));
    summary.plain_exponent = p.exponents[0];
    start = Clock::now();
    const auto f = analysis::lyapunov_spectrum(table_of("S"), start_of("S"), defaults);
    fast.push_back(seconds_since(start));
    summary.fast_exponent = static_cast<double>(f.exponents[0]);
    start = Clock::now();
    const auto batch = analysis::lyapunov_spectra(jobs, defaults);
    benchmark::DoNotOptimize(batch.data());
    all.push_back(seconds_since(start));
    program_s.push_back(program_seconds({"--analyze", "S"}, true));
    double cpu = 0;
    program_all.push_back(program_seconds({"--analyze", "all"}, false, &cpu));
    all_cpu.push_back(cpu);
    // The yardstick of the batch: the cases one by one, as users run one.
    double cases = 0;
    for (const auto& e : flow::case_catalogue) {
      const double t = program_seconds({"analyze", e.letter}, false);
      cases += t;
      if (std::string(e.letter) == "S") s_alone.push_back(t);
    }
    mean_case.push_back(cases / static_cast<double>(flow::case_catalogue.size()));
    all_over_mean.push_back(program_all.back() / mean_case.back());
    flow::LyapunovSettings tenth = defaults;
    tenth.time /= 10;
    tenth.transient /= 10;
    start = Clock::now();
    const auto x = flow::lyapunov_spectrum(table_of("S"), start_of("S"), tenth);
    benchmark::DoNotOptimize(x.exponents);
    extended.push_back(seconds_since(start));
    state.SetIterationTime(fast.back());
  }
  summary.ran = true;
  summary.plain = median(plain);
  summary.fast = median(fast);
  summary.all = median(all);
  summary.extended_tenth = median(extended);
  summary.program_s = median(program_s);
  summary.program_all = median(program_all);
  summary.all_cpu = median(all_cpu);
  summary.mean_case = median(mean_case);
  summary.s_alone = median(s_alone);
  summary.all_over_mean = median(all_over_mean);
  state.counters["plain_s"] = summary.plain;
  state.counters["fast_S_s"] = summary.fast;
  state.counters["fast_all_s"] = summary.all;
  state.counters["ratio_S"] = summary.fast / summary.plain;
  state.counters["ratio_all"] = summary.all / summary.plain;
  state.SetLabel(std::string("kernel ") + analysis::spectrum_kernel_name());
}
constexpr int runs = 5;
BENCHMARK(BM_AnalysisSpeed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(runs);

void print_summary() {
  if (!summary.ran) return;
  const Summary& s = summary;
  std::printf("\nLyapunov spectrum at the defaults (step 0.02, Gram-Schmidt every 0.1, t = 200000 after\n");
  std::printf("1000), medians of %d alternating runs, %s kernel, %u processors:\n", runs,
              analysis::spectrum_kernel_name(), std::thread::hardware_concurrency());
  std::printf("  plain scalar double yardstick, case S   %6.3f s   (exponent 1 %.5f)\n", s.plain, s.plain_exponent);
  std::printf("  ratio 1: fast spectrum of S, one thread %6.3f s   %.2f   (target <= 0.5; exponent 1 %.5f)\n",
              s.fast, s.fast / s.plain, s.fast_exponent);
  std::printf("  ratio 2: the 19 cases, every processor  %6.3f s   %.2f   (target <= 1.0)\n", s.all,
              s.all / s.plain);
  std::printf("  quadflow --analyze S, one processor     %6.3f s   %.2f   (target <= 0.5)\n", s.program_s,
              s.program_s / s.plain);
  std::printf("  quadflow --analyze all, every processor %6.3f s   %.2f   (target <= 1.0)\n", s.program_all,
              s.program_all / s.plain);
  std::printf("  --analyze all against --analyze S             %.2f   (target <= 1.3)\n",
              s.program_all / s.program_s);
  std::printf("  80-bit spectrum of S, a tenth of it     %6.3f s   (about %.1f s for the whole)\n",
              s.extended_tenth, 10 * s.extended_tenth);
  const double processors = std::thread::hardware_concurrency();
  std::printf("\nquadflow analyze all against one case alone (each of the 19 run alone in the same iteration):\n");
  std::printf("  the mean case alone                     %6.3f s   (S alone %.3f s)\n", s.mean_case, s.s_alone);
  std::printf("  quadflow analyze all                    %6.3f s   %.2f of the mean case (target <= 1.3; median\n",
              s.program_all, s.program_all / s.mean_case);
  std::printf("                                                     of the iterations' ratios %.2f), %.2f of S\n",
              s.all_over_mean, s.program_all / s.s_alone);
  std::printf("  its CPU time / %2.0f processors             %6.3f s   %.2f of the mean case (%.3f CPU s, %.1f processors'\n",
              processors, s.all_cpu / processors, s.all_cpu / processors / s.mean_case, s.all_cpu,
              s.all_cpu / s.program_all);
  std::printf("                                                     worth used)\n");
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

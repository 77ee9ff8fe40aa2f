// The table of `quadflow --analyze all` computed by the fast spectrum of analysis/, for
// scripts/lyapunov_check.sh --fast: a heading line, one line per built-in case (case,
// exponent 1, its standard error, exponents 2 and 3, sum, mean divergence, Kaplan-Yorke
// dimension, verdict), then the wall time. Takes --time, --transient and --step.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/spectrum.h"
#include "flow/case_catalogue.h"

int main(int argc, char** argv) {
  flow::LyapunovSettings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const long double v = std::strtold(argv[i + 1], nullptr);
    if (std::strcmp(argv[i], "--time") == 0) settings.time = v;
    else if (std::strcmp(argv[i], "--transient") == 0) settings.transient = v;
    else if (std::strcmp(argv[i], "--step") == 0) settings.step = v;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (const auto error = flow::check_settings(settings)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 2;
  }
  std::vector<analysis::SpectrumJob> jobs;
  for (const auto& e : flow::case_catalogue) {
    flow::CoefficientTable a{};
    flow::decode_case_code(e.code, a);
    const bool case_a = std::string(e.letter) == "A";
    jobs.push_back({a, case_a ? flow::Point{0, 5, 0} : flow::Point{0.05L, 0.05L, 0.05L}});
  }
  const auto start = std::chrono::steady_clock::now();
  const auto results = analysis::lyapunov_spectra(jobs, settings);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("case   exponent 1  std error   exponent 2   exponent 3        sum   divergence  dimension  verdict\n");
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    std::printf("%-4s  %11.5Lf  %9.5Lf  %11.5Lf  %11.5Lf  %10.6Lf  %10.6Lf  %9.4Lf  %s\n",
                flow::case_catalogue[i].letter, r.exponents[0], r.standard_errors[0], r.exponents[1],
                r.exponents[2], r.sum, r.mean_divergence, r.kaplan_yorke, flow::verdict_name(r.verdict));
  }
  std::printf("computed in %.2f s (%s kernel)\n", seconds, analysis::spectrum_kernel_name());
  return 0;
}

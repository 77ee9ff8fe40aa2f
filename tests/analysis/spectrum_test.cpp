// The fast spectrum against the 80-bit one of flow/lyapunov.h, against the reference
// spectra of the built-in cases, and its batch form against single calls.
#include "analysis/spectrum.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "analysis/spectrum_detail.h"
#include "flow/case_catalogue.h"

namespace {

flow::CoefficientTable table_of(const char* letter) {
  flow::CoefficientTable a{};
  flow::decode_case_code(flow::catalogue_code(letter), a);
  return a;
}

// A short run: two trajectories that start alike stay within rounding of each other for
// 60 time units (a growth of e^15 at most), so double and 80-bit must agree closely, and
// every count, batch and verdict rule must be the same.
flow::LyapunovSettings short_settings() {
  flow::LyapunovSettings s;
  s.transient = 10;
  s.time = 50;
  s.batches = 5;
  return s;
}

struct Flow {
  const char* name;
  flow::CoefficientTable table;
  flow::Point start;
};

std::vector<Flow> flows() {
  std::vector<Flow> out;
  for (const char* letter : {"A", "B", "J", "S"}) {
    out.push_back({letter, table_of(letter),
                   std::string(letter) == "A" ? flow::Point{0, 5, 0} : flow::Point{0.05L, 0.05L, 0.05L}});
  }
  flow::CoefficientTable damped{};  // dx = -x, dy = -2y + x*z, dz = -z: comes to rest
  damped[2] = -1;
  damped[16] = -2;
  damped[15] = 1;
  damped[29] = -1;
  out.push_back({"damped", damped, {1, 1, 1}});
  flow::CoefficientTable blowup{};  // dx = x^2: leaves every bound at t = 1
  blowup[3] = 1;
  out.push_back({"blow-up", blowup, {1, 0, 0}});
  flow::CoefficientTable cycle{};  // dx = y, dy = -x, dz = -z: a neutral cycle
  cycle[6] = 1;
  cycle[12] = -1;
  cycle[29] = -1;
  out.push_back({"cycle", cycle, {0, 1, 0}});
  out.push_back({"zero field", flow::CoefficientTable{}, {0.05L, 0.05L, 0.05L}});
  flow::CoefficientTable drift{};  // dx = 0.1: off at a steady pace
  drift[1] = 0.1L;
  out.push_back({"drift", drift, {0.05L, 0.05L, 0.05L}});
  flow::CoefficientTable helix{};  // dx = y, dy = -x, dz = 0.1: round and off
  helix[6] = 1;
  helix[12] = -1;
  helix[21] = 0.1L;
  out.push_back({"helix", helix, {0.05L, 0.05L, 0.05L}});
  return out;
}

void expect_same(const flow::LyapunovResult& fast, const flow::LyapunovResult& exact, const std::string& label,
                 double tolerance) {
  EXPECT_EQ(fast.verdict, exact.verdict) << label;
  EXPECT_EQ(fast.steps, exact.steps) << label;
  EXPECT_NEAR(static_cast<double>(fast.escape_time), static_cast<double>(exact.escape_time), 1e-12) << label;
  if (exact.verdict == flow::Verdict::unbounded) return;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(static_cast<double>(fast.exponents[i]), static_cast<double>(exact.exponents[i]), tolerance)
        << label << " exponent " << i;
    EXPECT_NEAR(static_cast<double>(fast.standard_errors[i]), static_cast<double>(exact.standard_errors[i]),
                tolerance)
        << label << " standard error " << i;
  }
  EXPECT_NEAR(static_cast<double>(fast.mean_divergence), static_cast<double>(exact.mean_divergence), tolerance)
      << label;
  EXPECT_NEAR(static_cast<double>(fast.kaplan_yorke), static_cast<double>(exact.kaplan_yorke), 1e-4) << label;
  EXPECT_NEAR(static_cast<double>(fast.zero_tolerance), static_cast<double>(exact.zero_tolerance), tolerance)
      << label;
  const auto& p = fast.final_point;
  const auto& q = exact.final_point;
  const double size = 1 + std::fabs(static_cast<double>(q.x)) + std::fabs(static_cast<double>(q.y)) +
                      std::fabs(static_cast<double>(q.z));
  EXPECT_NEAR(static_cast<double>(p.x), static_cast<double>(q.x), 1e-7 * size) << label;
  EXPECT_NEAR(static_cast<double>(p.y), static_cast<double>(q.y), 1e-7 * size) << label;
  EXPECT_NEAR(static_cast<double>(p.z), static_cast<double>(q.z), 1e-7 * size) << label;
}

TEST(FastSpectrum, AgreesWithTheExtendedPrecisionOneOverShortRuns) {
  const auto settings = short_settings();
  for (const Flow& f : flows()) {
    const auto exact = flow::lyapunov_spectrum(f.table, f.start, settings);
    const auto fast = analysis::lyapunov_spectrum(f.table, f.start, settings);
    expect_same(fast, exact, std::string(f.name) + " (" + analysis::spectrum_kernel_name() + ")", 1e-7);
  }
}

// The verdicts of flow::lyapunov_spectrum, drifting and the dimension of no attractor
// included: a field that vanishes is at rest (dimension 0), a drift moves off.
TEST(FastSpectrum, AFieldAtRestAndADriftGetTheirVerdictsAndDimensionZero) {
  const std::map<std::string, flow::Verdict> verdicts = {
      {"zero field", flow::Verdict::equilibrium}, {"drift", flow::Verdict::drifting},
      {"helix", flow::Verdict::drifting}, {"cycle", flow::Verdict::periodic}};
  for (const Flow& f : flows()) {
    const auto expected = verdicts.find(f.name);
    if (expected == verdicts.end()) continue;
    const auto fast = analysis::lyapunov_spectrum(f.table, f.start, short_settings());
    EXPECT_STREQ(flow::verdict_name(fast.verdict), flow::verdict_name(expected->second)) << f.name;
    if (expected->second != flow::Verdict::periodic) {
      EXPECT_EQ(fast.kaplan_yorke, 0) << f.name;
    }
  }
}

// The kernel the processor does not choose is held to the same result, so that a
// machine without AVX2 computes what this one does; and the kernels compiled for the
// built-in flows' patterns to the kernel for all terms.
TEST(FastSpectrum, AllKernelsAgree) {
  const auto settings = short_settings();
  analysis::detail::Plan plan{};
  plan.step = 0.02;
  plan.bound = 1e8;
  plan.transient_steps = 500;
  plan.window_steps = 2500;
  plan.every = 5;
  plan.intervals = 500;
  plan.batches = 5;
  for (const Flow& f : flows()) {
    analysis::detail::Forms forms{};
    for (int e = 0; e < 3; ++e) {
      auto c = [&](int t) { return static_cast<double>(f.table[10 * e + t]); };
      forms.constant[e] = c(1);
      forms.jacobian[e][0] = {c(2), 2 * c(3), c(4), c(5)};
      forms.jacobian[e][1] = {c(6), c(4), 2 * c(7), c(8)};
      forms.jacobian[e][2] = {c(9), c(5), c(8), 2 * c(10)};
    }
    plan.start = {static_cast<double>(f.start.x), static_cast<double>(f.start.y), static_cast<double>(f.start.z)};
    std::uint32_t used = 0;
    for (int i = 0; i < 30; ++i) used |= (f.table[static_cast<std::size_t>(i + 1)] != 0 ? 1u : 0u) << i;
    const std::uint32_t pattern = analysis::detail::kernel_mask(used);
    // Each built-in flow has a kernel of its own pattern; every kernel covers the terms.
    if (std::string(f.name).size() == 1) {
      EXPECT_NE(pattern, analysis::detail::all_terms) << f.name;
    }
    EXPECT_EQ(used & ~pattern, 0u) << f.name;
    forms.mask = analysis::detail::all_terms;
    const auto full = analysis::detail::sse2::run_spectrum(forms, plan, {});
    EXPECT_EQ(full.steps, flow::lyapunov_spectrum(f.table, f.start, settings).steps) << f.name;
    std::vector<std::pair<std::string, analysis::detail::RawSpectrum>> others;
    forms.mask = pattern;
    others.push_back({"sse2, own pattern", analysis::detail::sse2::run_spectrum(forms, plan, {})});
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
      others.push_back({"avx2, own pattern", analysis::detail::avx2::run_spectrum(forms, plan, {})});
      forms.mask = analysis::detail::all_terms;
      others.push_back({"avx2, all terms", analysis::detail::avx2::run_spectrum(forms, plan, {})});
    }
    // The kernels do the same operations in the same order (no fused multiply-adds, and
    // a term left out is a zero that would have been added exactly), so they agree to
    // the last bit.
    for (const auto& [name, other] : others) {
      const std::string label = std::string(f.name) + ", " + name;
      EXPECT_EQ(other.escaped, full.escaped) << label;
      EXPECT_EQ(other.steps, full.steps) << label;
      EXPECT_EQ(other.total_logs, full.total_logs) << label;
      EXPECT_EQ(other.final_point, full.final_point) << label;
      EXPECT_EQ(other.divergence, full.divergence) << label;
    }
  }
}

analysis::detail::Forms forms_of(const flow::CoefficientTable& table, std::uint32_t mask) {
  analysis::detail::Forms forms = analysis::detail::forms_of(table);
  forms.mask = mask;
  return forms;
}

analysis::detail::Plan plan_at(double step, double time, flow::Point start) {
  analysis::detail::Plan plan{};
  plan.step = step;
  plan.bound = 1e8;
  plan.transient_steps = static_cast<std::int64_t>(std::llround(10 / step));
  plan.window_steps = static_cast<std::int64_t>(std::llround(time / step));
  plan.every = static_cast<std::int64_t>(std::llround(0.1 / step));
  plan.intervals = (plan.window_steps + plan.every - 1) / plan.every;
  plan.batches = 5;
  plan.start = {static_cast<double>(start.x), static_cast<double>(start.y), static_cast<double>(start.z)};
  return plan;
}

void expect_identical(const analysis::detail::RawSpectrum& got, const analysis::detail::RawSpectrum& alone,
                      const std::string& label) {
  EXPECT_EQ(got.escaped, alone.escaped) << label;
  EXPECT_EQ(got.steps, alone.steps) << label;
  EXPECT_EQ(got.final_point, alone.final_point) << label;
  EXPECT_EQ(got.total_logs, alone.total_logs) << label;
  EXPECT_EQ(got.divergence, alone.divergence) << label;
  EXPECT_EQ(got.batch_rates, alone.batch_rates) << label;
  for (const auto& [a, b] : {std::pair{&got.first_half, &alone.first_half}, {&got.second_half, &alone.second_half}}) {
    EXPECT_EQ(a->empty, b->empty) << label;
    EXPECT_EQ(a->low.x, b->low.x) << label;
    EXPECT_EQ(a->high.z, b->high.z) << label;
  }
  EXPECT_EQ(got.spread.count, alone.spread.count) << label;
  EXPECT_EQ(got.spread.sum, alone.spread.sum) << label;
  EXPECT_EQ(got.spread.squares, alone.spread.squares) << label;
}

// Two runs made side by side on one thread (a batch does that while its runs
// outnumber the workers) get, bit for bit, what each gets alone: one flow at h and h / 2,
// flows that leave the bound while the other goes on (at different steps, in the middle
// of an interval), slices that end in the middle of the other run's interval, runs made
// partly side by side and partly alone, and flows of different patterns that have a kernel
// side by side (each runs its own pattern's arithmetic).
TEST(FastSpectrum, RunsSideBySideGiveWhatEachGivesAlone) {
  std::vector<Flow> all = flows();
  auto named = [&](const std::string& name) {
    for (const Flow& f : all) {
      if (name == f.name) return f;
    }
    ADD_FAILURE() << name;
    return all.front();
  };
  const std::uint32_t s_pattern = analysis::detail::forms_of(named("S").table).mask;
  all.push_back({"late blow-up", named("blow-up").table, {0.04L, 0, 0}});  // leaves at t = 25, in the window
  struct Pair {
    const char* first;
    double first_step;
    const char* second;
    double second_step;
    std::uint32_t mask;  // the kernel of both, or 0: each its own pattern's
    std::int64_t slice;  // steps per slice
  };
  const Pair pairs[] = {
      {"S", 0.02, "S", 0.01, s_pattern, 1 << 12},
      {"S", 0.01, "S", 0.02, s_pattern, 777},
      {"blow-up", 0.02, "cycle", 0.02, analysis::detail::all_terms, 1 << 12},
      {"cycle", 0.01, "blow-up", 0.005, analysis::detail::all_terms, 33},
      {"blow-up", 0.02, "blow-up", 0.01, analysis::detail::all_terms, 1 << 12},
      {"B", 0.02, "helix", 0.01, analysis::detail::all_terms, 1000},
      {"late blow-up", 0.02, "B", 0.02, analysis::detail::all_terms, 1 << 12},
      {"B", 0.01, "late blow-up", 0.02, analysis::detail::all_terms, 1 << 12},
      {"damped", 0.005, "A", 0.02, analysis::detail::all_terms, 1 << 20},
      // Built-in flows of different patterns, neighbours in the catalogue (S and A: the
      // ring closes), in either order.
      {"A", 0.02, "B", 0.01, 0, 1 << 12},
      {"S", 0.02, "A", 0.02, 0, 1000},
      {"A", 0.01, "S", 0.02, 0, 1 << 12},
  };
  struct Kernels {
    const char* name;
    decltype(&analysis::detail::sse2::start_spectrum) start;
    decltype(&analysis::detail::sse2::run_spectrum) alone;
  };
  std::vector<Kernels> kernels = {{"sse2", &analysis::detail::sse2::start_spectrum, &analysis::detail::sse2::run_spectrum}};
  if (__builtin_cpu_supports("avx2")) {
    kernels.push_back({"avx2", &analysis::detail::avx2::start_spectrum, &analysis::detail::avx2::run_spectrum});
  }
  for (const Kernels& kernel : kernels) {
    for (const Pair& pair : pairs) {
      const Flow f = named(pair.first), g = named(pair.second);
      auto kernel_forms = [&](const Flow& flow) {
        return pair.mask != 0 ? forms_of(flow.table, pair.mask) : analysis::detail::forms_of(flow.table);
      };
      const auto f_forms = kernel_forms(f), g_forms = kernel_forms(g);
      const auto f_plan = plan_at(pair.first_step, 60, f.start), g_plan = plan_at(pair.second_step, 40, g.start);
      const std::string label = std::string(kernel.name) + ": " + pair.first + " at " + std::to_string(pair.first_step) +
                                " beside " + pair.second + " at " + std::to_string(pair.second_step);
      const auto a = kernel.start(f_forms, f_plan, {}), b = kernel.start(g_forms, g_plan, {});
      ASSERT_TRUE(a->pairs_with(*b)) << label;
      EXPECT_FALSE(a->pairs_with(*a)) << label;
      bool a_done = false, b_done = false;
      for (int slice = 0; !a_done || !b_done; ++slice) {
        if (!a_done && !b_done && slice % 3 != 2) {
          const auto done = a->advance_with(*b, pair.slice);
          a_done = done[0];
          b_done = done[1];
        } else {
          // Every third slice alone, the other waiting.
          if (!a_done) a_done = a->advance(pair.slice);
          else b_done = b->advance(pair.slice);
        }
      }
      expect_identical(a->result(), kernel.alone(f_forms, f_plan, {}), label + ", first");
      expect_identical(b->result(), kernel.alone(g_forms, g_plan, {}), label + ", second");
    }
    // Built-in patterns that are not neighbours have no kernel side by side, nor has one
    // with the kernel for all terms.
    auto own = [&](const char* name) {
      return kernel.start(analysis::detail::forms_of(named(name).table), plan_at(0.02, 60, named(name).start), {});
    };
    EXPECT_FALSE(own("S")->pairs_with(*own("B"))) << kernel.name;
    EXPECT_FALSE(own("B")->pairs_with(*own("S"))) << kernel.name;
    EXPECT_FALSE(own("J")->pairs_with(*own("cycle"))) << kernel.name;
    EXPECT_TRUE(own("J")->pairs_with(*own("J"))) << kernel.name;
  }
  if (kernels.size() == 2) {
    // Nor runs of one pattern made by different instruction sets.
    const auto forms = forms_of(named("S").table, s_pattern);
    const auto plan = plan_at(0.02, 60, named("S").start);
    EXPECT_FALSE(kernels[0].start(forms, plan, {})->pairs_with(*kernels[1].start(forms, plan, {})));
  }
}

std::map<std::string, std::pair<double, double>> reference() {  // case -> exponent 1, its error
  std::ifstream in(QUADFLOW_DATA_DIR "/lyapunov_reference.txt");
  std::map<std::string, std::pair<double, double>> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string letter;
    double l1, e1;
    row >> letter >> l1 >> e1;
    out[letter] = {l1, e1};
  }
  return out;
}

// A tenth of the default window, for all 19 cases in one batch: each largest exponent
// within its statistical error of the reference (the standard error of this window,
// about three times the default one's, plus the reference's own), and the sum of the
// exponents equal to the mean divergence.
TEST(FastSpectrum, BatchOfTheBuiltInCasesMatchesTheReference) {
  const auto ref = reference();
  ASSERT_EQ(ref.size(), 19u);
  flow::LyapunovSettings settings;
  settings.time = 20000;
  std::vector<analysis::SpectrumJob> jobs;
  for (const auto& entry : flow::case_catalogue) {
    const bool a = std::string(entry.letter) == "A";
    jobs.push_back({table_of(entry.letter), a ? flow::Point{0, 5, 0} : flow::Point{0.05L, 0.05L, 0.05L}});
  }
  std::vector<double> seen;
  const auto results = analysis::lyapunov_spectra(jobs, settings, 0, [&](double f) { seen.push_back(f); });
  ASSERT_EQ(results.size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::string letter = flow::case_catalogue[i].letter;
    const auto& r = results[i];
    // Case A preserves volume: conservative chaos.
    EXPECT_EQ(r.verdict, letter == "A" ? flow::Verdict::conservative : flow::Verdict::chaotic) << letter;
    const double error = 5 * static_cast<double>(r.standard_errors[0]) + ref.at(letter).second + 0.002;
    EXPECT_NEAR(static_cast<double>(r.exponents[0]), ref.at(letter).first, error) << letter;
    EXPECT_NEAR(static_cast<double>(r.sum), static_cast<double>(r.mean_divergence), 0.002) << letter;
  }
  // The batch computes each flow exactly as a single call does.
  for (std::size_t i : {std::size_t{1}, std::size_t{18}}) {
    const auto single = analysis::lyapunov_spectrum(jobs[i].table, jobs[i].start, settings);
    EXPECT_EQ(single.exponents, results[i].exponents) << flow::case_catalogue[i].letter;
    EXPECT_EQ(single.final_point.x, results[i].final_point.x) << flow::case_catalogue[i].letter;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1.0);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]) << "report " << i;
}

flow::CoefficientTable table_of_code(const std::string& code) {
  flow::CoefficientTable a{};
  flow::decode_case_code(code, a);
  return a;
}

std::string failed_check(const flow::LyapunovResult& r) {
  for (const flow::Check& c : r.checks.list) {
    if (!c.passed) return c.name;
  }
  return "";
}

// Flows whose verdict at the default step (0.02) was wrong. What each truly does comes
// from an integration independent of this code (RK4 at steps 0.01 and 0.005 over
// t = 50,000, written apart from the program): the checked spectrum at analyze's
// defaults must give that, or say it cannot (doubtful), and never call them chaotic
// where that integration does not.
TEST(CheckedSpectrum, FlowsWrongAtTheDefaultStepGetTheVerdictOfAFinerIntegration) {
  struct Row {
    const char* name;
    const char* code;
    flow::Verdict verdict;
    const char* failed;          // the check that failed at the step of the figures, or ""
    long double figures_step;    // 0: the default step's figures
    double exponent, tolerance;  // lambda1 of the figures (when tolerance > 0)
    flow::Point start{0.05f, 0.05f, 0.05f};  // the start a run and analyze take for a code
  };
  const Row rows[] = {
      // Rare excursions to |r| ~ 1e5 that a step of 0.02 (and 0.005) cannot follow:
      // exponents 261.9 and 209.0 with a sum of 470.9 against a mean divergence of -0.9.
      // Sane only at 0.002 (lambda1 0.1425).
      {"excursions", "Q:MMMMMMMMVMMMMMDMM@MMMMUM>MMMM", flow::Verdict::doubtful, "sum", 0, 0, 0},
      // Chaotic (0.09) at 0.02 only: periodic at 0.01 and 0.005.
      {"chaotic at 0.02 only", "QMCMMMCMMMMMlMMMMMMCMMMMMCMMMtM", flow::Verdict::periodic, "", 0.01L, 0, 0.003},
      // x settles at -1 and (y, z) is a harmonic oscillator: lambda1 0.505 at 0.02.
      {"invariant plane", "QMMMCMCMMMMMMMMCMMMMMMMMWWMMMWM", flow::Verdict::planar, "extents", 0, 0, 0},
      // Periodic (0.0000) at 0.02; chaotic at 0.01 (0.090) and 0.005 (0.094).
      {"periodic at 0.02 only", "QMCMMMCMMCMMMMMMMMCoMMoMMMMMMMM", flow::Verdict::chaotic, "", 0.01L, 0.092, 0.008},
      // From the sign image (0.05, 0.05, -0.05): chaotic at 0.02 and 0.01 (0.034 and
      // 0.021 over 200000, within the step check's 0.01 of each other over its window),
      // periodic at 0.005 and 0.0025. Continued at 0.005 from the run's end it falls onto
      // its periodic orbit.
      {"chaotic down to 0.01 only", "QMMMMMCMMMMCWMMMFMMCMMMMMpMMMMM", flow::Verdict::doubtful, "persists", 0, 0, 0,
       flow::Point{0.05f, 0.05f, -0.05f}},
  };
  std::vector<analysis::SpectrumJob> jobs;
  for (const Row& row : rows) jobs.push_back({table_of_code(row.code), row.start});
  const auto results = analysis::checked_spectra(jobs, flow::LyapunovSettings{});
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Row& row = rows[i];
    const flow::LyapunovResult& r = results[i];
    EXPECT_STREQ(flow::verdict_name(r.verdict), flow::verdict_name(row.verdict)) << row.name << ": " << r.checks.reason;
    EXPECT_EQ(failed_check(r), row.failed) << row.name;
    EXPECT_EQ(r.checks.figures_step, row.figures_step) << row.name;
    if (row.tolerance > 0) {
      EXPECT_NEAR(static_cast<double>(r.exponents[0]), row.exponent, row.tolerance) << row.name;
    }
  }
  EXPECT_NE(results[0].checks.reason.find("misses the mean divergence"), std::string::npos) << results[0].checks.reason;
  EXPECT_NE(results[0].checks.reason.find("try --step 0.002"), std::string::npos) << results[0].checks.reason;
  EXPECT_NE(results[1].checks.reason.find("figures at step 0.01"), std::string::npos) << results[1].checks.reason;
  EXPECT_NE(results[2].checks.reason.find("plane"), std::string::npos) << results[2].checks.reason;
  EXPECT_NE(results[4].checks.reason.find("does not persist at a finer step; try --step 0.005"), std::string::npos)
      << results[4].checks.reason;
}

// The 19 cases over a tenth of the default window: each passes every check, the step's
// included, is neither planar nor doubtful (the thinnest principal extent of the
// thinnest attractor, J's and N's, is 0.06 of its largest, 60 times the limit), and only
// case A, which preserves volume, is conservative, with dimension 3.
TEST(CheckedSpectrum, TheBuiltInCasesPassEveryCheck) {
  flow::LyapunovSettings settings;
  settings.time = 20000;
  std::vector<analysis::SpectrumJob> jobs;
  for (const auto& entry : flow::case_catalogue) {
    const bool a = std::string(entry.letter) == "A";
    jobs.push_back({table_of(entry.letter), a ? flow::Point{0, 5, 0} : flow::Point{0.05L, 0.05L, 0.05L}});
  }
  const auto results = analysis::checked_spectra(jobs, settings);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::string letter = flow::case_catalogue[i].letter;
    const auto& r = results[i];
    EXPECT_EQ(r.verdict, letter == "A" ? flow::Verdict::conservative : flow::Verdict::chaotic) << letter;
    EXPECT_EQ(failed_check(r), "") << letter << ": " << r.checks.reason;
    // The step check last; for dissipative chaos then the settling and persistence checks.
    std::vector<std::string> last;
    for (std::size_t k = r.checks.list.size() >= 3 ? r.checks.list.size() - 3 : 0; k < r.checks.list.size(); ++k) {
      last.push_back(r.checks.list[k].name);
    }
    EXPECT_EQ(last.back(), letter == "A" ? "step" : "persists") << letter;
    if (letter != "A") {
      EXPECT_EQ(last, (std::vector<std::string>{"step", "settling", "persists"})) << letter;
    }
    EXPECT_EQ(r.checks.figures_step, 0) << letter;
    EXPECT_GT(r.extents[2] / r.extents[0], 0.03) << letter;
    if (letter == "A") {
      EXPECT_EQ(r.kaplan_yorke, 3);
    }
  }
}

}  // namespace

namespace {

// A batch makes every job's runs at h and h / 2 ahead of the rest of its checks, all side
// by side in slices of 2^19 steps, and a chaotic job's continuation at h / 4 (the
// persistence check) as soon as those two have ended: its results are those of
// checked_spectrum job by job, for a flow that escapes at h, flows that need the runs at
// h / 4 and over the whole window, and cases (runs at h of 1.5 million steps: three slices
// and a part; their continuations checked).
TEST(CheckedSpectrum, ABatchGivesWhatEachJobGivesAlone) {
  flow::LyapunovSettings settings;
  settings.time = 30000;
  settings.transient = 200;
  const std::vector<analysis::SpectrumJob> jobs = {
      {table_of_code("QMMWMMMMMMMMMMMMMMMMMMMMMMMMMMM"), flow::Point{0.5L, 0.5L, 0.5L}},  // dx = x^2: escapes
      {table_of_code("QMCMMMCMMMMMlMMMMMMCMMMMMCMMMtM"), flow::Point{0.05f, 0.05f, 0.05f}},
      {table_of_code("QMCMMMCMMCMMMMMMMMCoMMoMMMMMMMM"), flow::Point{0.05f, 0.05f, 0.05f}},
      {table_of_code("QMMMCMCMMMMMMMMCMMMMMMMMWWMMMWM"), flow::Point{0.05f, 0.05f, 0.05f}},
      {table_of("S"), flow::Point{0.05L, 0.05L, 0.05L}},
      {table_of("B"), flow::Point{0.05L, 0.05L, 0.05L}},
  };
  std::vector<flow::LyapunovResult> alone;
  bool escaped = false;
  for (const auto& job : jobs) {
    alone.push_back(analysis::checked_spectrum(job.table, job.start, settings));
    escaped |= alone.back().verdict == flow::Verdict::unbounded;
  }
  EXPECT_TRUE(escaped) << "the table holds a flow that escapes at h";
  // On every worker each run has one to itself; on two, the runs outnumber the workers
  // and go in pairs of one kernel (a job's runs at h and h / 2, and jobs of one pattern).
  for (const unsigned threads : {0u, 2u}) {
    const auto batch = analysis::checked_spectra(jobs, settings, {}, threads);
    ASSERT_EQ(batch.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const std::string label = "job " + std::to_string(i) + " on " + std::to_string(threads) + " threads";
      EXPECT_EQ(batch[i].verdict, alone[i].verdict) << label;
      EXPECT_EQ(batch[i].checks.reason, alone[i].checks.reason) << label;
      EXPECT_EQ(batch[i].checks.figures_step, alone[i].checks.figures_step) << label;
      EXPECT_EQ(batch[i].steps, alone[i].steps) << label;
      ASSERT_EQ(batch[i].checks.list.size(), alone[i].checks.list.size()) << label;
      for (std::size_t c = 0; c < alone[i].checks.list.size(); ++c) {
        EXPECT_EQ(batch[i].checks.list[c].value, alone[i].checks.list[c].value) << label << ", check " << c;
      }
      for (int k = 0; k < 3; ++k) EXPECT_EQ(batch[i].exponents[k], alone[i].exponents[k]) << label << ", exponent " << k;
    }
  }
}

}  // namespace

#include "analysis/spectrum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "analysis/spectrum_detail.h"
#include "analysis/work_progress.h"
#include "base/simd.h"
#include "parallel/task_group.h"

namespace analysis {

namespace {

std::int64_t steps_for(long double time, long double h) {
  return static_cast<std::int64_t>(std::llround(time / h));
}

}  // namespace

detail::Forms detail::forms_of(const flow::CoefficientTable& a) {
  detail::Forms f{};
  for (int e = 0; e < 3; ++e) {
    // Term order: c[1] 1, c[2] x, c[3] x^2, c[4] xy, c[5] xz, c[6] y, c[7] y^2, c[8] yz,
    // c[9] z, c[10] z^2.
    const long double* c = a.data() + 10 * e;
    auto d = [&](int t) { return static_cast<double>(c[t]); };
    f.constant[e] = d(1);
    f.jacobian[e][0] = {d(2), 2 * d(3), d(4), d(5)};
    f.jacobian[e][1] = {d(6), d(4), 2 * d(7), d(8)};
    f.jacobian[e][2] = {d(9), d(5), d(8), 2 * d(10)};
  }
  std::uint32_t used = 0;
  for (int i = 0; i < 30; ++i) {
    if (a[static_cast<std::size_t>(i + 1)] != 0) used |= 1u << i;
  }
  f.mask = detail::kernel_mask(used);
  return f;
}

detail::Plan detail::plan_of(const flow::LyapunovSettings& settings) {
  detail::Plan plan{};
  const long double h = settings.step;
  plan.step = static_cast<double>(h);
  plan.bound = static_cast<double>(settings.bound);
  plan.transient_steps = steps_for(settings.transient, h);
  plan.window_steps = steps_for(settings.time, h);
  plan.every = std::max<std::int64_t>(1, steps_for(settings.orthonormalise_interval, h));
  plan.intervals = (plan.window_steps + plan.every - 1) / plan.every;
  plan.batches = settings.batches;
  return plan;
}

std::uint32_t detail::kernel_mask(std::uint32_t used) {
  std::uint32_t best = all_terms;
  for (const std::uint32_t m : catalogue_masks) {
    if ((used & ~m) == 0 && std::popcount(m) < std::popcount(best)) best = m;
  }
  return best;
}

const char* spectrum_kernel_name() { return base::simd::has_avx2() ? "avx2" : "sse2"; }

namespace {

flow::LyapunovResult spectrum_with(const flow::CoefficientTable& a, flow::Point start,
                                   const flow::LyapunovSettings& settings, const flow::CheckLimits& limits,
                                   const flow::LyapunovProgress& progress) {
  const long double h = settings.step;
  detail::Plan plan = detail::plan_of(settings);
  plan.start = {static_cast<double>(start.x), static_cast<double>(start.y), static_cast<double>(start.z)};
  const detail::Forms forms = detail::forms_of(a);
  static const auto run_spectrum = base::simd::widest(&detail::avx2::run_spectrum, &detail::sse2::run_spectrum);
  const detail::RawSpectrum raw = run_spectrum(forms, plan, progress);

  flow::LyapunovResult result;
  result.steps = raw.steps;
  result.final_point = {raw.final_point[0], raw.final_point[1], raw.final_point[2]};
  if (raw.escaped) {
    result.verdict = flow::Verdict::unbounded;
    result.escape_time = static_cast<long double>(raw.steps) * h;
    return result;
  }
  const double window = static_cast<double>(plan.window_steps) * plan.step;
  flow::set_closing_figures(result, raw.total_logs, raw.batch_rates, window, raw.divergence);
  result.extents = raw.spread.extents();

  // The verdict rules of flow::lyapunov_spectrum, drifting included.
  return flow::with_verdict(a, result, flow::moves_off(raw.first_half, raw.second_half), limits);
}

}  // namespace

flow::LyapunovResult lyapunov_spectrum(const flow::CoefficientTable& a, flow::Point start,
                                       const flow::LyapunovSettings& settings,
                                       const flow::LyapunovProgress& progress) {
  return spectrum_with(a, start, settings, {}, progress);
}

namespace {

std::string step_text(long double step) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6Lg", step);
  return text;
}

// The settings of a check run at `step`: the same start, transient and interval, the
// short window (CheckLimits::step_window).
flow::LyapunovSettings check_settings_at(const flow::LyapunovSettings& s, long double step,
                                         const flow::CheckLimits& limits) {
  flow::LyapunovSettings c = s;
  c.step = step;
  c.time = std::max(s.time * static_cast<long double>(limits.step_window),
                    std::min(s.time, static_cast<long double>(limits.step_window_least)));
  // Keep at least one interval per batch (a window too short for that keeps the full one).
  if (flow::check_settings(c)) c.time = s.time;
  return c;
}

double steps_of(const flow::LyapunovSettings& s) {
  return static_cast<double>((s.transient + s.time) / s.step);
}

// The settings of the continuation at `step` from a run's last point (CheckLimits::persist_*).
flow::LyapunovSettings continuation_at(const flow::LyapunovSettings& s, long double step,
                                       const flow::CheckLimits& limits) {
  flow::LyapunovSettings c = s;
  c.step = step;
  c.transient = static_cast<long double>(limits.persist_transient);
  c.time = static_cast<long double>(limits.persist_time);
  return c;
}

// `r` made doubtful, with `reason`.
flow::LyapunovResult doubtful_by(flow::LyapunovResult r, const std::string& reason) {
  r.verdict = flow::Verdict::doubtful;
  r.checks.reason = reason;
  return r;
}

}  // namespace

flow::LyapunovResult checked_spectrum(const flow::CoefficientTable& a, flow::Point start,
                                      const flow::LyapunovSettings& settings,
                                      const flow::CheckLimits& limits,
                                      const flow::LyapunovProgress& progress) {
  const long double h = settings.step;
  const flow::LyapunovSettings half = check_settings_at(settings, h / 2, limits);
  const flow::LyapunovSettings quarter = check_settings_at(settings, h / 4, limits);
  // Progress over the runs that will surely be made (h and h/2); the third, when needed,
  // extends the total, the fraction never going back.
  double total = steps_of(settings) + steps_of(half), done = 0, shown = 0;
  auto part = [&](double steps) -> flow::LyapunovProgress {
    if (!progress) return {};
    return [&, steps](double f) {
      shown = std::max(shown, std::min(1.0, (done + f * steps) / total));
      progress(shown);
    };
  };
  flow::LyapunovResult coarse = spectrum_with(a, start, settings, limits, part(steps_of(settings)));
  if (coarse.verdict == flow::Verdict::unbounded) {
    if (progress) progress(1);
    return coarse;
  }
  done += steps_of(settings);
  const flow::LyapunovResult fine = spectrum_with(a, start, half, limits, part(steps_of(half)));
  done += steps_of(half);
  const flow::Check first = flow::step_check(coarse, fine, limits);
  // A chaotic run whose lambda1 falls over its window is a transient settling there.
  auto settling_advice = [&](const flow::LyapunovResult& r) {
    return flow::failure_text(r.checks.list.back(), r) + "; try --time " + step_text(4 * settings.time);
  };
  if (first.passed) {
    coarse.checks.list.push_back(first);
    // Dissipative chaos must not fade: neither over the window (settling) nor when the
    // orbit is continued at a quarter of the step (persists). Conservative chaos has no
    // attracting orbit to fade onto.
    if (coarse.verdict == flow::Verdict::chaotic) {
      coarse.checks.list.push_back(flow::settling_check(coarse, limits));
      if (!coarse.checks.list.back().passed) {
        if (progress) progress(1);
        return doubtful_by(coarse, settling_advice(coarse));
      }
      const flow::LyapunovSettings on = continuation_at(settings, h / 4, limits);
      if (!flow::check_settings(on)) {
        total += steps_of(on);
        const flow::LyapunovResult continued = spectrum_with(a, coarse.final_point, on, limits, part(steps_of(on)));
        done += steps_of(on);
        const flow::Check persists = flow::persistence_check(coarse, continued, limits);
        coarse.checks.list.push_back(persists);
        if (!persists.passed) {
          if (progress) progress(1);
          return doubtful_by(coarse, "continued from its last point at step " + step_text(on.step) + " for t = " +
                                         step_text(on.transient + on.time) + ", the orbit's lambda1 is " +
                                         step_text(continued.exponents[0]) + " (" +
                                         flow::verdict_name(continued.verdict) + "; at least " +
                                         step_text(persists.limit) + " wanted): the chaos at step " + step_text(h) +
                                         " does not persist at a finer step; try --step " + step_text(on.step));
        }
      }
    }
    if (progress) progress(1);
    return coarse;
  }
  // Periodic over the short window only because four of its standard errors hide a
  // positive lambda1: that window cannot give the verdict, and a longer one at h/2 would
  // cost more than the whole computation so far.
  const bool unresolved = fine.verdict == flow::Verdict::periodic && fine.exponents[0] > 0.001L;
  // A doubtful or unresolved run at h/2 gives no figures whatever the run at h/4 says.
  flow::Check second = first;
  second.passed = false;
  flow::LyapunovResult finer;
  if (fine.verdict != flow::Verdict::doubtful && !unresolved) {
    total += steps_of(quarter);
    finer = spectrum_with(a, start, quarter, limits, part(steps_of(quarter)));
    done += steps_of(quarter);
    second = flow::step_check(fine, finer, limits);
  }
  // Chaos at the finer step is not taken from the short window: over it weak chaos and a
  // regular motion still settling look alike (a positive lambda1 of a few standard
  // errors). It is reported only when the whole window at h/2 says so too, held to every
  // check and to agreement with h/4 again. Only flows whose step h failed pay for it.
  flow::LyapunovResult r = fine;
  long double figures_time = half.time;
  const bool chaos = fine.verdict == flow::Verdict::chaotic || fine.verdict == flow::Verdict::conservative;
  if (second.passed && chaos && half.time < settings.time) {
    flow::LyapunovSettings whole = settings;
    whole.step = half.step;
    total += steps_of(whole);
    r = spectrum_with(a, start, whole, limits, part(steps_of(whole)));
    figures_time = whole.time;
    const flow::Check again = flow::step_check(r, finer, limits);
    if (r.verdict == flow::Verdict::doubtful || !again.passed) {
      if (progress) progress(1);
      coarse.checks.list.push_back(first);
      coarse.checks.list.push_back(again);
      coarse.checks.reason = "at step " + step_text(h) + " " +
                             (coarse.verdict == flow::Verdict::doubtful ? coarse.checks.reason
                                                                        : "lambda1 " + step_text(coarse.exponents[0]) +
                                                                              " disagrees with step " + step_text(half.step)) +
                             "; at step " + step_text(half.step) + " lambda1 " + step_text(fine.exponents[0]) + " (" +
                             flow::verdict_name(fine.verdict) + ") over t = " + step_text(half.time) + " but " +
                             step_text(r.exponents[0]) + " (" + flow::verdict_name(r.verdict) + ") over t = " +
                             step_text(whole.time) + (r.checks.reason.empty() ? "" : ": " + r.checks.reason) +
                             // The whole window's own reason may carry its advice already.
                             (r.checks.reason.find("; try ") != std::string::npos
                                  ? ""
                                  : ": try --step " + step_text(half.step / 2) + " with a longer --time");
      coarse.verdict = flow::Verdict::doubtful;
      return coarse;
    }
    second = again;
    if (r.verdict == flow::Verdict::chaotic) {
      r.checks.list.push_back(flow::settling_check(r, limits));
      if (!r.checks.list.back().passed) {
        if (progress) progress(1);
        coarse.checks.list.push_back(first);
        coarse.checks.list.push_back(r.checks.list.back());
        return doubtful_by(coarse, "at step " + step_text(half.step) + " over t = " + step_text(whole.time) + " " +
                                       settling_advice(r));
      }
    }
  }
  if (progress) progress(1);
  if (second.passed) {
    r.checks.list.push_back(second);
    r.checks.figures_step = half.step;
    r.checks.figures_time = figures_time;
    r.checks.reason = "figures at step " + step_text(half.step) + " over t = " + step_text(figures_time) +
                      ": at step " + step_text(h) +
                      (coarse.verdict == flow::Verdict::doubtful
                           ? " " + coarse.checks.reason
                           : " lambda1 " + step_text(coarse.exponents[0]) + " (" +
                                 flow::verdict_name(coarse.verdict) + ") disagrees with " +
                                 step_text(fine.exponents[0]) + " (" + flow::verdict_name(fine.verdict) + ")");
    return r;
  }
  if (unresolved) {
    coarse.checks.list.push_back(first);
    coarse.checks.reason = (coarse.verdict == flow::Verdict::doubtful ? coarse.checks.reason + "; " : std::string()) +
                           "at step " + step_text(half.step) + " over t = " + step_text(half.time) + " lambda1 " +
                           step_text(fine.exponents[0]) + " cannot be told from zero (four standard errors " +
                           step_text(fine.zero_tolerance) + "): try --step " + step_text(half.step) +
                           " with a longer --time";
    coarse.verdict = flow::Verdict::doubtful;
    return coarse;
  }
  const std::string advice = ": the step is too large for this orbit; try --step " + step_text(h / 10);
  coarse.checks.list.push_back(first);
  if (coarse.verdict == flow::Verdict::doubtful) {
    // A figure that is not finite, or a sum that misses the divergence, is the step's
    // fault; a growing volume or a middle exponent off zero is the motion's.
    const std::string failed = coarse.checks.list.size() >= 2 ? coarse.checks.list[coarse.checks.list.size() - 2].name : "";
    if (failed == "finite" || failed == "sum") coarse.checks.reason += advice;
  } else {
    coarse.checks.reason = "lambda1 " + step_text(coarse.exponents[0]) + " (" + flow::verdict_name(coarse.verdict) +
                           ") at step " + step_text(h) + " and " + step_text(fine.exponents[0]) + " (" +
                           flow::verdict_name(fine.verdict) + ") at step " + step_text(half.step) +
                           " disagree (limit " + step_text(first.limit) + ")" + advice;
    coarse.verdict = flow::Verdict::doubtful;
  }
  return coarse;
}

namespace {

// The spectra of all jobs by `one` (a job, its progress slot), in parallel: one thread per
// job unless `threads` says otherwise (at most four per processor).
template <typename One>
std::vector<flow::LyapunovResult> spectra_of(const std::vector<SpectrumJob>& jobs, unsigned threads,
                                             const flow::LyapunovProgress& progress, One one) {
  std::vector<flow::LyapunovResult> results(jobs.size());
  if (threads == 0) {
    const auto processors = static_cast<std::size_t>(parallel::usable_processors());
    threads = static_cast<unsigned>(std::min(jobs.size(), 4 * processors));
  }
  run_with_progress(static_cast<int>(jobs.size()), static_cast<int>(threads),
                    [&](int i, const ProgressSlot& slot) { results[i] = one(jobs[i], slot); }, progress);
  return results;
}

}  // namespace

std::vector<flow::LyapunovResult> checked_spectra(const std::vector<SpectrumJob>& jobs,
                                                  const flow::LyapunovSettings& settings,
                                                  const flow::CheckLimits& limits, unsigned threads,
                                                  const flow::LyapunovProgress& progress) {
  return spectra_of(jobs, threads, progress, [&](const SpectrumJob& job, const ProgressSlot& slot) {
    return checked_spectrum(job.table, job.start, settings, limits, slot);
  });
}

std::vector<flow::LyapunovResult> lyapunov_spectra(const std::vector<SpectrumJob>& jobs,
                                                   const flow::LyapunovSettings& settings,
                                                   unsigned threads,
                                                   const flow::LyapunovProgress& progress) {
  return spectra_of(jobs, threads, progress, [&](const SpectrumJob& job, const ProgressSlot& slot) {
    return analysis::lyapunov_spectrum(job.table, job.start, settings, slot);
  });
}

}  // namespace analysis

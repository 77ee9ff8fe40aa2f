#include "analysis/spectrum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "analysis/spectrum_detail.h"
#include "analysis/work_progress.h"
#include "base/simd.h"
#include "parallel/task_group.h"

namespace analysis {

namespace {

detail::Forms forms_of(const flow::CoefficientTable& a) {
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

std::int64_t steps_for(long double time, long double h) {
  return static_cast<std::int64_t>(std::llround(time / h));
}

}  // namespace

std::uint32_t detail::kernel_mask(std::uint32_t used) {
  std::uint32_t best = all_terms;
  for (const std::uint32_t m : catalogue_masks) {
    if ((used & ~m) == 0 && std::popcount(m) < std::popcount(best)) best = m;
  }
  return best;
}

const char* spectrum_kernel_name() { return base::simd::has_avx2() ? "avx2" : "sse2"; }

namespace {

detail::Plan plan_of(flow::Point start, const flow::LyapunovSettings& settings) {
  detail::Plan plan{};
  const long double h = settings.step;
  plan.start = {static_cast<double>(start.x), static_cast<double>(start.y), static_cast<double>(start.z)};
  plan.step = static_cast<double>(h);
  plan.bound = static_cast<double>(settings.bound);
  plan.transient_steps = steps_for(settings.transient, h);
  plan.window_steps = steps_for(settings.time, h);
  plan.every = std::max<std::int64_t>(1, steps_for(settings.orthonormalise_interval, h));
  plan.intervals = (plan.window_steps + plan.every - 1) / plan.every;
  plan.batches = settings.batches;
  return plan;
}

// The result of a finished run of the kernel.
flow::LyapunovResult result_of(const flow::CoefficientTable& a, const detail::Plan& plan, const detail::RawSpectrum& raw,
                               long double h, const flow::CheckLimits& limits) {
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

flow::LyapunovResult spectrum_with(const flow::CoefficientTable& a, flow::Point start,
                                   const flow::LyapunovSettings& settings, const flow::CheckLimits& limits,
                                   const flow::LyapunovProgress& progress) {
  const detail::Plan plan = plan_of(start, settings);
  static const auto run_spectrum = base::simd::widest(&detail::avx2::run_spectrum, &detail::sse2::run_spectrum);
  const detail::RawSpectrum raw = run_spectrum(forms_of(a), plan, progress);
  return result_of(a, plan, raw, settings.step, limits);
}

// A run of spectrum_with made in slices, for a batch that takes turns.
struct SlicedSpectrum {
  SlicedSpectrum(const flow::CoefficientTable& a, flow::Point start, const flow::LyapunovSettings& settings,
                 flow::LyapunovProgress progress)
      : table(a), plan(plan_of(start, settings)), step(settings.step) {
    static const auto start_spectrum =
        base::simd::widest(&detail::avx2::start_spectrum, &detail::sse2::start_spectrum);
    run = start_spectrum(forms_of(a), plan, std::move(progress));
  }
  flow::LyapunovResult result(const flow::CheckLimits& limits) const {
    return result_of(table, plan, run->result(), step, limits);
  }
  flow::CoefficientTable table;
  detail::Plan plan;
  long double step;
  std::unique_ptr<detail::SpectrumRun> run;
};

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

namespace {

// The two runs every checked spectrum begins with, at h and at h / 2, when a batch has
// made them ahead (side by side: they do not depend on each other).
struct FirstRuns {
  flow::LyapunovResult coarse, fine;
};

flow::LyapunovResult checked_from(const flow::CoefficientTable& a, flow::Point start,
                                  const flow::LyapunovSettings& settings, const flow::CheckLimits& limits,
                                  const flow::LyapunovProgress& progress, const FirstRuns* made);

}  // namespace

flow::LyapunovResult checked_spectrum(const flow::CoefficientTable& a, flow::Point start,
                                      const flow::LyapunovSettings& settings,
                                      const flow::CheckLimits& limits,
                                      const flow::LyapunovProgress& progress) {
  return checked_from(a, start, settings, limits, progress, nullptr);
}

namespace {

flow::LyapunovResult checked_from(const flow::CoefficientTable& a, flow::Point start,
                                  const flow::LyapunovSettings& settings, const flow::CheckLimits& limits,
                                  const flow::LyapunovProgress& progress, const FirstRuns* made) {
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
  flow::LyapunovResult coarse =
      made ? made->coarse : spectrum_with(a, start, settings, limits, part(steps_of(settings)));
  if (coarse.verdict == flow::Verdict::unbounded) {
    if (progress) progress(1);
    return coarse;
  }
  done += steps_of(settings);
  const flow::LyapunovResult fine = made ? made->fine : spectrum_with(a, start, half, limits, part(steps_of(half)));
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

}  // namespace

namespace {

// Makes `count` runs side by side, taking turns on up to `workers` workers of the pool a
// slice of steps at a time, so that N runs on fewer workers all end at about the same time
// (one whole run per worker would leave the last few for a second round: 19 cases on 15
// workers would take two case times instead of 19/15). make(k, record) starts run k with
// `record` as its progress; ended(k, run) takes its figures, on the worker that ended it.
// `progress` gets the fraction of all their steps (`steps[k]` each), on the calling thread
// about ten times a second.
void run_in_turns(std::size_t count, const std::vector<double>& steps, int workers,
                  const std::function<std::unique_ptr<SlicedSpectrum>(std::size_t, flow::LyapunovProgress)>& make,
                  const std::function<void(std::size_t, const SlicedSpectrum&)>& ended,
                  const flow::LyapunovProgress& progress) {
  constexpr std::int64_t slice_steps = 1 << 19;
  std::vector<std::atomic<double>> fractions(count);
  for (auto& f : fractions) f.store(0, std::memory_order_relaxed);
  std::vector<std::unique_ptr<SlicedSpectrum>> runs(count);
  // Per run, guarded by the mutex: whether a worker has it, whether it has ended, its
  // steps to go and the seconds its slices took per step so far (0: none made yet).
  struct Turn {
    bool taken = false, ended = false;
    double left = 0, seconds_per_step = 0;
  };
  std::vector<Turn> turns(count);
  double total_steps = 0;
  for (std::size_t k = 0; k < count; ++k) {
    std::atomic<double>& cell = fractions[k];
    runs[k] = make(k, [&cell](double f) { cell.store(f, std::memory_order_relaxed); });
    total_steps += steps[k];
    turns[k].left = steps[k];
  }
  std::mutex mutex;
  // The next slice goes to the free run with the longest time still to go (its steps to
  // go at its own pace; a run not yet begun at the mean pace of those that have): the
  // longest runs go on while the short ones fill the gaps, and when fewer runs than
  // workers are left they are the ones that were longest, not the slowest by chance.
  auto next_turn = [&]() -> std::optional<std::size_t> {
    double pace_sum = 0;
    int paced = 0;
    for (const Turn& t : turns) {
      if (t.seconds_per_step > 0) pace_sum += t.seconds_per_step, ++paced;
    }
    const double mean_pace = paced > 0 ? pace_sum / paced : 1;
    std::optional<std::size_t> best;
    double longest = -1;
    for (std::size_t k = 0; k < count; ++k) {
      const Turn& t = turns[k];
      if (t.taken || t.ended) continue;
      const double to_go = t.left * (t.seconds_per_step > 0 ? t.seconds_per_step : mean_pace);
      if (to_go > longest) longest = to_go, best = k;
    }
    return best;
  };
  parallel::TaskGroup group(std::clamp(workers, 1, static_cast<int>(std::max<std::size_t>(count, 1))), workers, [&](int) {
    std::unique_lock lock(mutex);
    for (;;) {
      const std::optional<std::size_t> chosen = next_turn();
      if (!chosen) return;  // every run ended or under way on another worker
      const std::size_t k = *chosen;
      turns[k].taken = true;
      lock.unlock();
      const auto began = std::chrono::steady_clock::now();
      const bool done = runs[k]->run->advance(slice_steps);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      if (done) {
        fractions[k].store(1, std::memory_order_relaxed);
        ended(k, *runs[k]);
        runs[k].reset();
      }
      lock.lock();
      Turn& t = turns[k];
      t.taken = false;
      t.ended = done;
      const double made = std::min<double>(slice_steps, t.left);
      t.left = std::max(0.0, t.left - made);
      if (made > 0) t.seconds_per_step = seconds / made;
    }
  });
  while (!group.wait_for(std::chrono::milliseconds(100))) {
    if (!progress || total_steps <= 0) continue;
    double done = 0;
    for (std::size_t k = 0; k < count; ++k) done += fractions[k].load(std::memory_order_relaxed) * steps[k];
    progress(done / total_steps);
  }
}

}  // namespace

std::vector<flow::LyapunovResult> checked_spectra(const std::vector<SpectrumJob>& jobs,
                                                  const flow::LyapunovSettings& settings,
                                                  const flow::CheckLimits& limits, unsigned threads,
                                                  const flow::LyapunovProgress& progress) {
  // The runs at h and h / 2 of every job first, all of them side by side, taking turns on
  // the workers: a batch of N jobs on P workers then takes about N / P job times (19 cases
  // on 15 workers: 1.27 case times, where one job per worker would take two). A job whose
  // run at h escapes does not need its run at h / 2, which is then made for nothing. The
  // further runs that some jobs need follow, job by job.
  const flow::LyapunovSettings half = check_settings_at(settings, settings.step / 2, limits);
  const std::size_t n = jobs.size();
  std::vector<FirstRuns> first(n);
  std::vector<std::size_t> order(2 * n);
  for (std::size_t k = 0; k < 2 * n; ++k) order[k] = k;
  const bool fine_longer = steps_of(half) > steps_of(settings);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
    return ((p % 2 == 1) == fine_longer) > ((q % 2 == 1) == fine_longer);
  });
  const double first_share = 0.95;  // of the progress: the runs made ahead
  const int workers = threads == 0 ? parallel::usable_processors() : static_cast<int>(threads);
  std::vector<double> steps(2 * n);
  for (std::size_t t = 0; t < 2 * n; ++t) steps[t] = steps_of(order[t] % 2 == 0 ? settings : half);
  run_in_turns(
      2 * n, steps, workers,
      [&](std::size_t t, flow::LyapunovProgress record) {
        const std::size_t k = order[t];
        return std::make_unique<SlicedSpectrum>(jobs[k / 2].table, jobs[k / 2].start, k % 2 == 0 ? settings : half,
                                                std::move(record));
      },
      [&](std::size_t t, const SlicedSpectrum& run) {
        const std::size_t k = order[t];
        FirstRuns& made = first[k / 2];
        (k % 2 == 0 ? made.coarse : made.fine) = run.result(limits);
      },
      progress ? flow::LyapunovProgress([&](double f) { progress(first_share * f); }) : flow::LyapunovProgress());
  const flow::LyapunovProgress rest_progress =
      progress ? flow::LyapunovProgress([&](double f) { progress(first_share + (1 - first_share) * f); })
               : flow::LyapunovProgress();
  std::vector<flow::LyapunovResult> results(n);
  run_with_progress(
      static_cast<int>(n), workers,
      [&](int i, const ProgressSlot& slot) {
        const SpectrumJob& job = jobs[static_cast<std::size_t>(i)];
        results[static_cast<std::size_t>(i)] =
            checked_from(job.table, job.start, settings, limits, slot, &first[static_cast<std::size_t>(i)]);
      },
      rest_progress);
  return results;
}

std::vector<flow::LyapunovResult> lyapunov_spectra(const std::vector<SpectrumJob>& jobs,
                                                   const flow::LyapunovSettings& settings,
                                                   unsigned threads,
                                                   const flow::LyapunovProgress& progress) {
  std::vector<flow::LyapunovResult> results(jobs.size());
  const std::vector<double> steps(jobs.size(), steps_of(settings));
  run_in_turns(
      jobs.size(), steps, threads == 0 ? parallel::usable_processors() : static_cast<int>(threads),
      [&](std::size_t k, flow::LyapunovProgress record) {
        return std::make_unique<SlicedSpectrum>(jobs[k].table, jobs[k].start, settings, std::move(record));
      },
      [&](std::size_t k, const SlicedSpectrum& run) { results[k] = run.result({}); }, progress);
  if (progress) progress(1.0);
  return results;
}

}  // namespace analysis

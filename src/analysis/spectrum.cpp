#include "analysis/spectrum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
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

// A pattern must cover every used bit, since the kernel leaves out the terms outside it. For used
// bits 0011, pattern 0111 wins over 1111, and all_terms remains when no pattern covers them.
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
  detail::Plan plan = detail::plan_of(settings);
  plan.start = {static_cast<double>(start.x), static_cast<double>(start.y), static_cast<double>(start.z)};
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
  const detail::RawSpectrum raw = run_spectrum(detail::forms_of(a), plan, progress);
  return result_of(a, plan, raw, settings.step, limits);
}

// A run of spectrum_with made in slices, for a batch that takes turns.
struct SlicedSpectrum {
  SlicedSpectrum(const flow::CoefficientTable& a, flow::Point start, const flow::LyapunovSettings& settings,
                 flow::LyapunovProgress progress)
      : table(a), plan(plan_of(start, settings)), step(settings.step) {
    static const auto start_spectrum =
        base::simd::widest(&detail::avx2::start_spectrum, &detail::sse2::start_spectrum);
    run = start_spectrum(detail::forms_of(a), plan, std::move(progress));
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
// made them ahead (side by side: they do not depend on each other), and the continuation
// at h / 4 from the last point of the run at h, when the batch has made that too (see
// continuation_after).
struct FirstRuns {
  flow::LyapunovResult coarse, fine;
  std::optional<flow::LyapunovResult> continued;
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
        const flow::LyapunovResult continued = made && made->continued
                                                   ? *made->continued
                                                   : spectrum_with(a, coarse.final_point, on, limits, part(steps_of(on)));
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

// Runs of a batch, taking turns on the workers of the pool a slice of steps at a time, so
// that N runs on fewer workers all end at about the same time (one whole run per worker
// would leave the last few for a second round: 19 cases on 15 workers would take two case
// times instead of 19/15). While there are more runs than workers, a worker makes two
// runs of one kernel side by side (detail::SpectrumRun::advance_with), which costs little
// more than one: the batch is then limited by the processors' throughput, not by one
// run's chain of results. A run that ends may add runs that follow from it (a continuation
// from its last point), which then take their turns with the rest.
class Turns {
 public:
  using Make = std::function<std::unique_ptr<SlicedSpectrum>(flow::LyapunovProgress)>;
  using Ended = std::function<void(const SlicedSpectrum&)>;

  // Adds a run of `steps` steps: make(record) starts it with `record` as its progress;
  // ended(run) takes its figures, on the worker that ended it, and may add runs. Safe to
  // call from `ended` while the runs go.
  void add(double steps, const Make& make, Ended ended) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_.emplace_back();
    e.steps = e.left = steps;
    e.ended = std::move(ended);
    e.run = make([&cell = e.fraction](double f) { cell.store(f, std::memory_order_relaxed); });
  }

  // Makes every run, and every run added meanwhile, on up to `workers` workers of the pool.
  // `progress` gets the fraction of all their steps done, never going back, on the calling
  // thread about ten times a second; an exception it throws stops the runs at their next
  // slice and reaches the caller.
  void run(int workers, const flow::LyapunovProgress& progress) {
    workers_ = std::clamp(workers, 1, std::max(parallel::pool_threads(), 1));
    parallel::TaskGroup group(workers_, workers_, [this](int) { work(); });
    double shown = 0;
    try {
      while (!group.wait_for(std::chrono::milliseconds(100))) {
        if (!progress) continue;
        double done = 0, total = 0;
        {
          std::lock_guard lock(mutex_);
          for (const Entry& e : entries_) {
            done += e.fraction.load(std::memory_order_relaxed) * e.steps;
            total += e.steps;
          }
        }
        if (total > 0) shown = std::max(shown, done / total);
        progress(shown);
      }
    } catch (...) {
      stop();
      throw;
    }
  }

 private:
  static constexpr std::int64_t slice_steps = 1 << 19;

  // A run and its turns, guarded by the mutex (but `fraction`, which its progress sets):
  // whether a worker has it, whether it has ended, its steps to go and the seconds its
  // slices took per step so far (0: none made yet).
  struct Entry {
    std::unique_ptr<SlicedSpectrum> run;
    Ended ended;
    std::atomic<double> fraction{0};
    double steps = 0, left = 0, seconds_per_step = 0;
    bool taken = false, done = false;
  };

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  // The next turn: the free run with the longest time still to go (its steps to go at its
  // own pace; a run not yet begun at the mean pace of those that have), so that the longest
  // runs go on while the short ones fill the gaps, and when fewer runs than workers are left
  // they are the ones that were longest, not the slowest by chance. While more runs than
  // workers have not ended, a second run that can go beside it, the longest of those. (As
  // many pairs as can be made, though some workers may then wait: pairing only as many runs
  // as would keep every worker busy took 1.16 times the CPU time, and 1.10 times the wall
  // time at a load of 8.)
  //
  // A worker takes the runs it has just made (`last`) again only when no other run is free
  // and no other worker is idle to take them: on a busy machine some workers get less of a
  // processor than others, and a run that stayed with one of them would end last by far
  // (0.2 s after all the others, at a load of 20); passed round, each run gets its share of
  // the slow workers and of the fast ones.
  std::pair<Entry*, Entry*> next_turn(const std::array<Entry*, 2>& last) {
    double pace_sum = 0;
    int paced = 0, live = 0;
    for (const Entry& e : entries_) {
      if (e.seconds_per_step > 0) pace_sum += e.seconds_per_step, ++paced;
      live += e.done ? 0 : 1;
    }
    const double mean_pace = paced > 0 ? pace_sum / paced : 1;
    auto to_go = [&](const Entry& e) { return e.left * (e.seconds_per_step > 0 ? e.seconds_per_step : mean_pace); };
    auto longest = [&](bool others_only, auto fits) {
      Entry* best = nullptr;
      for (Entry& e : entries_) {
        if (e.taken || e.done || !fits(e)) continue;
        if (others_only && (&e == last[0] || &e == last[1])) continue;
        if (!best || to_go(e) > to_go(*best)) best = &e;
      }
      return best;
    };
    auto any = [](const Entry&) { return true; };
    bool others_only = true;
    Entry* first = longest(true, any);
    if (!first && idle_ == 0) {
      others_only = false;
      first = longest(false, any);
    }
    if (!first || live <= workers_) return {first, nullptr};
    return {first, longest(others_only, [&](const Entry& e) {
              return &e != first && first->run->run->pairs_with(*e.run->run);
            })};
  }

  // One worker: takes turns until every run has ended (or the runs are stopped); waits
  // while no run is free for it but some are under way, as one of them may add more or be
  // handed on.
  void work() {
    try {
      std::unique_lock lock(mutex_);
      std::array<Entry*, 2> last{};
      for (;;) {
        if (stopped_) return;
        const auto [a, b] = next_turn(last);
        if (!a) {
          const bool under_way = std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.taken; });
          const bool free = std::any_of(entries_.begin(), entries_.end(),
                                        [](const Entry& e) { return !e.taken && !e.done; });
          if (!under_way && !free) {
            changed_.notify_all();
            return;
          }
          // The runs this worker just made go to an idle one.
          if (free) changed_.notify_one();
          ++idle_;
          changed_.wait(lock);
          --idle_;
          last = {};
          continue;
        }
        a->taken = true;
        if (b) b->taken = true;
        const bool more = std::any_of(entries_.begin(), entries_.end(),
                                      [](const Entry& e) { return !e.taken && !e.done; });
        lock.unlock();
        if (more) changed_.notify_one();
        const auto began = std::chrono::steady_clock::now();
        std::array<bool, 2> ended{};
        if (b) {
          ended = a->run->run->advance_with(*b->run->run, slice_steps);
        } else {
          ended[0] = a->run->run->advance(slice_steps);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        last = {a, b};
        for (int k = 0; k < 2; ++k) {
          if (!last[k] || !ended[k]) continue;
          last[k]->fraction.store(1, std::memory_order_relaxed);
          last[k]->ended(*last[k]->run);
          last[k]->run.reset();
        }
        lock.lock();
        for (Entry* const e : last) {
          if (!e) continue;
          const int k = e == a ? 0 : 1;
          e->taken = false;
          e->done = ended[k];
          const double steps = std::min<double>(slice_steps, e->left);
          e->left = std::max(0.0, e->left - steps);
          if (steps > 0) e->seconds_per_step = seconds / steps;
        }
      }
    } catch (...) {
      stop();
      throw;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> entries_;  // a deque: an entry stays where it is as others are added
  int workers_ = 1, idle_ = 0;  // idle: workers waiting for a run
  bool stopped_ = false;
};

// The continuation checked_from makes from a run at h that passed its checks, when it makes
// one: the persistence check's run at h / 4 from the last point of a chaotic run at h that
// agrees with h / 2 and has settled (the conditions checked_from tests, in its order).
std::optional<flow::LyapunovSettings> continuation_after(const flow::LyapunovResult& coarse,
                                                         const flow::LyapunovResult& fine,
                                                         const flow::LyapunovSettings& settings,
                                                         const flow::CheckLimits& limits) {
  if (coarse.verdict != flow::Verdict::chaotic || !flow::step_check(coarse, fine, limits).passed ||
      !flow::settling_check(coarse, limits).passed) {
    return std::nullopt;
  }
  const flow::LyapunovSettings on = continuation_at(settings, settings.step / 4, limits);
  if (flow::check_settings(on)) return std::nullopt;
  return on;
}

}  // namespace

std::vector<flow::LyapunovResult> checked_spectra(const std::vector<SpectrumJob>& jobs,
                                                  const flow::LyapunovSettings& settings,
                                                  const flow::CheckLimits& limits, unsigned threads,
                                                  const flow::LyapunovProgress& progress) {
  // The runs at h and h / 2 of every job first, all of them side by side, taking turns on
  // the workers (a job's two runs side by side on one worker while the runs outnumber the
  // workers): a batch of N jobs on P workers then takes about N / P job times (19 cases
  // on 15 workers: 1.27 case times, where one job per worker would take two). A job whose
  // run at h escapes does not need its run at h / 2, which is then made for nothing. As
  // soon as both have ended, the continuation of a chaotic run (the persistence check)
  // joins the turns. The further runs that some jobs need follow, job by job.
  const flow::LyapunovSettings half = check_settings_at(settings, settings.step / 2, limits);
  const std::size_t n = jobs.size();
  std::vector<FirstRuns> first(n);
  std::vector<int> ended_runs(n, 0);
  std::mutex first_mutex;
  const double first_share = 0.95;  // of the progress: the runs made ahead
  const int workers = threads == 0 ? parallel::usable_processors() : static_cast<int>(threads);
  Turns turns;
  auto continue_if_needed = [&](std::size_t k) {
    const FirstRuns& made = first[k];
    const auto on = continuation_after(made.coarse, made.fine, settings, limits);
    if (!on) return;
    turns.add(
        steps_of(*on),
        [&, k, on](flow::LyapunovProgress record) {
          return std::make_unique<SlicedSpectrum>(jobs[k].table, first[k].coarse.final_point, *on, std::move(record));
        },
        [&, k](const SlicedSpectrum& run) { first[k].continued = run.result(limits); });
  };
  // The longer of the two runs first (with the pace of none known, the first to start).
  const bool fine_longer = steps_of(half) > steps_of(settings);
  for (const bool fine_run : {fine_longer, !fine_longer}) {
    for (std::size_t k = 0; k < n; ++k) {
      const flow::LyapunovSettings& s = fine_run ? half : settings;
      turns.add(
          steps_of(s),
          [&, k](flow::LyapunovProgress record) {
            return std::make_unique<SlicedSpectrum>(jobs[k].table, jobs[k].start, s, std::move(record));
          },
          [&, k, fine_run](const SlicedSpectrum& run) {
            flow::LyapunovResult result = run.result(limits);
            bool both = false;
            {
              std::lock_guard lock(first_mutex);
              (fine_run ? first[k].fine : first[k].coarse) = std::move(result);
              both = ++ended_runs[k] == 2;
            }
            if (both) continue_if_needed(k);
          });
    }
  }
  turns.run(workers,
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
  Turns turns;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    turns.add(
        steps_of(settings),
        [&, k](flow::LyapunovProgress record) {
          return std::make_unique<SlicedSpectrum>(jobs[k].table, jobs[k].start, settings, std::move(record));
        },
        [&, k](const SlicedSpectrum& run) { results[k] = run.result({}); });
  }
  turns.run(threads == 0 ? parallel::usable_processors() : static_cast<int>(threads), progress);
  if (progress) progress(1.0);
  return results;
}

}  // namespace analysis

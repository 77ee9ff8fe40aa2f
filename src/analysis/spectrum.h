// The Lyapunov spectrum of a quadratic flow in double precision, vectorised: the same
// method, defaults, verdict rules and result as flow::lyapunov_spectrum (flow/lyapunov.h),
// which computes in the x87 80-bit format, in about a tenth of its time. Pure computation:
// prints nothing, reports progress only through callbacks.
//
// Why double is enough: the error of an exponent is statistical (the standard error of
// a window of 2*10^5 time units is some 10^-4), far above what rounding in double adds
// to the sum of 2*10^6 logarithms; the exponents agree with the 80-bit computation to
// about four decimals, and the check against the reference (scripts/lyapunov_check.sh,
// which runs quadflow --analyze all on this code) holds the same limits.
//
// Layout: one flow's state is three 4-lane vectors, one per coordinate; lanes 0-2 hold
// that coordinate of the three tangent vectors and lane 3 that of the point. Because the
// field f is quadratic, f(p) = c + (A + J(p)) p / 2 with A the linear part and J the
// Jacobian, so one lane-wise matrix product advances the point and the tangent vectors
// together (lane 3's matrix is (A + J(p)) / 2 plus the constant c). The kernel is
// compiled for each built-in flow's pattern of non-zero coefficients (the terms it lacks
// left out) and once for all terms, each both for AVX2 and for plain SSE2; the processor
// picks at run time. No multiply-add is fused and a term left out is a zero that would
// have been added exactly, so every variant gives the same bits on every x86-64 machine.
//
// Case A (a flow that preserves volume on average, with a mixed phase space) is the one
// whose largest exponent at the defaults depends most on the trajectory: 60 trajectories
// from starts 10^-9 apart give 0.010 to 0.016 (a spread of 0.0013), so which side of a
// 0.003 limit one computation falls is chance; its standard error says so.
#pragma once
#include <vector>

#include "flow/coefficients.h"
#include "flow/lyapunov.h"
#include "flow/vector_field.h"

namespace analysis {

// Computes the spectrum from `start`; `settings` must pass flow::check_settings.
// `progress` is called every 65536 steps on the computing thread; an exception it throws
// ends the computation there and reaches the caller (a way to stop it; the batch
// functions below stop all their flows that way, see run_with_progress).
flow::LyapunovResult lyapunov_spectrum(const flow::CoefficientTable& a, flow::Point start,
                                       const flow::LyapunovSettings& settings,
                                       const flow::LyapunovProgress& progress = {});

// One flow of a batch.
struct SpectrumJob {
  flow::CoefficientTable table{};
  flow::Point start{};
};

// Computes the spectra of all `jobs` with the same settings, in parallel on up to
// `threads` workers of the pool (0: all of them), results in the order of the jobs. The
// runs take turns on the workers in slices, two side by side on one worker while they
// outnumber the workers (see spectrum.cpp), so that N runs on P workers take about N / P
// run times or less; each result is the one lyapunov_spectrum gives.
// `progress` is called on the calling thread only, about ten times a second, with the
// fraction of all the work done.
std::vector<flow::LyapunovResult> lyapunov_spectra(const std::vector<SpectrumJob>& jobs,
                                                   const flow::LyapunovSettings& settings,
                                                   unsigned threads = 0,
                                                   const flow::LyapunovProgress& progress = {});

// The spectrum with every check (flow::with_checks) and the step check: the one
// computation behind a verdict that is printed or stored, so that the analysis and the
// search's confirmation give the same verdict from the same figures.
//
// Runs lyapunov_spectrum at step h, then at h/2 over limits.step_window of the window
// (same start and transient; see CheckLimits). When both pass their checks and agree (flow::step_check),
// the result is the run at h. Otherwise it runs h/4 over the same short window: when h/2
// and h/4 agree and h/2 passes its checks, the result is the run at h/2, with
// checks.figures_step and figures_time saying so. A regular verdict at h/2 keeps the
// short window's figures; a chaotic or conservative one is run again at h/2 over the
// whole window and must pass every check and agree with h/4 again (else doubtful): over
// the short window weak chaos and a regular motion still settling look alike. A run at
// h/2 that is periodic only because its standard errors hide a positive lambda1 is
// doubtful (the short window cannot decide). A chaotic (not conservative) result must
// also pass flow::settling_check (its lambda1 does not fall over the window) and, when
// its figures are the run at h, flow::persistence_check against the orbit continued from
// the run's last point at h/4 (CheckLimits::persist_*; a fifth of the work of the run at
// h of the search); either failing makes it doubtful, with advice (a longer --time, or
// --step h/4). Otherwise the run at h, doubtful, its reason
// naming the failed check and a step to try (h/10). The runs at h/2 and h/4 add 2
// step_window of the work of the run at h, and the whole window at h/2 twice that work
// where it is needed. An unbounded run at h is returned as it is. `progress` as for
// lyapunov_spectrum.
flow::LyapunovResult checked_spectrum(const flow::CoefficientTable& a, flow::Point start,
                                      const flow::LyapunovSettings& settings,
                                      const flow::CheckLimits& limits = {},
                                      const flow::LyapunovProgress& progress = {});

// checked_spectrum of every job, in parallel on up to `threads` workers of the pool (0:
// all of them): the runs at h and h / 2 of all jobs taking turns as in lyapunov_spectra,
// joined by a job's continuation at h / 4 (the persistence check) as soon as both of its
// runs have ended, then whatever further runs each job needs, job by job. The results are
// those of checked_spectrum.
std::vector<flow::LyapunovResult> checked_spectra(const std::vector<SpectrumJob>& jobs,
                                                  const flow::LyapunovSettings& settings,
                                                  const flow::CheckLimits& limits = {},
                                                  unsigned threads = 0,
                                                  const flow::LyapunovProgress& progress = {});

// Which kernel lyapunov_spectrum uses on this processor: "avx2" or "sse2".
const char* spectrum_kernel_name();

}  // namespace analysis

#include "search/confirm.h"

#include <algorithm>
#include <cmath>

#include "analysis/spectrum.h"
#include "flow/coefficients.h"

namespace search {

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::unbounded: return "unbounded";
    case Verdict::equilibrium: return "equilibrium";
    case Verdict::periodic: return "periodic";
    case Verdict::chaotic: return "chaotic";
    case Verdict::doubtful: return "doubtful";
    case Verdict::conservative: return "conservative";
    case Verdict::planar: return "planar";
  }
  return "?";
}

Confirmation confirm_chaos(const Flow& f, const ScreenResult& screened, flow::Point start,
                           const ConfirmSettings& settings) {
  flow::CoefficientTable a{};
  flow::decode_case_code(case_code(f), a);
  // The one call of the spectrum in the search: the analysis's double-precision one,
  // which gives --analyze's figures to about four decimals in a tenth of the time.
  const flow::LyapunovResult r =
      analysis::lyapunov_spectrum(a, start, settings.spectrum);
  Confirmation c;
  for (int i = 0; i < 3; ++i) {
    c.exponents[i] = static_cast<double>(r.exponents[i]);
    c.standard_errors[i] = static_cast<double>(r.standard_errors[i]);
  }
  c.kaplan_yorke = static_cast<double>(r.kaplan_yorke);
  c.mean_divergence = static_cast<double>(r.mean_divergence);
  switch (r.verdict) {
    case flow::Verdict::unbounded: c.verdict = Verdict::unbounded; return c;
    // Not chaotic and moving off without coming back: a slow escape, counted with those
    // that left the bound.
    case flow::Verdict::drifting: c.verdict = Verdict::unbounded; return c;
    case flow::Verdict::equilibrium: c.verdict = Verdict::equilibrium; return c;
    case flow::Verdict::periodic: c.verdict = Verdict::periodic; return c;
    case flow::Verdict::chaotic: break;
  }
  const double zero = static_cast<double>(r.zero_tolerance);
  const double size = static_cast<double>(
      std::max({std::fabs(r.final_point.x), std::fabs(r.final_point.y), std::fabs(r.final_point.z)}));
  if (std::fabs(static_cast<double>(r.sum) - c.mean_divergence) > settings.sum_tolerance) {
    c.reason = "the sum of the exponents differs from the mean divergence";
  } else if (static_cast<double>(r.sum) > zero) {
    c.reason = "the exponents add up to a growing volume";
  } else if (std::fabs(c.exponents[1]) > std::max(zero, settings.middle_fraction * c.exponents[0])) {
    c.reason = "the middle exponent is not zero";
  } else if (!(size <= settings.extent_factor * std::max(1.0, screened.extent))) {
    c.reason = "the trajectory keeps growing";
  } else {
    c.verdict = Verdict::chaotic;
    return c;
  }
  c.verdict = Verdict::doubtful;
  return c;
}

}  // namespace search

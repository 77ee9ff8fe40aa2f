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
  const flow::CoefficientTable a = table_of(f);
  // The one computation of the spectrum in the search: the analysis's checked one, so a
  // stored verdict is the one `quadflow analyze` gives at the same settings.
  const flow::LyapunovResult r = analysis::checked_spectrum(a, start, settings.spectrum, settings.checks);
  Confirmation c;
  for (int i = 0; i < 3; ++i) {
    c.exponents[i] = static_cast<double>(r.exponents[i]);
    c.standard_errors[i] = static_cast<double>(r.standard_errors[i]);
  }
  c.kaplan_yorke = static_cast<double>(r.kaplan_yorke);
  c.mean_divergence = static_cast<double>(r.mean_divergence);
  c.reason = r.checks.reason;
  c.checks = r.checks.list;
  switch (r.verdict) {
    case flow::Verdict::unbounded: c.verdict = Verdict::unbounded; return c;
    // Not chaotic and moving off without coming back: a slow escape, counted with those
    // that left the bound.
    case flow::Verdict::drifting: c.verdict = Verdict::unbounded; return c;
    case flow::Verdict::equilibrium: c.verdict = Verdict::equilibrium; return c;
    case flow::Verdict::periodic: c.verdict = Verdict::periodic; return c;
    case flow::Verdict::planar: c.verdict = Verdict::planar; return c;
    case flow::Verdict::doubtful: c.verdict = Verdict::doubtful; return c;
    case flow::Verdict::chaotic: c.verdict = Verdict::chaotic; break;
    case flow::Verdict::conservative: c.verdict = Verdict::conservative; break;
  }
  // A trajectory that keeps growing is not on an attractor.
  const double size = static_cast<double>(
      std::max({std::fabs(r.final_point.x), std::fabs(r.final_point.y), std::fabs(r.final_point.z)}));
  const double extent_limit = settings.extent_factor * std::max(1.0, screened.extent);
  const bool kept = size <= extent_limit;
  c.checks.push_back(flow::Check{"extent", size, extent_limit, kept});
  if (!kept) {
    c.verdict = Verdict::doubtful;
    c.reason = "the trajectory keeps growing: its last point lies at " + std::to_string(size) +
               ", beyond " + std::to_string(extent_limit);
  }
  return c;
}

}  // namespace search

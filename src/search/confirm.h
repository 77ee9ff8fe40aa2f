// The confirmation of a screened candidate: the Lyapunov spectrum of the analysis (its fast
// double-precision form), and the checks a chaotic verdict must pass before the flow
// enters the catalogue as chaotic. Pure computation.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "flow/lyapunov.h"
#include "search/flow_code.h"
#include "search/screen.h"

namespace search {

// The verdict a search gives a flow. `doubtful`: a check of the spectrum failed (see
// confirm_chaos); such a flow is never reported chaotic. `conservative`: chaotic and
// volume-preserving; `planar`: a positive exponent on an orbit that lies on a plane or a
// curve. The integers are stored: new verdicts come last.
enum class Verdict { unbounded, equilibrium, periodic, chaotic, doubtful, conservative, planar };
constexpr int verdict_count = 7;

// "unbounded", "equilibrium", "periodic", "chaotic", "doubtful", "conservative", "planar".
const char* verdict_name(Verdict v);

// The point a run of a code starts from (code_start(): the single-precision 0.05 in each
// coordinate), as the confirmation takes it; the screen tries its sign images and any
// extra starts too, and the confirmation runs from the start that looked chaotic.
inline constexpr flow::Point search_start{0.05f, 0.05f, 0.05f};

struct ConfirmSettings {
  // The spectrum's settings. The step and transient are the analysis's; the window is a
  // quarter of its default: the shortest that keeps the largest exponent of every
  // built-in case within the analysis's limit (0.003) of the reference with a margin
  // beyond the reference's own uncertainty (0.0024 at 50000; see the README), while the
  // whole search stays within half its yardstick's time.
  flow::LyapunovSettings spectrum = [] {
    flow::LyapunovSettings s;
    s.time = 50000;
    return s;
  }();
  // The checks of the spectrum, the analysis's own (analysis::checked_spectrum): the sum
  // against the mean divergence, the divergence, the middle exponent, the principal
  // extents and the agreement at half the step.
  flow::CheckLimits checks;
  // The spectrum's last point must lie within this factor of the screen's extent: a
  // trajectory that keeps growing is not on an attractor.
  double extent_factor = 4;
};

struct Confirmation {
  Verdict verdict = Verdict::doubtful;
  std::array<double, 3> exponents{};
  std::array<double, 3> standard_errors{};
  double kaplan_yorke = 0;
  double mean_divergence = 0;
  // Why a check decided the verdict (doubtful, planar, conservative), or where the
  // figures come from when they are the run at half the step; empty otherwise.
  std::string reason;
  std::vector<flow::Check> checks;
};

// Runs analysis::checked_spectrum from `start` (the point the screen found the
// attractor from) and the extent check on its result; maps the analysis's verdicts to
// the search's (drifting counts as unbounded: a slow escape).
Confirmation confirm_chaos(const Flow& f, const ScreenResult& screened, flow::Point start,
                           const ConfirmSettings& settings = {});

}  // namespace search

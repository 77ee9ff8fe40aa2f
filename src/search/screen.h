// The screen: a short double-precision integration of many flows at once that sorts out
// the ones that escape, come to rest or move regularly, so that only candidates for chaos
// reach the (costly) Lyapunov spectrum. Pure computation.
//
// Each flow is integrated from its start (by default a code's run start, see code_start)
// by classical RK4 together with one
// tangent vector (the variational equation), renormalised every `renormalise` time
// units; the logarithms of its stretch factors after `transient` give the largest
// exponent's estimate. Flows run in the lanes of SIMD registers (four doubles with AVX2,
// two pairs of two without); a lane whose flow has ended is refilled with the next flow
// at once, so an early end (an escape, a rest point) frees its lane for other work.
// A register sums the terms that any of its flows uses; a term a flow does not have adds
// an exact zero to its sums, so a flow's result does not depend on which lane or which
// other flows it ran with.
#pragma once
#include <array>
#include <vector>

#include "search/flow_code.h"

namespace search {

struct ScreenSettings {
  double step = 0.05;
  double time = 1000;        // end of the integration
  double transient = 500;    // the exponent is averaged from here to `time`
  double renormalise = 0.1;  // rounded to a whole number of steps
  // A coordinate beyond this magnitude, or not finite: unbounded (the analysis's bound).
  double bound = 1e8;
  // Speed below which, relative to max(1, |point|), the trajectory is at rest.
  double rest_speed = 1e-9;
  // A largest exponent above this is a candidate for chaos. Below the exponent of the
  // weakest chaos known among the simple flows (about 0.014); most regular motions show
  // less over the averaging window (the rest the confirmation sorts out).
  double chaos_threshold = 0.008;
  // A tangent stretch faster than this per step is not a motion the step resolves: the
  // trajectory has run to magnitudes where the field outpaces the step (it keeps
  // growing); counted unbounded.
  double unresolved_stretch = 0.5;
  // A candidate whose field's divergence, averaged along the orbit over the window, is
  // above this is not on a bounded attractor (volumes grow: a slow escape, or motion the
  // step does not follow); counted unbounded, so it costs no confirmation. Over the
  // screen's window a bounded orbit's mean divergence is the growth of a volume between
  // two bounded values divided by hundreds of time units, and the samples once every
  // renormalisation add an error far below this.
  double divergence_limit = 0.05;
};

enum class ScreenVerdict { unbounded, equilibrium, periodic, chaotic };

struct ScreenResult {
  ScreenVerdict verdict = ScreenVerdict::periodic;
  double exponent = 0;  // estimate of the largest exponent (0 when it ended early)
  double end_time = 0;  // time reached: `time`, or the escape or rest time
  double extent = 0;    // largest |coordinate| over the averaging window
};

// A start point of the screen, in doubles.
using Start = std::array<double, 3>;

// The point a run of a code starts from: (0.05, 0.05, 0.05) in single precision, each
// coordinate 0.05000000074505806 (the start of render::start_point for a code), so that
// the search's figures are those a run of the code shows.
Start code_start();

// Results in the order of `flows`; flow i starts at starts[i] (code_start() for all when
// `starts` is empty).
std::vector<ScreenResult> screen_flows(const std::vector<Flow>& flows, const ScreenSettings& settings = {},
                                       const std::vector<Start>& starts = {});

}  // namespace search

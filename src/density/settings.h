// The settings of a density render as plain values: the colour map, the tone curve, the
// angles of a view and the options of a render. On their own so that what only holds them
// (the command line's options) does not depend on the renderer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace density {

// The colour maps, each with its own background:
// - viridis: dark blue-violet through teal and green to yellow on a near-black blue-grey
//   background. Perceptually uniform (even steps of lightness, readable in grey and by
//   colour-blind eyes): the default, and the one to judge densities by.
// - ember: black-red through orange to pale yellow on a warm near-black background, like
//   glowing filaments; lightness rises evenly, so it is nearly uniform as well.
// - ink: pale blue-grey to deep blue-black on a warm paper-white background, for prints and
//   light pages; the shadow shows best here.
enum class Colormap { viridis, ember, ink };

// log (default): level = log(1 + 300 d / d_top) / log(1 + 300), d the points in a pixel
// and d_top the density below which 99.9 % of the lit pixels lie: densities down to a few
// thousandths of the densest keep visible levels, and the level of a pixel depends on the
// share of the points it got, not on how many points were drawn.
// equalize: level = the fraction of lit pixels less dense than this one (histogram
// equalisation), which spreads the levels evenly over the picture.
// Either level is then raised to 1 / gamma (gamma > 1 brightens the faint parts).
enum class Tone { log, equalize };

// Where a picture is seen from. Yaw turns about the vertical axis (the run's angles);
// pitch then tilts about the horizontal screen axis as quadflow --view and the explorer
// tilt (positive lifts the near side of the attractor; radians; 0 is the run's view);
// zoom magnifies about the centre (1 is the run's size).
struct ViewAngle {
  double yaw = 0, pitch = 0, zoom = 1;
};

// How a picture is framed: attractor (the default) scales and centres each view on the
// extent of the density trajectories' own points as that view sees them, inside a margin;
// exact keeps the exact pictures' view box and scale, so that the picture lies over the
// exact picture of the same angle.
enum class Fit { attractor, exact };

struct Options {
  int width = 1920, height = 1200;         // smallest_side .. largest_width / largest_height
  std::int64_t points = 100'000'000;       // per picture, 1 .. 10^11
  Colormap colormap = Colormap::viridis;
  Tone tone = Tone::log;
  double gamma = 1.0;                      // 0.2 .. 5
  int bit_depth = 8;                       // 8 or 16 bits a channel
  std::vector<ViewAngle> views;            // empty: the run's 24 angles
  Fit fit = Fit::attractor;
  double margin = 0.05;                    // with Fit::attractor: of the width and height, 0 .. 0.4
  int trajectories = 0;                    // 0: see start_count
  int threads = 0;                         // 0: one per usable processor
  std::size_t memory_budget = std::size_t{768} << 20;
};

}  // namespace density

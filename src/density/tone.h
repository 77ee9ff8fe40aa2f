// From a density field to colours: a tone curve turns points per pixel into a level 0..1,
// a colour map turns the level into a colour, the mean depth fades far strands toward the
// background, and the shadow darkens the background softly. It writes no file.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/colour.h"
#include "density/accumulate.h"
#include "density/settings.h"

namespace density {

// Names as the command line spells them ("viridis", "ember", "ink"; "log", "equalize").
std::optional<Colormap> colormap_named(std::string_view name);
std::optional<Tone> tone_named(std::string_view name);
const char* colormap_name(Colormap map);
const char* tone_name(Tone tone);

// The colour of `level` (0..1) in the map, and the map's background.
base::RgbLevels colormap_colour(Colormap map, double level);
base::RgbLevels colormap_background(Colormap map);

// Runs task(0) .. task(count - 1), on several threads at once or not, and returns when all
// have ended; empty: one after another on the calling thread.
using RunTasks = std::function<void(int count, const std::function<void(int)>& task)>;

// The tone curve of one picture, fixed from its densities.
class ToneCurve {
 public:
  ToneCurve(const DensityField& field, Tone tone, double gamma, const RunTasks& run = {});
  // Level 0..1 of a density (0 for no points).
  double level(double density) const;

 private:
  static constexpr int bins = 4096;
  Tone tone_;
  double range_;
  double inverse_gamma_;
  double top_ = 1;                     // d_top
  double log_top_ = 1;                 // log(1 + range_)
  std::vector<double> cumulative_;     // fraction of lit pixels below each bin's upper edge
};

// Turns the field into colours, row by row. The shadow is blurred softly once, when made.
// The histogram and the blur are made in parts through `run` (the same values either way).
class Colouring {
 public:
  Colouring(const DensityField& field, Colormap map, Tone tone, double gamma, const RunTasks& run = {});
  // Row y as 3 * width channel values 0..1 (r, g, b, left to right); rows may be made on
  // several threads at once.
  void row(int y, std::vector<double>& rgb) const;

 private:
  const DensityField& field_;
  Colormap map_;
  ToneCurve curve_;
  std::vector<float> shadow_;  // the shadow's levels, blurred, at the shadow's resolution
};

}  // namespace density

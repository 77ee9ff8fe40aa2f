// The pictures of a run, all drawn at once from the one trajectory: one canvas per
// viewing angle, each fed every drawing point in order.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "run/plotting.h"
#include "run/trajectory.h"

namespace run {

class PictureSet {
 public:
  // `count` pictures of (320 * scale) x (200 * scale) pixels, all background.
  PictureSet(int count, int scale);

  int count() const { return static_cast<int>(images_.size()); }
  int width() const { return width_; }
  int height() const { return height_; }

  // Fixes the view of every picture; picture k is seen at view_angle(k, count).
  void set_view(const View& view);
  // Draws the points into every picture.
  void draw(std::span<const DrawPoint> points);

  const std::vector<std::uint8_t>& image(int k) const { return images_[k]; }

 private:
  int width_, height_, scale_;
  std::vector<std::vector<std::uint8_t>> images_;
  std::vector<Canvas> canvases_;
};

}  // namespace run

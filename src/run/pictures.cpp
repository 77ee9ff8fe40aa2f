/*
 * Plots one stream of trajectory points into an image per angle; until set_view builds the
 * canvases, draw does nothing.
 */
#include "run/pictures.h"

#include <cmath>

namespace run {

// The image size uses width_ and height_, so both must stay declared before images_.
PictureSet::PictureSet(int count, int scale)
    : width_(320 * scale),
      height_(200 * scale),
      scale_(scale),
      images_(count, std::vector<std::uint8_t>(static_cast<std::size_t>(width_) * height_, 0)) {}

void PictureSet::set_view(const View& view) {
  canvases_.clear();
  for (int k = 0; k < count(); ++k) {
    const long double angle = view_angle(k, count());
    // The canvas keeps a raw pointer into the image, whose buffer must not be reallocated
    // afterwards.
    canvases_.push_back(
        Canvas{images_[k].data(), width_, height_, scale_, view, std::cos(angle), std::sin(angle)});
  }
}

void PictureSet::draw(std::span<const DrawPoint> points) {
  for (Canvas& canvas : canvases_) {
    for (const DrawPoint& d : points) plot_point(canvas, d.p, d.fault);
  }
}

}  // namespace run

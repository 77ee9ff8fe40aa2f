// The projection of the exact pictures in double precision, at any picture size and seen
// from any yaw, pitch and zoom. At pitch 0 and zoom 1 it is the exact pictures' formula
// with every pixel constant multiplied by the picture's scale, as --scale does: 200 pixels
// per unit of the view height, the centre in the middle, the shadow offset by the depth.
#pragma once
#include <cmath>

#include "density/settings.h"
#include "density/survey.h"

namespace density {

struct Projected {
  double x, y;    // pixel coordinates: pixel (i, j) is centred on (i, j), row 0 at the top
  double depth;   // 2 (far) .. 15 (near), the exact pictures' colour index before rounding
};

class Camera {
 public:
  // A picture of width x height pixels; its scale is min(width / 320, height / 200).
  Camera(const ViewBox& box, int width, int height, const ViewAngle& angle)
      : box_(box),
        inverse_range_(1 / box.y_range),
        cos_yaw_(std::cos(angle.yaw)),
        sin_yaw_(std::sin(angle.yaw)),
        cos_pitch_(std::cos(angle.pitch)),
        sin_pitch_(std::sin(angle.pitch)),
        scale_(std::fmin(width / 320.0, height / 200.0)),
        pixels_per_unit_(200 * scale_ * angle.zoom),
        centre_x_(width / 2.0),
        centre_y_(height / 2.0) {}

  double scale() const { return scale_; }

  // The exact formula: u, v, w relative to the view centre in units of y_range; depth from
  // the turned w, clamped to 2..15; perspective 1 / (1.5 - depth / 30).
  Projected project(double x, double y, double z) const {
    const double u = (x - box_.x_mid) * inverse_range_;
    const double v = (y - box_.y_mid) * inverse_range_;
    const double w = (z - box_.z_mid) * inverse_range_;
    const double across = cos_yaw_ * u - sin_yaw_ * w;
    const double toward = cos_yaw_ * w + sin_yaw_ * u;
    const double up = cos_pitch_ * v + sin_pitch_ * toward;
    const double near = cos_pitch_ * toward - sin_pitch_ * v;
    const double depth = std::fmin(std::fmax((near + 0.5) * 18, 2.0), 15.0);
    const double f = pixels_per_unit_ / (1.5 - depth / 30);
    return Projected{across * f + centre_x_, centre_y_ - up * f, depth};
  }

  // Where the shadow of a projected point falls: down and to the right by its depth.
  Projected shadow(const Projected& q) const {
    return Projected{q.x + q.depth * scale_, q.y + q.depth * scale_, q.depth};
  }

 private:
  ViewBox box_;
  double inverse_range_;
  double cos_yaw_, sin_yaw_, cos_pitch_, sin_pitch_;
  double scale_, pixels_per_unit_, centre_x_, centre_y_;
};

}  // namespace density

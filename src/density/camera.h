// The projection of the exact pictures in double precision, at any picture size and seen
// from any yaw, pitch and zoom. At pitch 0 and zoom 1 it is the exact pictures' formula
// with every pixel constant multiplied by the picture's scale, as --scale does: 200 pixels
// per unit of the view height, the centre in the middle, the shadow offset by the depth.
// framed() gives the same view scaled and centred on where its points lie.
#pragma once
#include <algorithm>
#include <cmath>
#include <limits>

#include "density/settings.h"
#include "density/survey.h"

namespace density {

struct Projected {
  double x, y;    // pixel coordinates: pixel (i, j) is centred on (i, j), row 0 at the top
  double depth;   // 2 (far) .. 15 (near), the exact pictures' colour index before rounding
};

// Where a camera's points lie before they are scaled into the picture: across and up in
// units of y_range, each divided by its perspective denominator 1.5 - depth / 30, so that
// a point's pixel is (pixels_per_unit * across + centre_x, centre_y - pixels_per_unit * up).
// Empty (left > right) until a point is added.
struct Extent {
  double left = std::numeric_limits<double>::infinity(), right = -left;
  double bottom = left, top = -left;

  bool empty() const { return !(left <= right && bottom <= top); }
  void add(double across, double up) {
    left = across < left ? across : left;
    right = across > right ? across : right;
    bottom = up < bottom ? up : bottom;
    top = up > top ? up : top;
  }
  void add(const Extent& e) {
    if (e.empty()) return;
    add(e.left, e.bottom);
    add(e.right, e.top);
  }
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
        zoom_(angle.zoom),
        pixels_per_unit_(200 * scale_ * angle.zoom),
        centre_x_(width / 2.0),
        centre_y_(height / 2.0),
        width_(width),
        height_(height) {}

  double scale() const { return scale_; }
  double pixels_per_unit() const { return pixels_per_unit_; }

  // The point in the terms of Extent (across, up), and its depth as project gives it.
  Projected place(double x, double y, double z) const {
    double across, up, depth;
    turn(x, y, z, across, up, depth);
    const double g = 1 / (1.5 - depth / 30);
    return Projected{across * g, up * g, depth};
  }

  // A projected point back in the terms of Extent (its depth as it was).
  Projected placed(const Projected& q) const {
    return Projected{(q.x - centre_x_) / pixels_per_unit_, (centre_y_ - q.y) / pixels_per_unit_, q.depth};
  }

  double zoom() const { return zoom_; }

  // This camera with its scale and centre taken from where its points lie: the extent's
  // middle at the middle of the picture, and the extent as large as fits inside a margin of
  // `margin` of the picture's width and height on each side (then magnified by the zoom,
  // about that middle). A bilinear splat lights the pixels on both sides of its position, so
  // the extent is fitted inside [1, width - 2) x [1, height - 2): nothing of it lights the
  // border rows and columns. An empty extent leaves the camera as it is.
  Camera framed(const Extent& e, double margin) const {
    if (e.empty()) return *this;
    Camera c = *this;
    const double inner_w = std::fmax(width_ - 3 - 2 * margin * width_, 1.0);
    const double inner_h = std::fmax(height_ - 3 - 2 * margin * height_, 1.0);
    const double span_x = e.right - e.left, span_y = e.top - e.bottom;
    double fit = std::numeric_limits<double>::infinity();
    if (span_x > 0) fit = std::fmin(fit, inner_w / span_x);
    if (span_y > 0) fit = std::fmin(fit, inner_h / span_y);
    if (!std::isfinite(fit)) fit = pixels_per_unit_ / zoom_;  // a single point: the old scale
    c.pixels_per_unit_ = fit * zoom_;
    c.centre_x_ = (width_ - 1) / 2.0 - c.pixels_per_unit_ * (e.left + e.right) / 2;
    c.centre_y_ = (height_ - 1) / 2.0 + c.pixels_per_unit_ * (e.bottom + e.top) / 2;
    return c;
  }

  // The exact formula: u, v, w relative to the view centre in units of y_range; depth from
  // the turned w, clamped to 2..15; perspective 1 / (1.5 - depth / 30).
  Projected project(double x, double y, double z) const {
    double across, up, depth;
    turn(x, y, z, across, up, depth);
    const double f = pixels_per_unit_ / (1.5 - depth / 30);
    return Projected{across * f + centre_x_, centre_y_ - up * f, depth};
  }

  // Where the shadow of a projected point falls: down and to the right by its depth.
  Projected shadow(const Projected& q) const {
    return Projected{q.x + q.depth * scale_, q.y + q.depth * scale_, q.depth};
  }

 private:
  void turn(double x, double y, double z, double& across, double& up, double& depth) const {
    const double u = (x - box_.x_mid) * inverse_range_;
    const double v = (y - box_.y_mid) * inverse_range_;
    const double w = (z - box_.z_mid) * inverse_range_;
    across = cos_yaw_ * u - sin_yaw_ * w;
    const double toward = cos_yaw_ * w + sin_yaw_ * u;
    up = cos_pitch_ * v + sin_pitch_ * toward;
    const double near = cos_pitch_ * toward - sin_pitch_ * v;
    // Clamped to 2..15 by comparisons (std::fmin and std::fmax are calls here, and cost a
    // tenth of a splat); the same values for every finite point.
    const double d = (near + 0.5) * 18;
    depth = d < 2 ? 2.0 : d > 15 ? 15.0 : d;
  }

  ViewBox box_;
  double inverse_range_;
  double cos_yaw_, sin_yaw_, cos_pitch_, sin_pitch_;
  double scale_, zoom_, pixels_per_unit_, centre_x_, centre_y_;
  int width_, height_;
};

}  // namespace density

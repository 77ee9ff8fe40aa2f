/*
 * Turns the points an integration hands out into packed words relative to the view box.
 * integrate_points gives render::integrate a listener that stores the surveyed view in the cloud
 * and then passes on the batches of drawing points. The view must be set before the first batch,
 * since add measures points against it.
 */
#include "explore/point_cloud.h"

#include <cmath>

namespace explore {

// The fields are ORed without masking, so each value must keep to largest_kept: 3.999 gives q =
// 2096890, below 2^21 = 2097152, while a u of 4 would carry into v.
std::uint64_t pack_point(double u, double v, double w) {
  const auto field = [](double value) {
    return static_cast<std::uint64_t>(std::nearbyint((value + 4) * 0x1p18));  // exact scaling
  };
  return field(u) | field(v) << 21 | field(w) << 42;
}

void PointCloud::add(std::span<const render::DrawPoint> points) {
  // Counts the left-out points too, because keep_going measures progress by it.
  drawn_ += points.size();
  for (const render::DrawPoint& d : points) {
    // The run's own first step of the projection, in extended precision.
    const long double u = (d.p.x - view_.x_mid) / view_.y_range;
    const long double v = (d.p.y - view_.y_mid) / view_.y_range;
    const long double w = (d.p.z - view_.z_mid) / view_.y_range;
    const bool keep = !d.fault && std::fabs(u) <= largest_kept && std::fabs(v) <= largest_kept &&
                      std::fabs(w) <= largest_kept;  // false for NaN as well
    if (keep) packed_.push_back(pack_point(static_cast<double>(u), static_cast<double>(v), static_cast<double>(w)));
  }
}

namespace {

class Collector final : public render::TrajectoryListener {
 public:
  Collector(PointCloud& cloud, const Progress& progress, render::StepCounts counts)
      : cloud_(cloud), progress_(progress), counts_(counts) {}
  // Until view_ready there are no drawing points to count, so the survey shows as a fixed half of
  // its share.
  bool keep_going() override {
    if (!progress_) return true;
    // Steps so far: the survey first, then the drawing points seen.
    const double done = viewed_ ? counts_.survey + static_cast<double>(cloud_.drawn()) : 0.5 * counts_.survey;
    return progress_(done / counts_.total);
  }
  void view_ready(const render::View& view) override {
    cloud_.set_view(view);
    viewed_ = true;
  }
  void draw(std::span<const render::DrawPoint> points) override { cloud_.add(points); }

 private:
  PointCloud& cloud_;
  const Progress& progress_;
  render::StepCounts counts_;
  bool viewed_ = false;
};

}  // namespace

std::optional<PointCloud> integrate_points(const flow::CoefficientTable& table, flow::Point start,
                                           const Progress& progress, render::StepCounts counts) {
  PointCloud cloud;
  cloud.reserve(static_cast<std::size_t>(counts.total - counts.survey - 1));
  Collector collector(cloud, progress, counts);
  if (!render::integrate(table, start, collector, 4096, counts)) return std::nullopt;
  return cloud;
}

}  // namespace explore

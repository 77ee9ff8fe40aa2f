#include "explore/point_cloud.h"

#include <cmath>

namespace explore {

void PointCloud::reserve(std::size_t count) {
  u_.reserve(count);
  v_.reserve(count);
  w_.reserve(count);
}

void PointCloud::add(std::span<const run::DrawPoint> points) {
  drawn_ += points.size();
  for (const run::DrawPoint& d : points) {
    // The run's own first step of the projection, in extended precision.
    const long double u = (d.p.x - view_.x_mid) / view_.y_range;
    const long double v = (d.p.y - view_.y_mid) / view_.y_range;
    const long double w = (d.p.z - view_.z_mid) / view_.y_range;
    const bool keep = !d.fault && std::fabs(u) <= farthest_kept && std::fabs(v) <= farthest_kept &&
                      std::fabs(w) <= farthest_kept;  // false for NaN as well
    if (!keep) continue;
    u_.push_back(static_cast<float>(u));
    v_.push_back(static_cast<float>(v));
    w_.push_back(static_cast<float>(w));
  }
}

namespace {

class Collector final : public run::TrajectoryListener {
 public:
  Collector(PointCloud& cloud, const Progress& progress, run::StepCounts counts)
      : cloud_(cloud), progress_(progress), counts_(counts) {}
  bool keep_going() override {
    if (!progress_) return true;
    // Steps so far: the survey first, then the drawing points seen.
    const double done = viewed_ ? counts_.survey + static_cast<double>(cloud_.drawn()) : 0.5 * counts_.survey;
    return progress_(done / counts_.total);
  }
  void view_ready(const run::View& view) override {
    cloud_.set_view(view);
    viewed_ = true;
  }
  void draw(std::span<const run::DrawPoint> points) override { cloud_.add(points); }

 private:
  PointCloud& cloud_;
  const Progress& progress_;
  run::StepCounts counts_;
  bool viewed_ = false;
};

}  // namespace

std::optional<PointCloud> integrate_points(const flow::CoefficientTable& table, flow::Point start,
                                           const Progress& progress, run::StepCounts counts) {
  PointCloud cloud;
  cloud.reserve(static_cast<std::size_t>(counts.total - counts.survey - 1));
  Collector collector(cloud, progress, counts);
  if (!run::integrate(table, start, collector, 4096, counts)) return std::nullopt;
  return cloud;
}

}  // namespace explore

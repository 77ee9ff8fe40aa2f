// One view of a flow rendered from scratch, the same for the explorer's saved pictures and
// for a picture asked for on the command line: a view that is one of the run's pictures
// (pitch 0, zoom 1, yaw 15 k, a size of 320 N x 200 N) goes through the run's own 80-bit
// projection and is bit for bit picture k of a --scale N run; any other view is the
// double-precision re-projection of projection.h. It integrates the flow itself.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "explore/projection.h"
#include "flow/coefficients.h"
#include "flow/vector_field.h"
#include "render/trajectory.h"

namespace explore {

// The run's picture a view is: k (0..23) and the scale N, when pitch is 0, zoom 1, yaw a
// whole multiple of 15 (any turn, negative ones too) and the size 320 N x 200 N.
struct RunPicture {
  int index, scale;
};
std::optional<RunPicture> run_picture_of(const ViewAngles& angles, int width, int height);

// The angles of a view as the command line gives them: "YAW[,PITCH[,ZOOM]]" in degrees,
// degrees and a factor (pitch 0 and zoom 1 when left out), each a decimal number. nullopt
// when the text is not that, a number is not finite, the pitch is beyond -90..90 or the
// zoom is not positive.
std::optional<ViewAngles> parse_view_angles(std::string_view text);

struct RenderSettings {
  render::StepCounts steps{};  // fewer steps only for tests
  int threads = 0;          // threads of the double-precision path; 0: parallel::usable_processors()
  std::size_t layer_budget = Projector::default_layer_budget;  // of that path's Projector
  std::function<bool()> keep_going;  // asked every few thousand steps; false abandons
  // The points of this very flow, start and step counts when the caller holds them (the
  // explorer does): the double-precision path projects them instead of integrating again,
  // which gives the same picture, since the integration is deterministic.
  std::shared_ptr<const PointCloud> cloud;
};

// Exact frames of a turntable drawn from one integration, at most: each is a whole picture
// held until the integration ends, so more frames are drawn by more integrations.
constexpr int exact_frames_at_once = 4;

// The picture of the flow `table` from `start` (render::start_point of the selection) seen at
// `angles`, width x height pixels (each side smallest_side..largest_side, else nullopt).
// nullopt too when keep_going said stop.
std::optional<Picture> render_view(const flow::CoefficientTable& table, flow::Point start,
                                   const ViewAngles& angles, int width, int height,
                                   const RenderSettings& settings = {});

// Frames of a turntable at the angles' pitch and zoom: frame j at yaw angles.yaw + 15 j,
// each as render_view would give it, from one integration (exact frames: one per
// exact_frames_at_once frames).
// `frame` gets them in order (false from it stops); a view that is not one of the run's
// pictures is projected one frame at a time, so only one frame is held. False when
// stopped or refused.
bool for_each_turntable_frame(const flow::CoefficientTable& table, flow::Point start,
                              const ViewAngles& angles, int width, int height, int frames,
                              const RenderSettings& settings,
                              const std::function<bool(const Picture&)>& frame);
// The same, all frames kept.
std::optional<std::vector<Picture>> render_turntable(const flow::CoefficientTable& table,
                                                     flow::Point start, const ViewAngles& angles,
                                                     int width, int height, int frames = 24,
                                                     const RenderSettings& settings = {});

}  // namespace explore

// The angles of a view, on their own so that what only holds a view (the command line's
// options) does not depend on the projection.
#pragma once

namespace explore {

// The view: yaw in degrees about the vertical axis, as the run's pictures turn (picture k
// is yaw 15 k); pitch in degrees, a tilt about the picture's horizontal axis (0 is the
// run's view, positive shows more of the top), -90..90; zoom a factor of the picture's
// size (1 is the run's).
struct ViewAngles {
  double yaw = 0, pitch = 0, zoom = 1;
  friend bool operator==(const ViewAngles&, const ViewAngles&) = default;
};

}  // namespace explore

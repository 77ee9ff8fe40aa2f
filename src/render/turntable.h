// The turntable: one trajectory of a flow, drawn from every angle of a full turn, as the
// run's pictures. Reads as its pipeline: integrate -> project -> encode, each finished
// picture handed, in order, to a sink. Knows no options, no machine and no files: the
// caller says what to draw and what to encode, and does the saving itself.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "flow/coefficients.h"
#include "flow/vector_field.h"
#include "render/picture_encoder.h"
#include "render/trajectory.h"

namespace render {

// Where the turntable's pictures go, and who may stop it. Called on the thread that calls
// Turntable::run.
class TurntableSink {
 public:
  virtual ~TurntableSink() = default;
  // Asked every few thousand steps and every few milliseconds while the drawing is
  // waited for; false stops the run at once (ESC, a break).
  virtual bool keep_going() = 0;
  // The survey has ended and the view is fixed: the drawing starts.
  virtual void drawing_started() {}
  // The trajectory left every bound at the point after `step` steps (see
  // TrajectoryListener::left_bounds); once at most.
  virtual void left_bounds(std::int32_t step) { (void)step; }
  // The drawing points, in order, as they go to the pictures (a tap for exporting the
  // trajectory); false stops the run.
  virtual bool trace(std::span<const DrawPoint> points) {
    (void)points;
    return true;
  }
  // Picture 0 as far as it has been drawn, about once per display refresh.
  virtual void show_progress(const std::vector<std::uint8_t>& picture) { (void)picture; }
  // Picture k (0, 1, ... in order) is finished: its colour indexes, row 0 at the top, and
  // its encodings when asked for (`encoded.error` holds an encoding's failure). False
  // stops the run.
  virtual bool take_picture(int k, const std::vector<std::uint8_t>& picture,
                            const EncodedPicture& encoded) = 0;
};

struct TurntableSettings {
  flow::CoefficientTable coefficients{};
  flow::Point start{};
  StepCounts steps{};
  int scale = 1;       // the pictures are 320 * scale x 200 * scale pixels
  int pictures = 24;   // angles, evenly spread over a full turn
  EncodingRequest encoding;  // the PNGs and GIF frames wanted, none by default
};

class Turntable {
 public:
  explicit Turntable(TurntableSettings settings) : settings_(std::move(settings)) {}

  int width() const { return picture_width(settings_.scale); }
  int height() const { return picture_height(settings_.scale); }

  // Integrates the trajectory once, projects it into every picture as it goes, encodes
  // the pictures side by side and hands them to `sink` in order. True when every picture
  // was taken; false when the sink stopped the run.
  bool run(TurntableSink& sink);

 private:
  TurntableSettings settings_;
};

}  // namespace render

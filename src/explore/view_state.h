// The explorer's state machine: keys, mouse and window events in; the view, the picture
// size, the overlays and the actions the app must carry out, out. No window, no clock, no
// drawing: the events carry what they need (a tick carries the time that passed), so a
// table of events gives the same state every time.
#pragma once
#include <optional>
#include <string>

#include "explore/projection.h"
#include "platform/picture_window.h"

namespace explore {

// The events: the window's, plus the ticks of the event loop.
using Input = platform::WindowInput;
using Key = platform::WindowKey;

// What the app does for the explorer; the state machine only asks.
enum class Action {
  none,
  switch_case,  // to case_letter(): integrate it (the old view stays until it is ready)
  save_png,     // the current view as a PNG (render_view at the current angles and size)
  save_gif,     // a 24-frame turntable at the current pitch and zoom
  print_code,   // the case's code and equations on standard output
  quit,
};

// Degrees and factors of the controls.
constexpr double key_step_degrees = 5;
constexpr double drag_degrees_per_pixel = 0.5;
constexpr double wheel_zoom_factor = 1.1;   // per notch
constexpr double key_zoom_factor = 1.25;    // per + or -
constexpr double smallest_zoom = 0.1, largest_zoom = 50;
constexpr double auto_turn_degrees_per_second = 30;

class ViewState {
 public:
  ViewState(int width, int height, ViewAngles start = {});

  // Takes one event; returns what the app must do for it (Action::none mostly).
  Action handle(const Input& input);

  const ViewAngles& angles() const { return angles_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool auto_turn() const { return auto_turn_; }
  bool help_shown() const { return help_; }
  bool dragging() const { return dragging_; }
  // The letter of the last case key, "A".."S".
  const std::string& case_letter() const { return letter_; }
  // Changes of view or size so far: a frame is due when it differs from the one drawn.
  unsigned long generation() const { return generation_; }

 private:
  void turn(double yaw_degrees, double pitch_degrees);
  void zoom_by(double factor);
  void changed() { ++generation_; }

  ViewAngles start_, angles_;
  int width_, height_;
  bool auto_turn_ = false, help_ = false, dragging_ = false;
  int drag_x_ = 0, drag_y_ = 0;
  std::string letter_;
  unsigned long generation_ = 0;
};

// Yaw brought into [0, 360).
double normal_yaw(double yaw_degrees);

}  // namespace explore

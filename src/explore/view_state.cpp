/*
 * Turns each input event into a change of view, an action for the caller, or neither. handle()
 * sorts by kind of event first; only key events go on to the named keys, and only character keys
 * to the letters. Turns and zooms pass through turn() and zoom_by(), which limit the angles and
 * then raise the generation that tells of a due frame.
 */
#include "explore/view_state.h"

#include <algorithm>
#include <cmath>

namespace explore {

double normal_yaw(double yaw) {
  // fmod keeps the sign of yaw: -450 leaves -90, which becomes 270.
  const double turned = std::fmod(yaw, 360.0);
  return turned < 0 ? turned + 360 : turned;  // fmod is exact, so whole degrees stay whole
}

ViewState::ViewState(int width, int height, ViewAngles start)
    : start_(start), angles_(start), width_(width), height_(height) {}

void ViewState::turn(double yaw_degrees, double pitch_degrees) {
  angles_.yaw = normal_yaw(angles_.yaw + yaw_degrees);
  // Pitch stops at straight up or down, where yaw wraps round.
  angles_.pitch = std::clamp(angles_.pitch + pitch_degrees, -90.0, 90.0);
  changed();
}

void ViewState::zoom_by(double factor) {
  angles_.zoom = std::clamp(angles_.zoom * factor, smallest_zoom, largest_zoom);
  changed();
}

Action ViewState::handle(const Input& in) {
  switch (in.kind) {
    case Input::Kind::close:
    case Input::Kind::interrupt:
      return Action::quit;
    case Input::Kind::resize:
      // A size of zero or less is ignored, and a repeat of the current size makes no new frame
      // due.
      if (in.x > 0 && in.y > 0 && (in.x != width_ || in.y != height_)) {
        width_ = std::clamp(in.x, smallest_side, largest_side);
        height_ = std::clamp(in.y, smallest_side, largest_side);
        changed();
      }
      return Action::none;
    case Input::Kind::tick:
      // A drag suspends the automatic turn, so only the pointer moves the view; otherwise a tick
      // of 0.02 s turns it 0.6 degrees.
      if (auto_turn_ && !dragging_ && in.seconds > 0) turn(auto_turn_degrees_per_second * in.seconds, 0);
      return Action::none;
    case Input::Kind::button_down:
      if (in.button == 1) {
        dragging_ = true;
        drag_x_ = in.x;
        drag_y_ = in.y;
      }
      return Action::none;
    case Input::Kind::button_up:
      if (in.button == 1) dragging_ = false;
      return Action::none;
    case Input::Kind::motion:
      if (dragging_ && (in.x != drag_x_ || in.y != drag_y_)) {
        // Dragging right turns the near side to the right; dragging down tilts the top
        // towards the user.
        turn(-(in.x - drag_x_) * drag_degrees_per_pixel, (in.y - drag_y_) * drag_degrees_per_pixel);
        // The anchor follows the pointer, so the next motion adds only its own step: 10 pixels
        // right is -5 degrees of yaw.
        drag_x_ = in.x;
        drag_y_ = in.y;
      }
      return Action::none;
    case Input::Kind::wheel:
      // Two notches give a factor of 1.21, two the other way its inverse.
      if (in.wheel != 0) zoom_by(std::pow(wheel_zoom_factor, in.wheel));
      return Action::none;
    case Input::Kind::key:
      break;
  }
  switch (in.key) {
    case Key::left: turn(-key_step_degrees, 0); return Action::none;
    case Key::right: turn(key_step_degrees, 0); return Action::none;
    case Key::up: turn(0, key_step_degrees); return Action::none;
    case Key::down: turn(0, -key_step_degrees); return Action::none;
    case Key::home:
      angles_ = start_;
      // Left on, it would turn the view away from the start at the next tick.
      auto_turn_ = false;
      changed();
      return Action::none;
    case Key::escape: return Action::quit;
    case Key::f1: help_ = !help_; changed(); return Action::none;
    case Key::other: return Action::none;
    case Key::character: break;
  }
  const char c = in.character;
  // Case matters: 'S' chooses a case, 's' saves a picture.
  if (c >= 'A' && c <= 'S') {
    letter_ = std::string(1, c);
    return Action::switch_case;
  }
  switch (c) {
    case '+': case '=': zoom_by(key_zoom_factor); return Action::none;
    case '-': case '_': zoom_by(1 / key_zoom_factor); return Action::none;
    // The picture stays the same until a tick turns it, so no frame is due yet.
    case ' ': auto_turn_ = !auto_turn_; return Action::none;
    case '?': help_ = !help_; changed(); return Action::none;
    case 's': return Action::save_png;
    case 'g': return Action::save_gif;
    case 'c': return Action::print_code;
    case 27: return Action::quit;
    default: return Action::none;
  }
}

}  // namespace explore

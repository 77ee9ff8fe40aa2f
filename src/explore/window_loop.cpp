/*
 * Drives the explorer from the window's event loop until an event or a hook ends it. Each wake
 * runs in a fixed order: stop check, inputs, tick, reports, title, frame. Returning false from the
 * callback ends the loop, with the reason already stored in end.
 */
#include "explore/window_loop.h"

#include <string>
#include <vector>

#include "platform/event_loop.h"

namespace explore {

LoopEnd run_window_loop(Explorer& explorer, platform::PictureWindow& window, const LoopHooks& hooks,
                        int refresh_hz) {
  // Sent before the loop so that the explorer has the window's real size by the first tick.
  Input size{Input::Kind::resize};
  size.x = window.width();
  size.y = window.height();
  explorer.handle(size);
  std::string title;
  LoopEnd end = LoopEnd::stopped;
  platform::run_event_loop(window, refresh_hz, [&](const std::vector<Input>& inputs, double seconds) {
    if (hooks.keep_going && !hooks.keep_going()) {
      end = LoopEnd::stopped;
      return false;
    }
    for (const Input& in : inputs) {
      const Action action = explorer.handle(in);
      if (action == Action::quit) {
        // Events left in this batch are dropped, and no tick or frame follows.
        end = in.kind == Input::Kind::interrupt ? LoopEnd::interrupted : LoopEnd::quit;
        return false;
      }
      if (action == Action::print_code && hooks.print_code) hooks.print_code();
    }
    Input tick{Input::Kind::tick};
    tick.seconds = seconds;
    explorer.handle(tick);
    if (hooks.report) {
      for (const Report& r : explorer.take_reports()) hooks.report(r);
    }
    if (const std::string t = explorer.title(); t != title) {
      window.set_title(t);
      title = t;
    }
    explorer.show_frame([&](const Frame& frame) { window.show(frame.argb.data(), frame.width, frame.height); });
    return true;
  });
  return end;
}

}  // namespace explore

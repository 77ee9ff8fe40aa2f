// The explorer in a window: the loop that takes the window's events to the explorer, shows
// each finished frame once, keeps the title, and hands the app what it must do (print the
// code, tell of saved files). The projection never holds it up: it shows the newest frame
// there is and goes on.
#pragma once
#include <functional>

#include "explore/explorer.h"
#include "platform/picture_window.h"

namespace explore {

struct LoopHooks {
  std::function<void()> print_code;           // `c`: the app prints code() and its equations
  std::function<void(const Report&)> report;  // a file written, or an error
  std::function<bool()> keep_going;           // asked every refresh; false ends the loop
};

enum class LoopEnd { quit, interrupted, stopped };

// Runs until ESC or the window is closed (quit), Ctrl+C in the window (interrupted) or
// keep_going said stop (stopped). Wakes `refresh_hz` times a second; each wake takes the
// events, sends a tick of the time passed, and shows a frame when a newer one is finished,
// so a change of view is on the screen within about two refreshes of its event.
LoopEnd run_window_loop(Explorer& explorer, platform::PictureWindow& window, const LoopHooks& hooks,
                        int refresh_hz = 60);

}  // namespace explore

// The one event loop of a picture window, for the explorer's loop and the run's window
// alike: it keeps the pace, takes the window's events and hands them on with the time
// passed. It polls and sleeps between refreshes rather than waiting inside the display
// system: a wait there makes SDL wake itself with a message sent over a second display
// connection, which can reach the display after the window is gone and then ends the
// program with an X error.
#pragma once
#include <functional>
#include <vector>

#include "platform/picture_window.h"

namespace platform {

// What the loop hands on at each refresh: the window's events since the last refresh, in
// order, and the seconds passed since it. True to go on, false to end the loop.
using WindowRefresh = std::function<bool(const std::vector<WindowInput>& inputs, double seconds)>;

// On the thread that opened the window: wakes `refresh_hz` times a second (60 when it is
// not positive), the next wake a period after the last one was due or at once when late,
// polls the window and calls `refresh`; returns once `refresh` returns false.
void run_event_loop(PictureWindow& window, int refresh_hz, const WindowRefresh& refresh);

}  // namespace platform

/*
 * Each pass polls, calls back, then sleeps until a steady-clock deadline, so callback time
 * shortens the sleep.
 */
#include "platform/event_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

void run_event_loop(PictureWindow& window, int refresh_hz, const WindowRefresh& refresh) {
  using Clock = std::chrono::steady_clock;
  // Whole microseconds: 60 Hz gives 16666.
  const auto period = std::chrono::microseconds(1000000 / (refresh_hz > 0 ? refresh_hz : 60));
  auto last = Clock::now();
  auto next = last;
  for (;;) {
    const std::vector<WindowInput> inputs = window.poll();
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - last).count();
    last = now;
    if (!refresh(inputs, seconds)) return;
    // A pass ending 20 ms after a 16.666 ms deadline restarts the schedule from now, so missed
    // wakes never bunch up.
    next = std::max(next + period, Clock::now());
    std::this_thread::sleep_until(next);
  }
}

}  // namespace platform

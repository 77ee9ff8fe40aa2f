/*
 * Drives the explorer at a steady pace on the calling thread: each pass polls events, sends a
 * tick, hands on reports, updates the title, offers a frame and sleeps. A quit returns at once,
 * dropping the later events of that poll.
 */
#include "explore/window_loop.h"

#include <chrono>
#include <thread>

namespace explore {

LoopEnd run_window_loop(Explorer& explorer, platform::PictureWindow& window, const LoopHooks& hooks,
                        int refresh_hz) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::microseconds(1000000 / (refresh_hz > 0 ? refresh_hz : 60));
  Input size{Input::Kind::resize};
  size.x = window.width();
  size.y = window.height();
  // Gives the explorer the window's real size before the first tick or frame.
  explorer.handle(size);
  std::string title;
  auto last = Clock::now();
  auto next = last;
  for (;;) {
    if (hooks.keep_going && !hooks.keep_going()) return LoopEnd::stopped;
    for (const Input& in : window.poll()) {
      const Action action = explorer.handle(in);
      if (action == Action::quit) {
        return in.kind == Input::Kind::interrupt ? LoopEnd::interrupted : LoopEnd::quit;
      }
      if (action == Action::print_code && hooks.print_code) hooks.print_code();
    }
    const auto now = Clock::now();
    Input tick{Input::Kind::tick};
    tick.seconds = std::chrono::duration<double>(now - last).count();
    last = now;
    explorer.handle(tick);
    if (hooks.report) {
      for (const Report& r : explorer.take_reports()) hooks.report(r);
    }
    if (const std::string t = explorer.title(); t != title) {
      window.set_title(t);
      title = t;
    }
    explorer.show_frame([&](const Frame& frame) { window.show(frame.argb.data(), frame.width, frame.height); });
    // After a slow pass the schedule restarts from now, so missed refreshes are skipped, not made
    // up in a burst.
    next = std::max(next + period, Clock::now());
    std::this_thread::sleep_until(next);
  }
}

}  // namespace explore

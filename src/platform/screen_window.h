// The run's window: the program's screen shown in a picture window, and the keys typed
// into it. The window's thread (the one that opened it) runs the event loop in run(); the
// program runs on another thread and meets the window only through the screen's
// snapshots, the key queue and the calls marked "any thread" below. No display code here:
// the window is any PictureWindow of one frame size (the SDL one in the program).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/key_queue.h"
#include "platform/picture_window.h"
#include "platform/screen.h"

namespace platform {

class ScreenWindow {
 public:
  // `window` shows frames of the screen's size (PictureWindowSettings::zoom 1 or more).
  explicit ScreenWindow(std::unique_ptr<PictureWindow> window);
  ~ScreenWindow();

  // Keys typed into the window, one key text each, in order. Closing the window is the
  // end request `closed`; Ctrl+C and Ctrl+Break are the end request `interrupted` and a
  // break of SIGINT (platform::request_break), exactly as Ctrl+C in a terminal.
  std::shared_ptr<KeyQueue> keys() { return keys_; }

  // Any thread. Shown within a refresh.
  void set_title(const std::string& title);

  // The event loop, on the window's thread. Shows `screen` in its palette's colours (the
  // border in palette register 0's), once at the start and then whenever the screen's
  // generation has changed, at most once per display refresh. A window closed, or
  // interrupted, is hidden at once and the loop waits for finish(). Returns once
  // finish() was called; after finish(true), only once a key is pressed in the window or
  // it is closed. A break by a signal (platform::break_signal) hides the window at once
  // and ends a hold.
  void run(const Screen& screen);

  // Any thread: ends run() within a refresh or, with `hold`, once the user dismisses the
  // window.
  void finish(bool hold);

  // Any thread: hides the window within a refresh (the program is ending; its sound may
  // still be playing out).
  void hide() { hide_requested_.store(true); }

  // The whole factor the window started with (PictureWindow::zoom).
  int zoom() const { return zoom_; }

 private:
  enum State : int { running, finished, finished_holding };

  // One refresh of the loop; false when run() is to return.
  bool refresh(const std::vector<WindowInput>& inputs, const Screen& screen);
  // The user wants the program to end: the window goes away now, the program follows
  // at its next key read.
  void end(EndRequest why);
  void hide_now();
  void present(const Screen& screen);

  std::unique_ptr<PictureWindow> window_;
  const int zoom_;
  std::shared_ptr<KeyQueue> keys_;
  std::atomic<int> finish_{running};
  std::atomic<bool> hide_requested_{false};
  bool holding_ = false;
  bool hidden_ = false;
  bool shown_ = false;  // a frame of the screen was shown
  Screen::Snapshot snapshot_;
  std::vector<std::uint32_t> argb_;
  std::uint64_t shown_generation_ = 0;
  std::mutex title_mutex_;
  std::string pending_title_;
  bool title_changed_ = false;
};

}  // namespace platform

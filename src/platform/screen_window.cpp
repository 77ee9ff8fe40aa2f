#include "platform/screen_window.h"

#include <csignal>

#include "base/colour.h"
#include "platform/event_loop.h"
#include "platform/program_break.h"

namespace platform {

ScreenWindow::ScreenWindow(std::unique_ptr<PictureWindow> window)
    : window_(std::move(window)), zoom_(window_->zoom()), keys_(std::make_shared<KeyQueue>()) {}

ScreenWindow::~ScreenWindow() = default;

void ScreenWindow::set_title(const std::string& title) {
  std::lock_guard<std::mutex> lock(title_mutex_);
  pending_title_ = title;
  title_changed_ = true;
}

void ScreenWindow::finish(bool hold) { finish_.store(hold ? finished_holding : finished); }

void ScreenWindow::run(const Screen& screen) {
  run_event_loop(*window_, window_->refresh_hz(),
                 [&](const std::vector<WindowInput>& inputs, double) { return refresh(inputs, screen); });
}

bool ScreenWindow::refresh(const std::vector<WindowInput>& inputs, const Screen& screen) {
  // A break by a signal ends the program: the window goes away now (the program follows
  // at its next poll), and a window held after the last picture lets go.
  if (break_signal() != 0 || hide_requested_.load()) hide_now();
  const int state = finish_.load();
  if (state == finished || (state == finished_holding && hidden_)) return false;
  if (state == finished_holding) holding_ = true;

  for (const WindowInput& in : inputs) {
    switch (in.kind) {
      case WindowInput::Kind::close:
        if (holding_) return false;
        end(EndRequest::closed);
        break;
      case WindowInput::Kind::interrupt:
        if (holding_) return false;
        // The same break as Ctrl+C in the terminal: the sound stops at once too.
        request_break(SIGINT);
        end(EndRequest::interrupted);
        break;
      case WindowInput::Kind::key:
        // A held window lets go at a key pressed, not at one still held from before.
        if (holding_) {
          if (!in.repeat) return false;
        } else {
          keys_->push(in.text);
        }
        break;
      default:
        break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(title_mutex_);
    if (title_changed_) {
      window_->set_title(pending_title_);
      title_changed_ = false;
    }
  }
  if (!hidden_ && (!shown_ || screen.generation() != shown_generation_)) present(screen);
  return true;
}

void ScreenWindow::end(EndRequest why) {
  keys_->request_end(why);
  hide_now();
}

void ScreenWindow::hide_now() {
  if (hidden_) return;
  window_->hide();
  hidden_ = true;
}

void ScreenWindow::present(const Screen& screen) {
  screen.snapshot(snapshot_);
  shown_generation_ = snapshot_.generation;
  shown_ = true;
  std::uint32_t colours[16];
  for (int i = 0; i < 16; ++i) colours[i] = base::argb(base::ega_colour(snapshot_.palette[i]));
  argb_.resize(snapshot_.pixels.size());
  for (std::size_t i = 0; i < argb_.size(); ++i) argb_[i] = colours[snapshot_.pixels[i] & 15];
  window_->set_border(colours[0]);
  window_->show(argb_.data(), screen.width(), screen.height());
}

}  // namespace platform

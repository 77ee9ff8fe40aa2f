#include "platform/stream_speaker.h"

#include "platform/program_break.h"

namespace platform {

StreamSpeaker::StreamSpeaker(int frame_rate, std::uint64_t tail_frames,
                             std::chrono::milliseconds stall_limit)
    : rate_(frame_rate),
      tail_frames_(tail_frames),
      ramp_frames_(static_cast<std::uint64_t>(frame_rate) / 500 + 1),
      stall_limit_(stall_limit),
      queue_(frame_rate),
      wave_(frame_rate),
      silent_frames_(tail_frames) {}

void StreamSpeaker::render(std::int16_t* out, std::size_t frames) {
  {
    std::lock_guard lock(mutex_);
    // A break silences the output from the audio thread itself, whatever the program is
    // busy with: the tone playing falls to 0 and nothing queued is played.
    if (break_signal() != 0 && !queue_.idle()) queue_.clear();
    std::size_t pos = 0;
    while (pos < frames) {
      if (!queue_.idle()) {
        const std::uint64_t played = queue_.play(frames - pos, [&](int divisor, std::uint64_t n) {
          wave_.render(divisor, out + pos, static_cast<std::size_t>(n));
          pos += static_cast<std::size_t>(n);
        });
        if (played > 0) {
          ramp_level_ = out[pos - 1];
          ramp_left_ = ramp_frames_;
          silent_frames_ = 0;
        }
        continue;
      }
      if (ramp_left_ > 0) {
        --ramp_left_;
        out[pos++] = static_cast<std::int16_t>(static_cast<std::int64_t>(ramp_level_) *
                                               static_cast<std::int64_t>(ramp_left_) /
                                               static_cast<std::int64_t>(ramp_frames_));
        continue;
      }
      out[pos++] = 0;
      ++silent_frames_;
    }
    frames_rendered_ += frames;
  }
  rendered_.notify_all();
}

template <typename Done>
void StreamSpeaker::wait_until(std::unique_lock<std::mutex>& lock, Done done, bool draining) {
  using Clock = std::chrono::steady_clock;
  std::uint64_t seen = frames_rendered_;
  auto last_progress = Clock::now();
  ++waiting_;
  while (!stalled_ && !done()) {
    // A break silences the speaker at once: what is queued is dropped, and only the
    // drain still waits, for the fall to 0 and the tail.
    if (break_signal() != 0) {
      queue_.clear();
      if (!draining) break;
    }
    if (!draining && interrupted_) {
      // Asked without the lock, so the audio thread never waits for the program's keys.
      lock.unlock();
      const bool stop_waiting = interrupted_();
      lock.lock();
      if (stop_waiting) break;
    }
    rendered_.wait_for(lock, std::chrono::milliseconds(interrupted_ && !draining ? 10 : 20));
    const auto now = Clock::now();
    if (frames_rendered_ != seen) {
      seen = frames_rendered_;
      last_progress = now;
    } else if (now - last_progress >= stall_limit_) {
      // The stream has stopped: nothing queued can ever be heard.
      stalled_ = true;
      queue_.clear();
    }
  }
  --waiting_;
}

void StreamSpeaker::queue_tone(const Tone& tone) {
  std::unique_lock lock(mutex_);
  if (queue_.full() && !stalled_) {
    ++full_waits_;
    wait_until(lock, [&] { return !queue_.full(); });
  }
  // A wait that gave up (a stall, a break or an interrupt) drops the tone.
  if (stalled_ || break_signal() != 0 || queue_.full()) return;
  queue_.push(tone);
}

void StreamSpeaker::stop() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

void StreamSpeaker::wait_ticks(int ticks) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = frames_rendered_ + frames_for_ticks(ticks, rate_);
  wait_until(lock, [&] { return frames_rendered_ >= target; });
}

Status StreamSpeaker::drain() {
  std::unique_lock lock(mutex_);
  wait_until(
      lock, [&] { return queue_.idle() && ramp_left_ == 0 && silent_frames_ >= tail_frames_; },
      true);
  return std::nullopt;
}

void StreamSpeaker::set_wait_interrupt(std::function<bool()> interrupted) {
  interrupted_ = std::move(interrupted);
}

std::uint64_t StreamSpeaker::frames_rendered() const {
  std::lock_guard lock(mutex_);
  return frames_rendered_;
}

int StreamSpeaker::full_waits() const {
  std::lock_guard lock(mutex_);
  return full_waits_;
}

int StreamSpeaker::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool StreamSpeaker::stalled() const {
  std::lock_guard lock(mutex_);
  return stalled_;
}

}  // namespace platform

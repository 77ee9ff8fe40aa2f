// The tone player shared by the speaker backends that make sound: the queue of tones,
// their lengths in whole frames of an output rate, and the square wave of the speaker.
// It knows nothing of threads or clocks; a backend decides when time passes (an audio
// callback, or a virtual clock) and guards it when more than one thread touches it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/speaker.h"

namespace platform {

// Whole frames for lengths in units of 1/32 clock tick at `frame_rate` frames per
// second. A unit lasts 65536 / 1193182 / 32 s = 1024 / 596591 s exactly, so a length is
// units * 1024 * rate / 596591 frames; the fraction left over is carried into the next
// length, so any run of lengths adds up to the exact total rounded down: no drift builds
// up over a run, and no length is off by a whole frame.
class FrameCounter {
 public:
  static constexpr std::uint64_t unit_denominator = 596591;  // 1193182 / 2
  explicit FrameCounter(int frame_rate) : per_unit_(1024ull * static_cast<std::uint64_t>(frame_rate)) {}
  // Frames for `units` (at most 2^31, at rates up to 384000), carrying the fraction.
  std::uint64_t frames_for(std::uint64_t units) {
    const std::uint64_t total = units * per_unit_ + carry_;
    carry_ = total % unit_denominator;
    return total / unit_denominator;
  }
  // The carried fraction, in 1/596591 frame.
  std::uint64_t carry() const { return carry_; }

 private:
  std::uint64_t per_unit_;
  std::uint64_t carry_ = 0;
};

// Frames for `ticks` clock ticks at `frame_rate`, rounded up (a wait is never short).
std::uint64_t frames_for_ticks(int ticks, int frame_rate);

// The queue: the tone playing and up to 32 more waiting, in the order queued. Time is
// counted in frames of the output rate; play() advances it.
class ToneQueue {
 public:
  static constexpr std::size_t capacity = Speaker::queue_capacity;

  explicit ToneQueue(int frame_rate) : rate_(frame_rate), lengths_(frame_rate) {}

  int frame_rate() const { return rate_; }
  bool idle() const { return !playing_; }
  bool full() const { return count_ == capacity; }
  std::size_t waiting() const { return count_; }

  // Appends a tone; the queue must not be full. On an idle queue it starts at once.
  void push(const Tone& tone);
  // Ends the tone playing now and drops the waiting ones.
  void clear();

  // Frames left of the tone playing, 0 when idle.
  std::uint64_t frames_left() const { return left_; }
  // Frames until the last queued tone has finished.
  std::uint64_t frames_until_idle() const;

  // Plays up to `frames` frames: for every stretch of one tone, in order, calls
  // sound(divisor, n). The next tone starts in the frame after the last one of the
  // tone before, so tones follow without a gap. Stops early only when the queue runs
  // out; returns the frames played.
  template <typename Sound>
  std::uint64_t play(std::uint64_t frames, Sound&& sound) {
    std::uint64_t done = 0;
    while (playing_ && done < frames) {
      const std::uint64_t n = left_ < frames - done ? left_ : frames - done;
      if (n > 0) sound(divisor_, n);
      done += n;
      left_ -= n;
      if (left_ == 0) next();
    }
    return done;
  }

 private:
  void next();
  void start(const Tone& tone);

  int rate_;
  FrameCounter lengths_;
  bool playing_ = false;
  int divisor_ = 0;
  std::uint64_t left_ = 0;
  std::array<Tone, capacity> ring_{};
  std::size_t head_ = 0, count_ = 0;
};

// The speaker's square wave at 1193182 / divisor Hz, sampled at `frame_rate`. Its phase
// runs on from one tone to the next, as the speaker's timer does, so a short tone (a
// sweep step of 1.7 ms) carries on the wave rather than starting it afresh.
class SquareWave {
 public:
  // 1/4 of full scale: loud enough, with room for the device's resampling.
  static constexpr std::int16_t amplitude = 8192;

  explicit SquareWave(int frame_rate) : rate_(frame_rate) {}

  // False for divisor 36 (a rest, about 33 kHz: above hearing) and for any pitch at or
  // above half the frame rate, which sampling would fold into an audible false tone.
  bool audible(int divisor) const;
  // Writes n frames of the tone of `divisor`, +amplitude in the first half of each
  // period and -amplitude in the second; silence (0) when not audible.
  void render(int divisor, std::int16_t* out, std::size_t n);

 private:
  int rate_;
  std::uint32_t phase_ = 0;  // position in the period, 2^32 to one period
};

}  // namespace platform

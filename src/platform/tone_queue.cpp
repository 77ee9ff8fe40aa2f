#include "platform/tone_queue.h"

#include <algorithm>
#include <cassert>

namespace platform {

std::uint64_t frames_for_ticks(int ticks, int frame_rate) {
  if (ticks <= 0) return 0;
  // ticks * 65536 / 1193182 s = ticks * 32768 / 596591 s.
  const std::uint64_t num =
      static_cast<std::uint64_t>(ticks) * 32768u * static_cast<std::uint64_t>(frame_rate);
  return (num + FrameCounter::unit_denominator - 1) / FrameCounter::unit_denominator;
}

void ToneQueue::push(const Tone& tone) {
  assert(!full());
  if (!playing_) {
    start(tone);
    return;
  }
  ring_[(head_ + count_) % capacity] = tone;
  ++count_;
}

void ToneQueue::clear() {
  playing_ = false;
  left_ = 0;
  count_ = 0;
}

void ToneQueue::start(const Tone& tone) {
  playing_ = true;
  divisor_ = tone.divisor;
  left_ = lengths_.frames_for(tone.units);
}

void ToneQueue::next() {
  // A tone shorter than a frame (only at very low rates) plays for no frame at all, but
  // its length still counts towards the carried fraction.
  while (count_ > 0) {
    const Tone tone = ring_[head_];
    head_ = (head_ + 1) % capacity;
    --count_;
    start(tone);
    if (left_ > 0) return;
  }
  playing_ = false;
}

std::uint64_t ToneQueue::frames_until_idle() const {
  FrameCounter lengths = lengths_;
  std::uint64_t total = left_;
  for (std::size_t i = 0; i < count_; ++i) total += lengths.frames_for(ring_[(head_ + i) % capacity].units);
  return total;
}

bool SquareWave::audible(int divisor) const {
  if (divisor <= min_divisor) return false;
  // 1193182 / divisor < rate / 2
  return 2ull * timer_hz < static_cast<std::uint64_t>(divisor) * static_cast<std::uint64_t>(rate_);
}

void SquareWave::render(int divisor, std::int16_t* out, std::size_t n) {
  if (!audible(divisor)) {
    std::fill(out, out + n, std::int16_t{0});
    return;
  }
  // One period is 2^32 phase steps; below half the frame rate a frame advances it by
  // less than 2^31.
  const std::uint32_t step = static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(timer_hz) << 32) /
      (static_cast<std::uint64_t>(divisor) * static_cast<std::uint64_t>(rate_)));
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = phase_ < 0x80000000u ? amplitude : static_cast<std::int16_t>(-amplitude);
    phase_ += step;
  }
}

}  // namespace platform

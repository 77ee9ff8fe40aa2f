#include "platform/speaker.h"

#include <cmath>

namespace platform {

Status sound_tone(Speaker& speaker, int frequency, long double duration) {
  // Quiet comparisons: a NaN must not raise the invalid-operation flag, which the run
  // reads as a numeric fault of its own arithmetic.
  if (std::isnan(duration) || std::isless(duration, 0.0L) ||
      std::isgreater(duration, max_duration_ticks)) {
    return Error{illegal_function_call, "sound_tone", "duration out of range"};
  }
  if (duration == 0) {
    speaker.stop();
    return std::nullopt;
  }
  if (frequency < 37) return Error{illegal_function_call, "sound_tone", "frequency below 37 Hz"};
  // duration * 32 is exact (a power of two), and nearbyintl rounds to nearest, ties to
  // even, without raising the inexact flag. The result lies in 0 .. 2^31.
  const long double units = std::nearbyintl(duration * units_per_tick);
  int divisor = timer_hz / frequency;
  if (divisor < min_divisor) divisor = min_divisor;
  speaker.queue_tone(Tone{divisor, units < 1 ? 1u : static_cast<std::uint32_t>(units)});
  return std::nullopt;
}

void beep(Speaker& speaker) {
  speaker.queue_tone(Tone{1492, 144});
  speaker.wait_ticks(8);
}

namespace {

class SilentSpeaker final : public Speaker {
 public:
  void queue_tone(const Tone&) override {}
  void stop() override {}
  void wait_ticks(int) override {}
  Status drain() override { return std::nullopt; }
};

class TeeSpeaker final : public Speaker {
 public:
  TeeSpeaker(std::unique_ptr<Speaker> first, std::unique_ptr<Speaker> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void queue_tone(const Tone& tone) override {
    first_->queue_tone(tone);
    second_->queue_tone(tone);
  }
  void stop() override {
    first_->stop();
    second_->stop();
  }
  void set_wait_interrupt(std::function<bool()> interrupted) override {
    first_->set_wait_interrupt(interrupted);
    second_->set_wait_interrupt(std::move(interrupted));
  }
  void wait_ticks(int ticks) override {
    first_->wait_ticks(ticks);
    second_->wait_ticks(ticks);
  }
  // Both are drained even when the first fails; the first error is the one returned.
  Status drain() override {
    Status a = first_->drain();
    Status b = second_->drain();
    return a ? a : b;
  }

 private:
  std::unique_ptr<Speaker> first_, second_;
};

}  // namespace

std::unique_ptr<Speaker> make_silent_speaker() { return std::make_unique<SilentSpeaker>(); }

std::unique_ptr<Speaker> make_tee_speaker(std::unique_ptr<Speaker> first,
                                          std::unique_ptr<Speaker> second) {
  return std::make_unique<TeeSpeaker>(std::move(first), std::move(second));
}

}  // namespace platform

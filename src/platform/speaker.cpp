#include "platform/speaker.h"

#include <cmath>

namespace platform {

Status sound_tone(Speaker& speaker, int frequency, long double duration) {
  if (duration < 0 || duration > 67108864.0L) {
    return Error{illegal_function_call, "sound_tone", "duration out of range"};
  }
  if (duration == 0) {
    speaker.stop();
    return std::nullopt;
  }
  if (frequency < 37) return Error{illegal_function_call, "sound_tone", "frequency below 37 Hz"};
  const long double units = std::nearbyintl(duration * units_per_tick);
  int divisor = timer_hz / frequency;
  if (divisor < 36) divisor = 36;
  speaker.queue_tone(Tone{divisor, units < 1 ? 1 : static_cast<int>(units)});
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
  void drain() override {}
};
}  // namespace

std::unique_ptr<Speaker> make_silent_speaker() { return std::make_unique<SilentSpeaker>(); }

}  // namespace platform

// The speaker: a background queue of tones, played one after another without gaps.
// Backends only play tones; the checks of a request are made by sound_tone() here.
#pragma once
#include <memory>

#include "platform/error.h"

namespace platform {

// The speaker's clock: 1193182 Hz timer input, one clock tick is 65536 timer periods.
constexpr int timer_hz = 1193182;
// Lengths are counted in units of 1/32 clock tick.
constexpr int units_per_tick = 32;
// Pitch of a rest: above hearing, so a tone of this frequency is a silence.
constexpr int rest_frequency = 32767;

struct Tone {
  int divisor;  // timer divisor, 1193182 / frequency, at least 36
  int units;    // length in 1/32 clock tick, at least 1
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  // Appends a tone; returns at once unless 32 tones are already queued, then waits until
  // one has been taken out.
  virtual void queue_tone(const Tone& tone) = 0;
  // Stops all sound at once and empties the queue.
  virtual void stop() = 0;
  // Waits until the clock has advanced `ticks` times.
  virtual void wait_ticks(int ticks) = 0;
  // Waits until every queued tone has played, then switches the speaker off.
  virtual void drain() = 0;
};

// A request for a tone of `frequency` Hz lasting `duration` clock ticks. Checks in this
// order: a duration below 0 or above 67108864 is error 5; a duration of exactly 0 stops
// all sound; a frequency below 37 is error 5. Otherwise the length is duration * 32
// rounded to nearest (ties to even), at least 1, and the tone is queued.
Status sound_tone(Speaker& speaker, int frequency, long double duration);

// A tone of divisor 1492 (about 800 Hz) for 144 units, then a wait of 8 clock ticks.
void beep(Speaker& speaker);

// Plays nothing and never waits.
std::unique_ptr<Speaker> make_silent_speaker();

}  // namespace platform

// The speaker: a background queue of tones, played one after another without gaps.
// Backends only play tones; the checks of a request are made by sound_tone() here.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/error.h"

namespace platform {

// The speaker's clock: 1193182 Hz timer input, one clock tick is 65536 timer periods.
constexpr int timer_hz = 1193182;
constexpr int timer_periods_per_tick = 65536;
// Lengths are counted in units of 1/32 clock tick.
constexpr int units_per_tick = 32;
// Pitch of a rest: above hearing, so a tone of this frequency is a silence.
constexpr int rest_frequency = 32767;
// The smallest timer divisor; it is also the divisor of a rest (1193182 / 32767).
constexpr int min_divisor = 36;
// The longest duration sound_tone accepts, in clock ticks (2^26; 2^31 units).
constexpr long double max_duration_ticks = 67108864.0L;

struct Tone {
  int divisor;          // timer divisor, 1193182 / frequency, at least 36
  std::uint32_t units;  // length in 1/32 clock tick, 1 to 2^31

  friend bool operator==(const Tone&, const Tone&) = default;
};

// Every backend: the live audio device, the silent one, the WAV recorder, and a tee of
// two. The program and the backends share only the queue; the calls come from the
// program's one thread.
class Speaker {
 public:
  // Number of tones the queue holds besides the one playing.
  static constexpr int queue_capacity = 32;

  virtual ~Speaker() = default;
  // Appends a tone; returns at once unless 32 tones are already waiting, then waits until
  // one has been taken out. A tone queued while the speaker is idle starts at once.
  virtual void queue_tone(const Tone& tone) = 0;
  // Stops all sound at once and empties the queue.
  virtual void stop() = 0;
  // Waits until the speaker's clock has advanced `ticks` clock ticks.
  virtual void wait_ticks(int ticks) = 0;
  // Waits until every queued tone has played, then switches the speaker off. A later
  // tone switches it on again. Fails only when a recording cannot be written.
  virtual Status drain() = 0;
  // `interrupted`, asked every few milliseconds on the waiting thread by a wait for ticks
  // or for room in the full queue, ends that wait early once true (the tone that waited
  // for room is then dropped); so a key such as ESC acts within milliseconds even while
  // the program waits for the sound. The drain is never interrupted. The default, for the
  // speakers that never wait, ignores it.
  virtual void set_wait_interrupt(std::function<bool()> interrupted) { (void)interrupted; }
};

// A request for a tone of `frequency` Hz (a 16-bit value) lasting `duration` clock ticks.
// Checks in this order: a duration below 0 or above 67108864 (or not a number) is error
// 5; a duration of exactly 0 stops all sound; a frequency below 37 is error 5. Otherwise
// the divisor is 1193182 / frequency (integer quotient) raised to at least 36, the
// length is duration * 32 rounded to nearest (ties to even), at least 1, and the tone
// is queued. Raises no floating-point exception flag.
Status sound_tone(Speaker& speaker, int frequency, long double duration);

// A tone of divisor 1492 (about 800 Hz) for 144 units, then a wait of 8 clock ticks.
void beep(Speaker& speaker);

// Plays nothing and never waits.
std::unique_ptr<Speaker> make_silent_speaker();

// Plays every request on both speakers: `first` is served first on every call, so a
// speaker on a virtual clock should come first and a live one second.
std::unique_ptr<Speaker> make_tee_speaker(std::unique_ptr<Speaker> first,
                                          std::unique_ptr<Speaker> second);

}  // namespace platform

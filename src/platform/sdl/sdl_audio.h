// The live speaker: an SDL audio device whose callback plays the tone queue as the
// speaker's square wave. The device's clock is the speaker's clock.
#pragma once
#include <memory>
#include <string>
#include <variant>

#include "platform/speaker.h"

namespace platform::sdl {

// Why no audio device could be opened, as SDL tells it.
struct NoAudio {
  std::string reason;
};

// Opens the default audio output device (16-bit mono, 44100 Hz or the device's own
// rate). drain() lets the queue play out, waits until the device has played the silence
// after it, then pauses the device; the device is closed when the speaker is destroyed.
// Messages of the system's audio libraries during the opening are suppressed.
std::variant<std::unique_ptr<Speaker>, NoAudio> open_audio_speaker();

}  // namespace platform::sdl

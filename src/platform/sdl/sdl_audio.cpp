#include "platform/sdl/sdl_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/sdl/sdl_library.h"
#include "platform/stream_speaker.h"

namespace platform::sdl {

namespace {

// Keeps standard error on /dev/null while SDL looks for a device: the system's audio
// libraries print several lines about every card they do not find, and the user is
// owed one line at most, which the caller prints.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

class SdlSpeaker final : public Speaker {
 public:
  ~SdlSpeaker() override {
    if (device_ != 0) sdl().CloseAudioDevice(device_);
    if (subsystem_) sdl().QuitSubSystem(SDL_INIT_AUDIO);
  }

  // Opens the device; on failure returns SDL's reason.
  std::optional<std::string> open() {
    QuietStderr quiet;
    // The program handles its own signals.
    sdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl().InitSubSystem(SDL_INIT_AUDIO) != 0) return std::string(sdl().GetError());
    subsystem_ = true;
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;  // about 12 ms: short enough for the 1.7 ms tones to stay in time
    want.callback = &SdlSpeaker::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = sdl().OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0) return std::string(sdl().GetError());
    // Wait for the device's own buffering (a few callbacks) before it is paused, so the
    // end of the last tone is heard and the device stops on silence.
    const auto buffer = static_cast<std::uint64_t>(have.samples);
    const auto rate = static_cast<std::uint64_t>(have.freq);
    stream_ = std::make_unique<StreamSpeaker>(have.freq, 3 * buffer + rate / 20);
    // The device starts paused; it runs, giving silence, until the speaker is drained.
    run();
    return std::nullopt;
  }

  void queue_tone(const Tone& tone) override {
    run();
    stream_->queue_tone(tone);
  }
  void stop() override { stream_->stop(); }
  void set_wait_interrupt(std::function<bool()> interrupted) override {
    stream_->set_wait_interrupt(std::move(interrupted));
  }
  void wait_ticks(int ticks) override {
    run();
    stream_->wait_ticks(ticks);
  }
  Status drain() override {
    if (paused_) return std::nullopt;
    stream_->drain();
    sdl().PauseAudioDevice(device_, 1);
    paused_ = true;
    return std::nullopt;
  }

 private:
  // Called by SDL on its audio thread, which holds the device lock meanwhile; the
  // program calls SDL only while it does not hold the stream's lock, so neither waits
  // for the other in turn.
  static void callback(void* self, Uint8* bytes, int length) {
    auto* speaker = static_cast<SdlSpeaker*>(self);
    speaker->stream_->render(reinterpret_cast<std::int16_t*>(bytes),
                             static_cast<std::size_t>(length) / sizeof(std::int16_t));
  }

  void run() {
    if (!paused_) return;
    sdl().PauseAudioDevice(device_, 0);
    paused_ = false;
  }

  std::unique_ptr<StreamSpeaker> stream_;
  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
  bool paused_ = true;
};

}  // namespace

std::variant<std::unique_ptr<Speaker>, NoAudio> open_audio_speaker() {
  if (auto missing = load_library()) return NoAudio{*missing};
  auto speaker = std::make_unique<SdlSpeaker>();
  if (auto reason = speaker->open()) return NoAudio{*reason};
  return std::unique_ptr<Speaker>(std::move(speaker));
}

}  // namespace platform::sdl

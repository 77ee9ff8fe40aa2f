// The recording speaker: writes the speaker's sound track to a WAV file (16-bit PCM,
// mono, 44100 Hz). It plays on a virtual clock that moves only when the program would
// wait for the speaker, so it never slows a run. The file holds the tones back to back in
// the order played; the time the speaker stands idle (such as the rest of a beep's
// wait) is not part of the track, so the file lasts exactly as long as its tones.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/files.h"
#include "platform/speaker.h"
#include "platform/tone_queue.h"

namespace platform {

constexpr int wav_frame_rate = 44100;
// The largest number of 16-bit frames whose data size fits the 32-bit fields of the
// WAV header.
constexpr std::uint64_t wav_max_frames = (0xFFFFFFFFull - 36) / 2;

// The 44-byte header of a 16-bit PCM mono WAV at 44100 Hz holding `frames` frames:
// "RIFF", 36 + data size, "WAVE", "fmt " chunk of 16 bytes (format 1, 1 channel, 44100
// frames/s, 88200 bytes/s, 2 bytes per frame, 16 bits), "data", data size = 2 * frames.
// All numbers little-endian.
std::string wav_header(std::uint32_t frames);

class RecordingSpeaker final : public Speaker {
 public:
  // Writes to `path` through `files`, which must outlive the speaker. Nothing is written
  // before drain().
  RecordingSpeaker(FileSystem& files, std::string path);

  // When 32 tones are waiting, the virtual clock runs on to the end of the tone playing.
  void queue_tone(const Tone& tone) override;
  // The tone playing ends where the virtual clock stands; the waiting ones are dropped.
  void stop() override;
  // The virtual clock runs on by that many ticks.
  void wait_ticks(int ticks) override;
  // Plays the queue out on the virtual clock, then writes the whole track so far to the
  // file, atomically (under a temporary name, renamed into place when complete). Errors
  // name "write_wav" and the path.
  Status drain() override;

  // Frames recorded so far (the tones played on the virtual clock).
  std::uint64_t frames() const { return frames_; }

 private:
  struct Stretch {
    int divisor;
    std::uint64_t frames;
  };
  void run_clock(std::uint64_t frames);
  Status write_file() const;

  FileSystem& files_;
  std::string path_;
  ToneQueue queue_;
  std::vector<Stretch> track_;
  std::uint64_t frames_ = 0;
};

// A recording speaker for `path`, after checking that the file can be created there
// (a temporary file is made and removed again), so that a bad path fails at the start
// of a run rather than at its end. Errors name "write_wav" and the path.
std::variant<std::unique_ptr<Speaker>, Error> make_recording_speaker(FileSystem& files,
                                                                     const std::string& path);

}  // namespace platform

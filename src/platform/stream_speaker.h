// A speaker played by an audio stream: the program queues tones, and the stream's
// callback pulls the samples on its own thread. All timing follows the stream: a wait
// lasts until the callback has produced that many frames. It opens no device itself;
// the device backend calls render() from its callback. Once a break is requested
// (platform::break_signal) it plays nothing more (the next render() falls to silence,
// whatever the program is doing) and no wait of it lasts beyond that fall.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/speaker.h"
#include "platform/tone_queue.h"

namespace platform {

class StreamSpeaker final : public Speaker {
 public:
  // `tail_frames`: frames of silence that drain() waits for after the last tone, so that
  // what the device still buffers has been heard before it is stopped. `stall_limit`:
  // a wait that sees no frame rendered for this long gives up, and from then on the
  // speaker is silent: a lost or stuck device never hangs the program.
  StreamSpeaker(int frame_rate, std::uint64_t tail_frames,
                std::chrono::milliseconds stall_limit = std::chrono::seconds(2));

  // The audio thread: writes the next `frames` frames of the speaker's output. After
  // the last tone (or a stop) the output falls to 0 over 2 ms instead of jumping.
  void render(std::int16_t* out, std::size_t frames);

  void queue_tone(const Tone& tone) override;
  void stop() override;
  void wait_ticks(int ticks) override;
  // Waits until the last tone has played, the output has fallen to 0 and `tail_frames`
  // of silence followed. Never fails.
  Status drain() override;
  // Asked between two looks at the clock (at most 10 ms apart), without the lock held.
  void set_wait_interrupt(std::function<bool()> interrupted) override;

  int frame_rate() const { return rate_; }
  // Frames rendered since the start: the speaker's clock.
  std::uint64_t frames_rendered() const;
  // Times a caller began to wait for room in the full queue.
  int full_waits() const;
  // Callers waiting right now (for room, for ticks or for the drain).
  int waiting() const;
  // True once a wait gave up on a stream that stopped rendering.
  bool stalled() const;

 private:
  // Waits until `done` holds or the stream stalls, or (unless `draining`) a break is
  // requested; the lock is held on return.
  template <typename Done>
  void wait_until(std::unique_lock<std::mutex>& lock, Done done, bool draining = false);

  const int rate_;
  const std::uint64_t tail_frames_;
  const std::uint64_t ramp_frames_;
  const std::chrono::milliseconds stall_limit_;

  mutable std::mutex mutex_;
  std::condition_variable rendered_;
  ToneQueue queue_;
  SquareWave wave_;
  std::uint64_t frames_rendered_ = 0;
  std::int16_t ramp_level_ = 0;   // the level the fall to 0 starts from
  std::uint64_t ramp_left_ = 0;   // frames of the fall still to come
  std::uint64_t silent_frames_;   // frames of 0 since the fall ended
  int full_waits_ = 0;
  int waiting_ = 0;
  bool stalled_ = false;
  std::function<bool()> interrupted_;  // set and called on the program's thread only
};

}  // namespace platform

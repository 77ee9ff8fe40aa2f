/*
 * Records tones into a WAV file on a virtual clock, without waiting in real time. Queueing onto a
 * full queue, waiting for ticks and draining move the clock, and the frames played are kept as
 * stretches of divisor and length rather than as samples. Draining plays out the queue, then turns
 * the whole track into samples and writes them.
 */
#include "platform/wav_recorder.h"

#include <algorithm>

namespace platform {

namespace {

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void put_u16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string where_for(const std::string& path) { return "write_wav " + path; }

}  // namespace

std::string wav_header(std::uint32_t frames) {
  // Wraps from 2^31 frames on, so the caller must check the length first.
  const std::uint32_t data_bytes = frames * 2u;
  std::string h;
  h.reserve(44);
  h += "RIFF";
  // Counts what follows this field: the other 36 header bytes and the samples, so 100 frames give
  // 236.
  put_u32(h, 36u + data_bytes);
  h += "WAVE";
  h += "fmt ";
  put_u32(h, 16);                  // size of the fmt chunk
  put_u16(h, 1);                   // PCM
  put_u16(h, 1);                   // mono
  put_u32(h, wav_frame_rate);      // frames per second
  put_u32(h, wav_frame_rate * 2);  // bytes per second
  put_u16(h, 2);                   // bytes per frame
  put_u16(h, 16);                  // bits per sample
  h += "data";
  put_u32(h, data_bytes);
  return h;
}

RecordingSpeaker::RecordingSpeaker(FileSystem& files, std::string path)
    : files_(files), path_(std::move(path)), queue_(wav_frame_rate) {}

void RecordingSpeaker::run_clock(std::uint64_t frames) {
  queue_.play(frames, [&](int divisor, std::uint64_t n) {
    // Stretches of one divisor are merged; the square wave runs on across them anyway.
    if (!track_.empty() && track_.back().divisor == divisor) {
      track_.back().frames += n;
    } else {
      track_.push_back(Stretch{divisor, n});
    }
    frames_ += n;
  });
}

void RecordingSpeaker::queue_tone(const Tone& tone) {
  // Plays just the rest of the current tone, so the next one starts and frees its slot for the
  // push.
  if (queue_.full()) run_clock(queue_.frames_left());
  queue_.push(tone);
}

void RecordingSpeaker::stop() { queue_.clear(); }

void RecordingSpeaker::wait_ticks(int ticks) { run_clock(frames_for_ticks(ticks, wav_frame_rate)); }

Status RecordingSpeaker::drain() {
  // The track is kept afterwards, so a later drain writes the earlier tones again too.
  run_clock(queue_.frames_until_idle());
  return write_file();
}

Status RecordingSpeaker::write_file() const {
  const std::string where = where_for(path_);
  // Checked before opening, so a track that is too long never touches the output and the cast
  // below loses nothing.
  if (frames_ > wav_max_frames) {
    return Error{disk_full, where, "the sound track is longer than a WAV file can hold"};
  }
  auto opened = files_.open_for_output(path_, where);
  if (auto* err = std::get_if<Error>(&opened)) return *err;
  auto& file = *std::get<std::unique_ptr<OutputFile>>(opened);
  if (auto err = file.write(wav_header(static_cast<std::uint32_t>(frames_)))) return err;

  // The samples are made afresh from the track, in blocks, each written as one piece.
  constexpr std::size_t block_frames = 16384;
  // One wave serves all stretches, because its phase must carry across blocks and tones; a new one
  // per block would restart the period.
  SquareWave wave(wav_frame_rate);
  std::vector<std::int16_t> samples(block_frames);
  std::string bytes;
  bytes.reserve(block_frames * 2);
  for (const Stretch& stretch : track_) {
    std::uint64_t left = stretch.frames;
    while (left > 0) {
      // A stretch of 40000 frames goes out as 16384, 16384 and 7232.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block_frames));
      wave.render(stretch.divisor, samples.data(), n);
      bytes.clear();
      for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so the shift yields the plain high byte: -8192 becomes E000, written 00 E0.
        const auto v = static_cast<std::uint16_t>(samples[i]);
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8);
      }
      if (auto err = file.write(bytes)) return err;
      left -= n;
    }
  }
  return file.commit();
}

std::variant<std::unique_ptr<Speaker>, Error> make_recording_speaker(FileSystem& files,
                                                                     const std::string& path) {
  // Probing now reports an unusable path before any tone is queued, not at the drain.
  if (auto err = files.probe_output(path, where_for(path))) return *err;
  return std::make_unique<RecordingSpeaker>(files, path);
}

}  // namespace platform

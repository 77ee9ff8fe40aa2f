// The live speaker on SDL's disk audio driver, which "plays" into a file at the pace of
// a real device: what the device played is then read back and compared.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morse/morse.h"
#include "platform/files.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/tone_queue.h"
#include "platform/wav_recorder.h"

namespace platform::sdl {
namespace {

std::vector<std::int16_t> samples_after(const std::string& bytes, std::size_t skip_bytes) {
  std::vector<std::int16_t> out;
  for (std::size_t i = skip_bytes; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  }
  return out;
}

std::vector<std::int16_t> read_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return samples_after(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), 0);
}

TEST(SdlAudio, TheDevicePlaysTheQueueAsTheRecorderWritesItAndStopsOnSilence) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sdl_audio_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string played = (dir / "device.raw").string();
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);

  // The same tones on the recorder, for comparison.
  MemoryFileSystem files;
  RecordingSpeaker recorder(files, "r.wav");
  {
    auto opened = open_audio_speaker();
    if (auto* none = std::get_if<NoAudio>(&opened)) {
      GTEST_SKIP() << "SDL has no disk audio driver here: " << none->reason;
    }
    auto& speaker = *std::get<std::unique_ptr<Speaker>>(opened);
    morse::send_morse(speaker, "EI");
    morse::send_morse(recorder, "EI");
    // drain() returns only when the device has played it all: the device is then
    // paused and closed at once, and the file must still hold every tone.
    EXPECT_FALSE(speaker.drain());
  }
  ASSERT_FALSE(recorder.drain());
  // The device's file holds raw 16-bit frames; the WAV has a 44-byte header.
  const std::vector<std::int16_t> track = read_samples(played);
  const std::vector<std::int16_t> recorded = samples_after(files.files().at("r.wav"), 44);
  // The device ran silent before the first tone; the first sounding frame of each lines
  // the two up.
  const auto first_sound = [](const std::vector<std::int16_t>& v) {
    std::size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return i;
  };
  const std::size_t live_start = first_sound(track), rec_start = first_sound(recorded);
  ASSERT_LT(rec_start, recorded.size());
  const std::size_t sounding = recorded.size() - rec_start;
  ASSERT_GE(track.size(), live_start + sounding) << "the device stopped before the last tone";
  EXPECT_TRUE(std::equal(recorded.begin() + static_cast<long>(rec_start), recorded.end(),
                         track.begin() + static_cast<long>(live_start)));
  // After the last tone the output falls to 0 without a jump and stays there until the
  // device stops.
  for (std::size_t i = live_start + sounding; i < track.size(); ++i) {
    EXPECT_LE(std::abs(track[i] - track[i - 1]), SquareWave::amplitude / 80) << "frame " << i;
  }
  ASSERT_GT(track.size(), live_start + sounding + 100);
  EXPECT_EQ(track.back(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::sdl

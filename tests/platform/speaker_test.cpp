#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "morse/morse.h"
#include "platform/files.h"
#include "platform/number_text.h"
#include "platform/program_break.h"
#include "platform/speaker.h"
#include "platform/stream_speaker.h"
#include "platform/tone_queue.h"
#include "platform/wav_recorder.h"
#include "support/components.h"

namespace platform {
namespace {

// What a speaker was asked to do, in order.
struct Event {
  enum Kind { tone, stop, wait, drain } kind;
  Tone value{};
  int ticks = 0;
  friend bool operator==(const Event&, const Event&) = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  switch (e.kind) {
    case Event::tone: return os << "tone{" << e.value.divisor << ", " << e.value.units << "}";
    case Event::stop: return os << "stop";
    case Event::wait: return os << "wait " << e.ticks;
    case Event::drain: return os << "drain";
  }
  return os;
}

Event tone_event(int divisor, std::uint32_t units) { return Event{Event::tone, Tone{divisor, units}}; }

class CaptureSpeaker final : public Speaker {
 public:
  explicit CaptureSpeaker(std::vector<Event>& log, Status drain_result = std::nullopt)
      : log_(log), drain_result_(std::move(drain_result)) {}
  void queue_tone(const Tone& t) override { log_.push_back(Event{Event::tone, t}); }
  void stop() override { log_.push_back(Event{Event::stop}); }
  void wait_ticks(int ticks) override { log_.push_back(Event{Event::wait, {}, ticks}); }
  Status drain() override {
    log_.push_back(Event{Event::drain});
    return drain_result_;
  }

 private:
  std::vector<Event>& log_;
  Status drain_result_;
};

// ---- sound_tone and beep ----

// The whole sound of a run, as the run driver asks for it: per picture the beep and the
// count in Morse, then two sweeps.
std::vector<Event> run_sound() {
  std::vector<Event> log;
  CaptureSpeaker capture(log);
  for (int k = 1; k <= 24; ++k) {
    beep(capture);
    morse::send_morse(capture, number_to_text(k));
  }
  morse::sound_sweep(capture);
  morse::sound_sweep(capture);
  return log;
}

struct ToneRow {
  const char* name;
  int frequency;
  long double duration;
  // Exactly one of: an error with this reason, a stop, or this tone.
  const char* error;
  bool stops;
  Tone tone;
};

std::ostream& operator<<(std::ostream& os, const ToneRow& r) { return os << "row " << r.name; }

const char* const bad_duration = "duration out of range";
const char* const bad_frequency = "frequency below 37 Hz";

TEST(SoundTone, ChecksInOrderThenQueuesTheRoundedTone) {
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const long double inf = std::numeric_limits<long double>::infinity();
  const std::vector<ToneRow> rows = {
      // The duration is checked first, whatever the frequency.
      {"negative", 750, -0.01L, bad_duration, false, {}},
      {"smallest negative", 750, -LDBL_TRUE_MIN, bad_duration, false, {}},
      {"negative before a bad frequency", 10, -1, bad_duration, false, {}},
      {"just above the limit", 750, std::nextafterl(67108864.0L, inf), bad_duration, false, {}},
      {"above the limit before a bad frequency", 0, 1e9L, bad_duration, false, {}},
      {"infinite", 750, inf, bad_duration, false, {}},
      {"not a number", 750, nan, bad_duration, false, {}},
      {"exactly the limit", 750, 67108864.0L, nullptr, false, {1590, 2147483648u}},
      // Exactly 0 stops all sound, before the frequency is looked at.
      {"zero stops", 750, 0, nullptr, true, {}},
      {"zero stops whatever the frequency", -5, 0, nullptr, true, {}},
      {"negative zero stops", 750, -0.0L, nullptr, true, {}},
      // Then the frequency.
      {"frequency 36", 36, 1, bad_frequency, false, {}},
      {"frequency 0", 0, 1, bad_frequency, false, {}},
      {"negative frequency", -750, 1, bad_frequency, false, {}},
      {"frequency 37", 37, 1, nullptr, false, {32248, 32}},
      // The divisor is the integer quotient, raised to at least 36.
      {"tone pitch", 750, 1, nullptr, false, {1590, 32}},
      {"1000 Hz", 1000, 1, nullptr, false, {1193, 32}},
      {"rest pitch", 32767, 1, nullptr, false, {36, 32}},
      {"divisor raised to 36", 65535, 1, nullptr, false, {36, 32}},
      // Lengths: duration * 32 to nearest, ties to even, at least 1.
      {"dot 22/25", 750, 22.0L / 25, nullptr, false, {1590, 28}},
      {"dash 65/25", 750, 65.0L / 25, nullptr, false, {1590, 83}},
      {"word gap 153/25", 32767, 153.0L / 25, nullptr, false, {36, 196}},
      {"sweep step 0.04f", 37, static_cast<long double>(0.04f), nullptr, false, {32248, 1}},
      {"beep length", 800, 4.5L, nullptr, false, {1491, 144}},
      {"tie 0.5 unit to 0, raised to 1", 750, 0.015625L, nullptr, false, {1590, 1}},
      {"tie 1.5 units to 2", 750, 0.046875L, nullptr, false, {1590, 2}},
      {"tie 2.5 units to 2", 750, 0.078125L, nullptr, false, {1590, 2}},
      {"tie 3.5 units to 4", 750, 0.109375L, nullptr, false, {1590, 4}},
      {"just above a tie", 750, std::nextafterl(0.078125L, 1), nullptr, false, {1590, 3}},
      {"tiny positive", 750, 1e-30L, nullptr, false, {1590, 1}},
      {"smallest positive", 750, LDBL_TRUE_MIN, nullptr, false, {1590, 1}},
  };
  for (const auto& row : rows) {
    std::vector<Event> log;
    CaptureSpeaker speaker(log);
    const Status status = sound_tone(speaker, row.frequency, row.duration);
    if (row.error) {
      ASSERT_TRUE(status) << row;
      EXPECT_EQ(status->number, 5) << row;
      EXPECT_EQ(status->reason, row.error) << row;
      EXPECT_EQ(status->where, "sound_tone") << row;
      EXPECT_TRUE(log.empty()) << row;
    } else if (row.stops) {
      EXPECT_FALSE(status) << row;
      EXPECT_EQ(log, std::vector<Event>{Event{Event::stop}}) << row;
    } else {
      EXPECT_FALSE(status) << row;
      EXPECT_EQ(log, std::vector<Event>{tone_event(row.tone.divisor, row.tone.units)}) << row;
    }
  }
}

TEST(SoundTone, RaisesNoFloatingPointFlag) {
  // The run reads these flags as faults of its own arithmetic.
  const int watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
  for (long double d : {std::numeric_limits<long double>::quiet_NaN(), -1.0L, 1e30L, 0.0L, 0.88L,
                        67108864.0L}) {
    std::vector<Event> log;
    CaptureSpeaker speaker(log);
    std::feclearexcept(FE_ALL_EXCEPT);
    (void)sound_tone(speaker, 750, d);
    EXPECT_EQ(std::fetestexcept(watched), 0) << "duration " << d;
  }
}

TEST(Beep, QueuesDivisor1492For144UnitsThenWaitsEightTicks) {
  std::vector<Event> log;
  CaptureSpeaker speaker(log);
  beep(speaker);
  EXPECT_EQ(log, (std::vector<Event>{tone_event(1492, 144), Event{Event::wait, {}, 8}}));
}

TEST(TeeSpeaker, PlaysEveryRequestOnBothAndReturnsTheFirstDrainError) {
  std::vector<Event> a, b;
  auto tee = make_tee_speaker(std::make_unique<CaptureSpeaker>(a),
                              std::make_unique<CaptureSpeaker>(
                                  b, Error{disk_full, "write_wav x.wav", "No space left on device"}));
  beep(*tee);
  tee->stop();
  const Status status = tee->drain();
  const std::vector<Event> expected = {tone_event(1492, 144), Event{Event::wait, {}, 8},
                                       Event{Event::stop}, Event{Event::drain}};
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->number, disk_full);
}

TEST(SilentSpeaker, TakesEverythingAndNeverFails) {
  auto speaker = make_silent_speaker();
  for (int i = 0; i < 100; ++i) speaker->queue_tone(Tone{1590, 1000});  // never blocks
  speaker->wait_ticks(1000000);
  EXPECT_FALSE(speaker->drain());
}

// ---- frame counting, the queue, the square wave ----

// Exact frames of `units` at `rate`, as a real number: units * 65536 / 1193182 / 32 s.
long double exact_frames(std::uint64_t units, int rate) {
  return static_cast<long double>(units) * 65536.0L / 1193182.0L / 32.0L * rate;
}

TEST(FrameCounter, CarriesTheFractionSoRunsOfLengthsNeverDrift) {
  struct Row {
    int rate;
    std::uint32_t units;
    int count;
  };
  const Row rows[] = {{44100, 1, 100000}, {44100, 28, 5000}, {44100, 144, 1000}, {48000, 83, 3000},
                      {22050, 196, 1000}, {8000, 1, 20000}};
  for (const auto& row : rows) {
    FrameCounter counter(row.rate);
    std::uint64_t total = 0;
    for (int i = 0; i < row.count; ++i) {
      const std::uint64_t n = counter.frames_for(row.units);
      const long double one = exact_frames(row.units, row.rate);
      // Each length is the exact one rounded down or up...
      ASSERT_TRUE(n == static_cast<std::uint64_t>(std::floor(one)) ||
                  n == static_cast<std::uint64_t>(std::ceil(one)))
          << "rate " << row.rate << " units " << row.units << " tone " << i;
      total += n;
    }
    // ...and the run adds up to the exact total rounded down: no drift.
    const long double exact = exact_frames(static_cast<std::uint64_t>(row.units) * row.count, row.rate);
    EXPECT_EQ(total, static_cast<std::uint64_t>(std::floor(exact)))
        << "rate " << row.rate << " units " << row.units;
  }
}

TEST(FrameCounter, KnownLengthsAt44100) {
  FrameCounter counter(44100);
  EXPECT_EQ(counter.frames_for(144), 10899u);  // the beep: 10899.95 frames
  EXPECT_EQ(counter.frames_for(1), 75u + 1u);  // 75.69 + the carried 0.95
  // The longest tone, 2^31 units, 81.5 million frames, without overflow.
  FrameCounter big(44100);
  EXPECT_EQ(big.frames_for(2147483648u),
            static_cast<std::uint64_t>(std::floor(exact_frames(2147483648u, 44100))));
}

TEST(FramesForTicks, RoundsUp) {
  EXPECT_EQ(frames_for_ticks(8, 44100), 19378u);  // 19377.68
  EXPECT_EQ(frames_for_ticks(1, 44100), 2423u);   // 2422.21
  EXPECT_EQ(frames_for_ticks(0, 44100), 0u);
  EXPECT_EQ(frames_for_ticks(-3, 44100), 0u);
}

// Stretches (divisor, frames) that play() hands out.
struct Stretch {
  int divisor;
  std::uint64_t frames;
  friend bool operator==(const Stretch&, const Stretch&) = default;
};
std::ostream& operator<<(std::ostream& os, const Stretch& s) {
  return os << "(" << s.divisor << ", " << s.frames << ")";
}

std::vector<Stretch> play(ToneQueue& q, std::uint64_t frames) {
  std::vector<Stretch> out;
  q.play(frames, [&](int d, std::uint64_t n) { out.push_back({d, n}); });
  return out;
}

TEST(ToneQueue, HoldsThirtyTwoBesidesTheTonePlaying) {
  ToneQueue q(44100);
  EXPECT_TRUE(q.idle());
  q.push(Tone{100, 1});  // starts at once
  EXPECT_FALSE(q.idle());
  EXPECT_EQ(q.waiting(), 0u);
  for (int i = 0; i < 31; ++i) q.push(Tone{100 + i, 1});
  EXPECT_FALSE(q.full());
  q.push(Tone{200, 1});
  EXPECT_TRUE(q.full());
  EXPECT_EQ(q.waiting(), 32u);
  // Playing out the first tone makes room for one.
  EXPECT_EQ(q.play(q.frames_left(), [](int, std::uint64_t) {}), 75u);
  EXPECT_FALSE(q.full());
}

TEST(ToneQueue, PlaysTonesBackToBackInOrderAcrossCalls) {
  ToneQueue q(44100);
  q.push(Tone{1590, 28});   // 2119.43 frames: 2119
  q.push(Tone{36, 83});     // 6282.61 + 0.43: 6283
  q.push(Tone{1492, 144});  // 10899.95 + 0.04: 10899 (carry 0.99)
  EXPECT_EQ(q.frames_until_idle(), 2119u + 6283u + 10899u);
  // A call that ends inside a tone carries on with it in the next call, with no gap.
  EXPECT_EQ(play(q, 2000), (std::vector<Stretch>{{1590, 2000}}));
  EXPECT_EQ(play(q, 10000), (std::vector<Stretch>{{1590, 119}, {36, 6283}, {1492, 3598}}));
  EXPECT_EQ(play(q, 100000), (std::vector<Stretch>{{1492, 10899 - 3598}}));
  EXPECT_TRUE(q.idle());
  EXPECT_TRUE(play(q, 100).empty());
}

TEST(ToneQueue, ClearEndsThePlayingToneAndDropsTheWaiting) {
  ToneQueue q(44100);
  q.push(Tone{1590, 100});
  q.push(Tone{1590, 100});
  (void)play(q, 10);
  q.clear();
  EXPECT_TRUE(q.idle());
  EXPECT_EQ(q.waiting(), 0u);
  EXPECT_EQ(q.frames_until_idle(), 0u);
  // The first tone's length (7569.41 frames) was counted; the next carries its fraction.
  q.push(Tone{1193, 1});
  EXPECT_EQ(play(q, 1000), (std::vector<Stretch>{{1193, 76}}));
}

TEST(SquareWave, PlaysTheTimerFrequency) {
  struct Row {
    int divisor;
    int rate;
  };
  const Row rows[] = {{1590, 44100}, {1492, 44100}, {32248, 44100}, {2039, 48000}, {100, 44100}};
  for (const auto& row : rows) {
    SquareWave wave(row.rate);
    std::vector<std::int16_t> out(static_cast<std::size_t>(row.rate));  // one second
    wave.render(row.divisor, out.data(), out.size());
    int rises = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(out[i] == SquareWave::amplitude || out[i] == -SquareWave::amplitude)
          << "divisor " << row.divisor << " frame " << i;
      if (i > 0 && out[i] > out[i - 1]) ++rises;
    }
    EXPECT_EQ(out[0], SquareWave::amplitude) << "divisor " << row.divisor;
    // The first period starts at frame 0, each later one with a rise: 1193182 / divisor
    // periods in the second.
    const double hz = 1193182.0 / row.divisor;
    EXPECT_NEAR(rises + 1, hz, 1.0) << "divisor " << row.divisor;
  }
}

TEST(SquareWave, RestsAndPitchesTooHighToSampleAreSilent) {
  SquareWave wave(44100);
  EXPECT_FALSE(wave.audible(36));  // the rest, about 33 kHz
  EXPECT_FALSE(wave.audible(54));  // 22096 Hz: at or above half of 44100
  EXPECT_TRUE(wave.audible(55));   // 21694 Hz
  SquareWave fast(96000);
  EXPECT_FALSE(fast.audible(36));  // the rest is silent at every rate
  EXPECT_TRUE(fast.audible(37));
  std::vector<std::int16_t> out(500, 7);
  wave.render(36, out.data(), out.size());
  EXPECT_EQ(out, std::vector<std::int16_t>(500, 0));
}

TEST(SquareWave, PhaseRunsOnAcrossTones) {
  // Pieces rendered one after another equal one piece: a tone shorter than half a
  // period (a sweep step) still moves along the wave instead of restarting it.
  SquareWave whole(44100), pieces(44100);
  std::vector<std::int16_t> a(3000), b(3000);
  whole.render(32248, a.data(), a.size());
  for (std::size_t pos = 0; pos < b.size(); pos += 75) {
    pieces.render(32248, b.data() + pos, std::min<std::size_t>(75, b.size() - pos));
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(std::count(a.begin(), a.end(), -SquareWave::amplitude), 0);
}

// ---- the WAV recorder ----

std::string bytes_of(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(WavHeader, GoldenBytes) {
  const std::string expected_empty = bytes_of({
      'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',           // RIFF, 36 + 0
      'f', 'm', 't', ' ', 16, 0, 0, 0,                                // fmt chunk, 16 bytes
      1, 0, 1, 0,                                                     // PCM, mono
      0x44, 0xAC, 0, 0,                                               // 44100 frames/s
      0x88, 0x58, 0x01, 0,                                            // 88200 bytes/s
      2, 0, 16, 0,                                                    // 2 bytes/frame, 16 bits
      'd', 'a', 't', 'a', 0, 0, 0, 0,                                 // no data
  });
  EXPECT_EQ(wav_header(0), expected_empty);
  // 10899 frames: 21798 = 0x5526 data bytes, 21834 = 0x554A in all after RIFF's size.
  std::string expected = expected_empty;
  expected.replace(4, 4, bytes_of({0x4A, 0x55, 0, 0}));
  expected.replace(40, 4, bytes_of({0x26, 0x55, 0, 0}));
  EXPECT_EQ(wav_header(10899), expected);
  // The largest: 0x7FFFFFED frames, data 0xFFFFFFDA, RIFF size 0xFFFFFFFE.
  const std::string big = wav_header(static_cast<std::uint32_t>(wav_max_frames));
  EXPECT_EQ(big.substr(4, 4), bytes_of({0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(big.substr(40, 4), bytes_of({0xDA, 0xFF, 0xFF, 0xFF}));
}

// Reads the 16-bit samples after a 44-byte header.
std::vector<std::int16_t> samples_of(const std::string& wav) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[i]) |
                                            (static_cast<std::uint8_t>(wav[i + 1]) << 8)));
  }
  return out;
}

class Recording : public ::testing::Test {
 protected:
  MemoryFileSystem files;
  RecordingSpeaker speaker{files, "run.wav"};
  const std::string& file() { return files.files().at("run.wav"); }
};

TEST_F(Recording, WritesTheTonesBackToBackAsASquareWaveWithSilentRests) {
  speaker.queue_tone(Tone{36, 28});     // 2119 frames of silence
  speaker.queue_tone(Tone{1590, 28});   // 2119 (carry 0.86)
  speaker.queue_tone(Tone{36, 1});      // 76
  speaker.queue_tone(Tone{1492, 144});  // 10900
  EXPECT_TRUE(files.files().empty());   // nothing is written before the end
  ASSERT_FALSE(speaker.drain());
  const std::string& wav = file();
  const std::uint32_t frames = 2119 + 2119 + 76 + 10900;
  EXPECT_EQ(wav.substr(0, 44), wav_header(frames));
  ASSERT_EQ(wav.size(), 44 + 2 * frames);
  // The same wave, made by hand: rests are 0; the wave runs on across the rest between.
  const std::vector<std::int16_t> got = samples_of(wav);
  SquareWave wave(44100);
  std::vector<std::int16_t> want(frames, 0);
  wave.render(1590, want.data() + 2119, 2119);
  wave.render(1492, want.data() + 2119 + 2119 + 76, 10900);
  EXPECT_EQ(got, want);
}

TEST_F(Recording, SampleCountsCarryTheFractionOverManyTones) {
  std::uint64_t units = 0;
  int tones = 0;
  for (const Event& e : run_sound()) {
    if (e.kind == Event::tone) {
      speaker.queue_tone(e.value);
      units += e.value.units;
      ++tones;
    } else if (e.kind == Event::wait) {
      speaker.wait_ticks(e.ticks);
    }
  }
  ASSERT_FALSE(speaker.drain());
  const std::uint64_t frames = (file().size() - 44) / 2;
  EXPECT_EQ(frames, speaker.frames());
  const long double exact = exact_frames(units, 44100);
  EXPECT_EQ(frames, static_cast<std::uint64_t>(std::floor(exact)));
  EXPECT_LT(std::fabs(static_cast<long double>(frames) - exact), 1.0L);
  // Per picture the beep, then 1 request for the blank and 11 for each digit.
  EXPECT_EQ(tones, 24 + (9 * 12 + 15 * 23) + 2 * 250);
}

TEST_F(Recording, AFullQueueRunsTheVirtualClockToTheEndOfTheTonePlaying) {
  // The tone playing and 32 waiting: no time passes while they are queued.
  speaker.queue_tone(Tone{1590, 28});
  for (int i = 0; i < 32; ++i) speaker.queue_tone(Tone{1193, 10});
  EXPECT_EQ(speaker.frames(), 0u);
  // The 34th waits for the first to end, exactly, and for no more.
  speaker.queue_tone(Tone{1492, 10});
  EXPECT_EQ(speaker.frames(), 2119u);
  speaker.queue_tone(Tone{1492, 10});
  EXPECT_EQ(speaker.frames(), 2119u + 757u);  // 756.94 + 0.43 carried
}

TEST_F(Recording, WaitsRunTheVirtualClockAndIdleTimeIsNotRecorded) {
  beep(speaker);  // 10899 frames of tone, then 8 ticks of clock
  EXPECT_EQ(speaker.frames(), 10899u);
  speaker.queue_tone(Tone{1590, 1000});  // 75694 frames
  speaker.wait_ticks(1);
  EXPECT_EQ(speaker.frames(), 10899u + frames_for_ticks(1, 44100));
  ASSERT_FALSE(speaker.drain());
  EXPECT_EQ(file().size(), 44 + 2 * (10899u + 75695u));  // 75694.07 + the carried 0.95
}

TEST_F(Recording, StopCutsThePlayingToneAndDropsTheRest) {
  speaker.queue_tone(Tone{1590, 100});
  speaker.queue_tone(Tone{1590, 100});
  speaker.wait_ticks(1);  // 2423 frames into the first tone (of 7569.41)
  speaker.stop();
  speaker.queue_tone(Tone{1492, 1});  // 75.69 + 0.41 carried
  ASSERT_FALSE(speaker.drain());
  EXPECT_EQ(speaker.frames(), 2423u + 76u);
  EXPECT_EQ(file().size(), 44 + 2 * (2423u + 76u));
}

TEST_F(Recording, EachDrainWritesTheTrackSoFar) {
  ASSERT_FALSE(speaker.drain());
  EXPECT_EQ(file(), wav_header(0));  // an empty track is a valid, empty WAV
  speaker.queue_tone(Tone{1590, 1});
  ASSERT_FALSE(speaker.drain());
  EXPECT_EQ(file().size(), 44u + 2 * 75u);
}

TEST(RecordingErrors, AFailedWriteIsReportedAndLeavesNoFile) {
  MemoryFileSystem files(1000);  // disk full after 1000 bytes
  RecordingSpeaker speaker(files, "out/run.wav");
  speaker.queue_tone(Tone{1590, 144});
  const Status status = speaker.drain();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->number, disk_full);
  EXPECT_EQ(status->where, "write_wav out/run.wav");
  EXPECT_TRUE(files.files().empty());
  EXPECT_EQ(files.open_count(), 0);
}

TEST(RecordingErrors, ABadPathFailsAtTheStartAndLeavesNothing) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("speaker_test_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto disk = make_disk_file_system();
  struct Row {
    const char* name;
    std::string path;
    int number;
  };
  std::filesystem::create_directories(dir / "a_directory");
  const Row rows[] = {
      {"missing directory", (dir / "missing" / "run.wav").string(), path_not_found},
      {"a directory", (dir / "a_directory").string(), path_file_access_error},
      {"no name", dir.string() + "/", bad_file_name},
  };
  for (const auto& row : rows) {
    auto made = make_recording_speaker(*disk, row.path);
    ASSERT_TRUE(std::holds_alternative<Error>(made)) << row.name;
    const Error& e = std::get<Error>(made);
    EXPECT_EQ(e.where, "write_wav " + row.path) << row.name;
    EXPECT_EQ(e.number, row.number) << row.name;
  }
  // A good path: the check leaves no file behind, the drain writes it.
  const std::string good = (dir / "run.wav").string();
  auto made = make_recording_speaker(*disk, good);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Speaker>>(made));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // a_directory only
  auto& speaker = *std::get<std::unique_ptr<Speaker>>(made);
  speaker.queue_tone(Tone{1590, 28});
  ASSERT_FALSE(speaker.drain());
  EXPECT_EQ(std::filesystem::file_size(good), 44u + 2u * 2119u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
  std::filesystem::remove_all(dir);
}

// ---- the stream speaker, with the test as its audio thread ----

class Stream : public ::testing::Test {
 protected:
  static constexpr std::uint64_t tail = 100;
  StreamSpeaker speaker{44100, tail};
  std::vector<std::int16_t> render(std::size_t frames) {
    std::vector<std::int16_t> out(frames, 12345);
    speaker.render(out.data(), out.size());
    return out;
  }
  // Spins (without sleeping) until `done`; gives up after a generous 20 s, which only
  // a broken speaker ever reaches.
  template <typename Done>
  static bool eventually(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      if (done()) return true;
      std::this_thread::yield();
    }
    return false;
  }
};

TEST_F(Stream, AFullQueueBlocksTheCallerUntilTheAudioClockTakesATone) {
  speaker.queue_tone(Tone{1590, 28});  // playing: 2119 frames
  for (int i = 0; i < 32; ++i) speaker.queue_tone(Tone{1193, 10});
  EXPECT_EQ(speaker.full_waits(), 0);  // 33 tones never wait

  std::atomic<bool> returned{false};
  std::thread caller([&] {
    speaker.queue_tone(Tone{1492, 10});
    returned = true;
  });
  ASSERT_TRUE(eventually([&] { return speaker.full_waits() == 1; }));
  // One frame short of the first tone's end, the queue is still full: the caller
  // cannot have returned, whatever the thread timing.
  (void)render(2118);
  EXPECT_FALSE(returned);
  (void)render(1);
  caller.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(speaker.stalled());
}

TEST_F(Stream, WaitTicksLastsThatManyFramesOfTheAudioClock) {
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    speaker.wait_ticks(8);
    returned = true;
  });
  // The wait counts from when it starts; let it start before the clock moves.
  ASSERT_TRUE(eventually([&] { return speaker.waiting() == 1; }));
  std::uint64_t rendered = 0;
  while (!returned && rendered < 19378 + 10000) {
    (void)render(1);
    ++rendered;
    if (rendered < 19378) {
      EXPECT_FALSE(returned) << "after " << rendered << " frames";
    }
  }
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_GE(rendered, 19378u);
}

TEST_F(Stream, PlaysWhatTheRecorderWritesThenFallsToSilenceWithoutAJump) {
  MemoryFileSystem files;
  RecordingSpeaker recorder(files, "r.wav");
  std::vector<Event> log;
  CaptureSpeaker capture(log);
  morse::send_morse(capture, "EI?");
  for (const Event& e : log) {
    speaker.queue_tone(e.value);
    recorder.queue_tone(e.value);
  }
  ASSERT_FALSE(recorder.drain());
  const std::vector<std::int16_t> track = samples_of(files.files().at("r.wav"));
  const std::vector<std::int16_t> live = render(track.size() + 2000);
  ASSERT_EQ(std::vector<std::int16_t>(live.begin(), live.begin() + track.size()), track);
  // The last tone ends on a full level; the output then falls to 0 in small steps.
  ASSERT_NE(track.back(), 0);
  const int ramp = 44100 / 500 + 1;
  for (std::size_t i = track.size(); i < live.size(); ++i) {
    EXPECT_LE(std::abs(live[i] - live[i - 1]), SquareWave::amplitude / ramp + 1) << "frame " << i;
  }
  EXPECT_EQ(live[track.size() + ramp], 0);
  EXPECT_EQ(live.back(), 0);
}

TEST_F(Stream, StopSilencesAtOnceButStillWithoutAJump) {
  speaker.queue_tone(Tone{1590, 1000});
  (void)render(1000);
  speaker.stop();
  const std::vector<std::int16_t> after = render(200);
  EXPECT_LE(std::abs(after[0]), SquareWave::amplitude);
  for (std::size_t i = 1; i < after.size(); ++i) {
    EXPECT_LE(std::abs(after[i] - after[i - 1]), SquareWave::amplitude / 89 + 1) << "frame " << i;
  }
  EXPECT_EQ(after.back(), 0);
}

TEST_F(Stream, DrainWaitsForTheLastToneTheFallAndTheTail) {
  EXPECT_FALSE(speaker.drain());  // nothing queued: returns at once
  speaker.queue_tone(Tone{1590, 28});
  std::atomic<bool> returned{false};
  std::thread drainer([&] {
    EXPECT_FALSE(speaker.drain());
    returned = true;
  });
  ASSERT_TRUE(eventually([&] { return speaker.waiting() == 1; }));
  const std::uint64_t needed = 2119 + 89 + tail;
  std::uint64_t rendered = 0;
  while (!returned && rendered < needed + 10000) {
    (void)render(1);
    ++rendered;
    if (rendered < needed) {
      EXPECT_FALSE(returned) << "after " << rendered << " frames";
    }
  }
  drainer.join();
  EXPECT_GE(rendered, needed);
}

// An interrupt (ESC during a run) ends a wait for ticks or for room at once, with no frame
// rendered; the tone that waited for room is dropped; the drain still plays everything.
TEST_F(Stream, AnInterruptEndsTheWaitsButNotTheDrain) {
  std::atomic<bool> interrupt{false};
  std::atomic<int> asked{0};
  speaker.set_wait_interrupt([&] {
    ++asked;
    return interrupt.load();
  });
  speaker.queue_tone(Tone{1590, 28});  // playing: 2119 frames
  for (int i = 0; i < 32; ++i) speaker.queue_tone(Tone{1193, 10});
  std::atomic<int> returned{0};
  std::thread caller([&] {
    speaker.wait_ticks(8);
    ++returned;
    speaker.queue_tone(Tone{1492, 10});  // the queue is full
    ++returned;
  });
  ASSERT_TRUE(eventually([&] { return speaker.waiting() == 1 && asked > 0; }));
  EXPECT_EQ(returned, 0);
  interrupt = true;
  caller.join();
  EXPECT_EQ(returned, 2);
  EXPECT_EQ(speaker.frames_rendered(), 0u);
  EXPECT_EQ(speaker.full_waits(), 1);
  // The drain waits for the 33 tones queued (not the dropped one), the fall and the tail.
  std::atomic<bool> drained{false};
  std::thread drainer([&] {
    EXPECT_FALSE(speaker.drain());
    drained = true;
  });
  ASSERT_TRUE(eventually([&] { return speaker.waiting() == 1; }));
  std::vector<std::int16_t> played;
  while (!drained && played.size() < 100000) {
    const auto frames = render(64);
    played.insert(played.end(), frames.begin(), frames.end());
    std::this_thread::yield();
  }
  drainer.join();
  EXPECT_TRUE(drained);
  // 2119 frames, then 32 tones of 10 units (756 or 757 frames each, with the carry), then
  // the fall to 0 over 89 frames: the dropped tone would have added 757 more.
  std::size_t last_sound = 0;
  for (std::size_t i = 0; i < played.size(); ++i) {
    if (played[i] != 0) last_sound = i;
  }
  EXPECT_GE(last_sound, 2119u + 32u * 756u);
  EXPECT_LT(last_sound, 2119u + 32u * 757u + 89u);
  speaker.set_wait_interrupt(nullptr);
}

TEST_F(Stream, ABreakSilencesItAtOnceAndEndsEveryWait) {
  // Minutes of sound queued, and the program waiting in the drain.
  speaker.queue_tone(Tone{1590, 100000});
  for (int i = 0; i < 32; ++i) speaker.queue_tone(Tone{1193, 100000});
  std::atomic<bool> returned{false};
  std::thread drainer([&] {
    EXPECT_FALSE(speaker.drain());
    returned = true;
  });
  ASSERT_TRUE(eventually([&] { return speaker.waiting() == 1; }));
  (void)render(1000);
  EXPECT_FALSE(returned);
  platform::request_break(SIGINT);
  // The drain ends after the fall to 0 and the tail, not after the queued tones.
  std::uint64_t rendered = 0;
  std::vector<std::int16_t> after;
  while (!returned && rendered < 20000) {
    const auto frames = render(1);
    after.push_back(frames[0]);
    ++rendered;
    std::this_thread::yield();
  }
  drainer.join();
  EXPECT_TRUE(returned);
  EXPECT_LT(rendered, 20000u);
  EXPECT_EQ(after.back(), 0);
  // Nothing more is played, and no wait waits.
  speaker.queue_tone(Tone{1590, 28});
  const auto silence = render(500);
  EXPECT_EQ(silence, std::vector<std::int16_t>(500, 0));
  speaker.wait_ticks(8);  // no frame is rendered meanwhile: it returns at once
  EXPECT_FALSE(speaker.stalled());
  platform::clear_break();
}

TEST_F(Stream, ABreakSilencesTheAudioThreadEvenWhileTheProgramIsBusyElsewhere) {
  speaker.queue_tone(Tone{1590, 100000});
  speaker.queue_tone(Tone{1193, 100000});
  const auto before = render(500);
  EXPECT_NE(before, std::vector<std::int16_t>(500, 0));
  platform::request_break(SIGTERM);
  // No call from the program: the audio thread alone falls to 0 within the 2 ms ramp.
  const auto after = render(1000);
  const int ramp = 44100 / 500 + 1;
  EXPECT_EQ(std::vector<std::int16_t>(after.begin() + ramp, after.end()),
            std::vector<std::int16_t>(1000 - ramp, 0));
  for (std::size_t i = 1; i < after.size(); ++i) {
    EXPECT_LE(std::abs(after[i] - after[i - 1]), SquareWave::amplitude / ramp + 1) << "frame " << i;
  }
  platform::clear_break();
}

TEST(StreamStall, ALostDeviceNeverHangsTheProgram) {
  // No frame is ever rendered: every wait gives up after the stall limit.
  StreamSpeaker speaker(44100, 100, std::chrono::milliseconds(30));
  for (int i = 0; i < 33; ++i) speaker.queue_tone(Tone{1590, 1000});
  speaker.queue_tone(Tone{1590, 1000});  // would wait for ever
  EXPECT_TRUE(speaker.stalled());
  speaker.wait_ticks(1000);
  for (int i = 0; i < 100; ++i) speaker.queue_tone(Tone{1590, 1000});
  EXPECT_FALSE(speaker.drain());
}

// ---- the whole program ----

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(RecordedRun, TheWavOfARunHoldsEveryToneAndSoxReadsIt) {
  QUADFLOW_SKIP_WITHOUT("sox");
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("speaker_run_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string command = "cd '" + dir.string() + "' && '" QUADFLOW_BINARY
                              "' --silent --headless --wav run.wav --out pictures S </dev/null >stdout.txt "
                              "2>stderr.txt; echo $?";
  ASSERT_EQ(run_command(command), "0\n");
  const std::filesystem::path wav = dir / "run.wav";
  ASSERT_TRUE(std::filesystem::exists(wav));
  EXPECT_FALSE(std::filesystem::exists(dir / "pictures" / "run.wav"));  // not under --out

  std::uint64_t units = 0;
  int tones = 0;
  for (const Event& e : run_sound()) {
    if (e.kind == Event::tone) {
      units += e.value.units;
      ++tones;
    }
  }
  const long double exact = exact_frames(units, 44100);

  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 44u);
  const std::uint64_t frames = (bytes.size() - 44) / 2;
  EXPECT_EQ(bytes.substr(0, 44), wav_header(static_cast<std::uint32_t>(frames)));
  EXPECT_LE(std::fabs(static_cast<long double>(frames) - exact), static_cast<long double>(tones));
  EXPECT_LT(std::fabs(static_cast<long double>(frames) - exact), 1.0L);

  // sox reads it as the same number of 16-bit mono samples at 44100 Hz.
  const std::string info = run_command("sox --i '" + wav.string() + "' 2>&1");
  EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
  EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
  EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
  EXPECT_NE(info.find("= " + std::to_string(frames) + " samples"), std::string::npos) << info;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform

// Small helpers shared by the tests: a speaker that records what it is asked, reading the
// text grid back from a screen, a temporary directory that cleans up after itself, and
// SHA-256.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/font.h"
#include "platform/screen.h"
#include "platform/speaker.h"

namespace test_support {

// Records every request. `snapshot`, when set, is called at each beep so a test can see
// what had been shown by then.
class RecordingSpeaker final : public platform::Speaker {
 public:
  struct Event {
    enum Kind { queued, stopped, waited, drained } kind;
    platform::Tone tone{};
    int ticks = 0;
  };

  explicit RecordingSpeaker(std::vector<Event>* events = nullptr,
                            std::function<void()> on_beep_wait = nullptr)
      : events_(events), on_beep_wait_(std::move(on_beep_wait)) {}

  void queue_tone(const platform::Tone& t) override { log({Event::queued, t, 0}); }
  void stop() override { log({Event::stopped}); }
  void wait_ticks(int ticks) override {
    log({Event::waited, {}, ticks});
    if (on_beep_wait_ && ticks == 8) on_beep_wait_();
  }
  platform::Status drain() override {
    log({Event::drained});
    return std::nullopt;
  }

 private:
  void log(const Event& e) {
    if (events_) events_->push_back(e);
  }
  std::vector<Event>* events_;
  std::function<void()> on_beep_wait_;
};

// Number of beeps (the 800 Hz tone of 144 units followed by a wait of 8 ticks).
inline int count_beeps(const std::vector<RecordingSpeaker::Event>& events) {
  int beeps = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const auto& e = events[i];
    if (e.kind == RecordingSpeaker::Event::queued && e.tone.divisor == 1492 && e.tone.units == 144 &&
        events[i + 1].kind == RecordingSpeaker::Event::waited && events[i + 1].ticks == 8)
      ++beeps;
  }
  return beeps;
}

// The character drawn in a text cell (row and column from 1), matched against the glyphs
// of codes 32..126 in the text colour on background; '\x01' when the cell matches none.
inline char cell_text(const platform::Screen& s, int row, int column) {
  const int x0 = (column - 1) * platform::Screen::cell_size;
  const int y0 = (row - 1) * platform::Screen::cell_size;
  for (int code = 32; code <= 126; ++code) {
    const platform::Glyph& g = platform::glyph(static_cast<unsigned char>(code));
    bool same = true;
    for (int r = 0; r < 8 && same; ++r)
      for (int c = 0; c < 8 && same; ++c) {
        const int want = (g[r] & (0x80 >> c)) ? platform::Screen::text_colour : 0;
        same = s.at(x0 + c, y0 + r) == want;
      }
    if (same) return static_cast<char>(code);
  }
  return '\x01';
}

// A whole text row, trailing blanks removed.
inline std::string row_text(const platform::Screen& s, int row) {
  std::string text;
  for (int c = 1; c <= s.text_columns(); ++c) text += cell_text(s, row, c);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// True when every pixel is background.
inline bool all_background(const platform::Screen& s) {
  for (auto p : s.pixels())
    if (p != 0) return false;
  return true;
}

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quadflow-test-XXXXXX";
    if (!::mkdtemp(templ.data())) std::abort();
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Names of the entries in a directory, sorted.
  static std::vector<std::string> list(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// SHA-256 of a byte string, as lower-case hex: the pictures are compared with their
// recorded digests (tests/data/picture_digests.txt).
inline std::string sha256(std::string_view data) {
  static constexpr std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

  std::string msg(data);
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  msg.push_back(static_cast<char>(0x80));
  while (msg.size() % 64 != 56) msg.push_back('\0');
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));

  for (std::size_t block = 0; block < msg.size(); block += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int j = 0; j < 4; ++j) {
        w[i] = (w[i] << 8) | static_cast<unsigned char>(msg[block + 4 * i + j]);
      }
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const std::uint32_t ch = (e & f) ^ (~e & g);
      const std::uint32_t t1 = hh + s1 + ch + k[i] + w[i];
      const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + maj;
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d;
    h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint32_t v : h) {
    for (int i = 28; i >= 0; i -= 4) out.push_back(digits[(v >> i) & 15]);
  }
  return out;
}

}  // namespace test_support

// Small helpers shared by the tests: a speaker that records what it is asked, reading the
// text grid back from a screen, and a temporary directory that cleans up after itself.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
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

}  // namespace test_support

#include "morse/morse.h"

#include <array>
#include <cassert>
#include <cmath>

#include "flow/extended.h"

namespace morse {

namespace {

constexpr int speed_divisor = 25;
// Durations are numerators over the speed divisor, as real divisions, in clock ticks.
const long double dot_length = 22.0L / speed_divisor;
const long double dash_length = 65.0L / speed_divisor;
const long double word_gap = 153.0L / speed_divisor;

struct PatternRow {
  unsigned char code;
  const char* pattern;
};
constexpr PatternRow patterns[] = {
    {',', "__..__"}, {'.', "._._._"}, {'/', "_.._."}, {'0', "_____"}, {'1', ".____"},
    {'2', "..___"},  {'3', "...__"},  {'4', "...._"}, {'5', "....."}, {'6', "_...."},
    {'7', "__..."},  {'8', "___.."},  {'9', "____."}, {'?', "..__.."}, {'A', "._"},
    {'B', "_..."},   {'C', "_._."},   {'D', "_.."},   {'E', "."},     {'F', ".._."},
    {'G', "__."},    {'H', "...."},   {'I', ".."},    {'J', ".___"},  {'K', "_._"},
    {'L', "._.."},   {'M', "__"},     {'N', "_."},    {'O', "___"},   {'P', ".__."},
    {'Q', "__._"},   {'R', "._."},    {'S', "..."},   {'T', "_"},     {'U', ".._"},
    {'V', "..._"},   {'W', ".__"},    {'X', "_.._"},  {'Y', "_.__"},  {'Z', "__.."},
};

const std::array<const char*, 256>& morse_table() {
  static const std::array<const char*, 256> table = [] {
    std::array<const char*, 256> t{};
    t.fill("");
    for (const auto& row : patterns) t[row.code] = row.pattern;
    return t;
  }();
  return table;
}

void request(platform::Speaker& speaker, int frequency, long double duration) {
  [[maybe_unused]] const auto status = platform::sound_tone(speaker, frequency, duration);
  assert(!status);  // every duration and pitch here is within what sound_tone accepts
}

}  // namespace

const char* morse_pattern(unsigned char code) { return morse_table()[code]; }

unsigned char fold_case(unsigned char code) {
  if (code >= 'a' && code <= 'z') return static_cast<unsigned char>(code - 'a' + 'A');
  switch (code) {
    case 132: return 142;
    case 148: return 153;
    case 129: return 154;
    case 130: return 144;
    case 164: return 165;
    case 134: return 143;
    case 135: return 128;
    default: return code;
  }
}

void send_morse(platform::Speaker& speaker, const std::string& text) {
  for (unsigned char c : text) {
    const std::string_view pattern = morse_pattern(fold_case(c));
    if (pattern.empty()) {
      request(speaker, platform::rest_frequency, word_gap);
      continue;
    }
    request(speaker, platform::rest_frequency, dash_length);
    for (char element : pattern) {
      request(speaker, platform::rest_frequency, dot_length);
      request(speaker, tone_pitch, element == '.' ? dot_length : dash_length);
    }
  }
}

void sound_sweep(platform::Speaker& speaker) {
  constexpr int pitch_factor = 37;
  const long double step_duration = flow::single(0.04f);
  for (int i = 1; i <= 250; ++i) {
    const long double pitch = pitch_factor * std::sqrt(static_cast<long double>(i));
    request(speaker, static_cast<int>(std::nearbyintl(pitch)), step_duration);
  }
}

}  // namespace morse

/*
 * Turns text into Morse code, and a fixed rising sweep into tones, as a series of requests that
 * each carry a frequency and a duration. The generating functions know only the ToneRequest
 * callback, so the same sequence can go to a speaker or to any other receiver. The overloads
 * taking a Speaker wrap it in such a callback through to_speaker. Requests are made strictly in
 * playing order, silences included.
 */
#include "morse/morse.h"

#include <array>
#include <cassert>
#include <cmath>

#include "base/extended.h"

namespace morse {

namespace {

constexpr int speed_divisor = 25;
// Durations are numerators over the speed divisor, as real divisions, in clock ticks.
const long double dot_length = 22.0L / speed_divisor;
// 65 / 25 = 2.6 ticks, against 22 / 25 = 0.88 for a dot. The dash length also serves as the
// silence before each character.
const long double dash_length = 65.0L / speed_divisor;
const long double word_gap = 153.0L / speed_divisor;

struct PatternRow {
  unsigned char code;
  const char* pattern;
};
// Letters appear in upper case only, so a code has to pass through fold_case before it is looked
// up.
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

using MorseTable = std::array<const char*, 256>;

// The table of send_morse: every entry empty but the 40 patterns.
MorseTable make_morse_table() {
  MorseTable table;
  // The fill is needed because the array starts uninitialised, and send_morse makes a string_view
  // of whichever entry it picks.
  table.fill("");
  for (const auto& row : patterns) table[row.code] = row.pattern;
  return table;
}

// Hands a request to sound_tone. Every request made here has a pitch of 37 to 32767 Hz
// and a duration of 0.04 to 6.12 ticks, which sound_tone always accepts.
ToneRequest to_speaker(platform::Speaker& speaker) {
  // The speaker is captured by reference and must outlive the returned request.
  return [&speaker](int frequency, long double duration) {
    [[maybe_unused]] const auto status = platform::sound_tone(speaker, frequency, duration);
    assert(!status);
  };
}

}  // namespace

const char* morse_pattern(unsigned char code) {
  for (const auto& row : patterns) {
    if (row.code == code) return row.pattern;
  }
  return "";
}

// The codes from 128 up that are mapped here have no pattern even after folding, so send_morse
// still gives them a word gap.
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

void send_morse(const std::string& text, const ToneRequest& request) {
  // Built afresh on every call and released on return: nothing survives between calls.
  const MorseTable table = make_morse_table();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view pattern = table[fold_case(static_cast<unsigned char>(text[i]))];
    // Any character without a pattern counts as a gap, not just a space, and two in a row give two
    // gaps.
    if (pattern.empty()) {
      request(platform::rest_frequency, word_gap);
      continue;
    }
    // Silence comes before the character and before each element, never after. "A" thus gives rest
    // 2.6, rest 0.88, tone 0.88, rest 0.88, tone 2.6.
    request(platform::rest_frequency, dash_length);
    for (char element : pattern) {
      request(platform::rest_frequency, dot_length);
      request(tone_pitch, element == '.' ? dot_length : dash_length);
    }
  }
}

void send_morse(platform::Speaker& speaker, const std::string& text) {
  send_morse(text, to_speaker(speaker));
}

void sound_sweep(const ToneRequest& request) {
  constexpr int pitch_factor = 37;
  const long double step_duration = base::single(0.04f);
  for (int i = 1; i <= 250; ++i) {
    // The square root makes the pitch climb fast at first and slowly later: 37 Hz at i = 1, 52 at
    // i = 2, 585 at i = 250. The 250 steps of about 0.04 ticks last some 10 ticks together.
    const long double pitch = pitch_factor * std::sqrt(static_cast<long double>(i));
    request(static_cast<int>(std::nearbyintl(pitch)), step_duration);
  }
}

void sound_sweep(platform::Speaker& speaker) { sound_sweep(to_speaker(speaker)); }

}  // namespace morse

// Audible signals: a text in International Morse code, and the rising end-of-run sweep.
// Both only hand tone requests to sound_tone and return once the last one is queued;
// they never drive the speaker themselves.
#pragma once
#include <functional>
#include <string>

#include "platform/speaker.h"

namespace morse {

// Pitch of every dot and dash, in Hz.
constexpr int tone_pitch = 750;

// Where the requests go: a frequency in Hz and a duration in clock ticks, as sound_tone
// takes them.
using ToneRequest = std::function<void(int frequency, long double duration)>;

// The Morse pattern of a character ("." dot, "_" dash), or "" when it has none. Only
// A..Z, 0..9 and , . / ? have one; lower-case letters are folded by send_morse first.
const char* morse_pattern(unsigned char code);

// Upper-case folding of send_morse: a..z, and the accented letters 132 148 129 130 164
// 134 135 of code page 437 to their capitals 142 153 154 144 165 143 128.
unsigned char fold_case(unsigned char code);

// For every character: a character without a pattern is a rest of 153/25 = 6.12 ticks;
// one with a pattern is a rest of 65/25 = 2.6 ticks, then for each element a rest of
// 22/25 = 0.88 tick and a tone of 0.88 ("." dot) or 2.6 ticks (any other element).
// The lengths are real divisions. A rest is a request at 32767 Hz.
void send_morse(const std::string& text, const ToneRequest& request);
void send_morse(platform::Speaker& speaker, const std::string& text);

// 250 tones of 0.04 tick (the single-precision 0.04) rising from 37 Hz to 585 Hz: step
// i has the pitch 37 * sqrt(i) in extended precision, rounded to nearest.
void sound_sweep(const ToneRequest& request);
void sound_sweep(platform::Speaker& speaker);

}  // namespace morse

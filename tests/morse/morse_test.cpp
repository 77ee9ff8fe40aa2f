/*
 * Records what the Morse sender asks for instead of sounding it: a callback appends each frequency
 * and duration to a vector, which is compared with a written list or with one rebuilt from a
 * pattern string. Request lists compare exactly, because both sides use long double lengths. The
 * full-range tests walk all 256 character codes against separate maps for patterns and for case
 * folding. One test passes a recording speaker instead of the callback, which brings in the
 * conversion to divisors and 1/32-tick units.
 */
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morse/morse.h"
#include "platform/speaker.h"

namespace morse {
namespace {

// One call of the sound callback. The defaulted equality compares durations without tolerance, so
// an expected length must come from the same long double division as the one sent.
struct Request {
  int frequency;
  long double duration;
  friend bool operator==(const Request&, const Request&) = default;
};

// The duration is narrowed to double and printed with few digits, so two unequal requests can look
// the same in a failure message.
std::ostream& operator<<(std::ostream& os, const Request& r) {
  return os << "(" << r.frequency << " Hz, " << static_cast<double>(r.duration) << ")";
}

// The lengths as the description gives them: numerators over 25, as real divisions.
const long double dot = 22.0L / 25;
const long double dash = 65.0L / 25;
const long double gap = 153.0L / 25;
// A rest is a request like any other, told apart by this frequency.
constexpr int rest = 32767;

// The dash rest opens a character, the dot rest precedes each element, and the gap rest is the
// whole output for a character without a pattern.
const Request rest_dot{rest, dot}, rest_dash{rest, dash}, rest_gap{rest, gap};
const Request tone_dot{750, dot}, tone_dash{750, dash};

std::vector<Request> morse_of(const std::string& text) {
  std::vector<Request> out;
  send_morse(text, [&](int f, long double d) { out.push_back({f, d}); });
  return out;
}

// The requests a pattern makes, built from the pattern.
std::vector<Request> requests_for(const std::string& pattern) {
  // Rests come before tones, so nothing follows the last element. "._" gives rest_dash, rest_dot,
  // tone_dot, rest_dot, tone_dash: one request plus two per element.
  std::vector<Request> out{rest_dash};
  for (char e : pattern) {
    out.push_back(rest_dot);
    out.push_back(e == '.' ? tone_dot : tone_dash);
  }
  return out;
}

TEST(Morse, LengthsAreRealDivisions) {
  // Not integer divisions (0, 2, 6), and not single-precision values.
  EXPECT_GT(dot, 0.87L);
  EXPECT_LT(dot, 0.89L);
  // The single-precision value keeps its rounding error when widened, so a dot length that had
  // passed through a float would be equal to it and fail here.
  EXPECT_NE(dot, static_cast<long double>(0.88f));
  // The checks above look only at this test's own constant; this one ties it to what the sender
  // really passes.
  EXPECT_EQ(morse_of("E"), (std::vector<Request>{rest_dash, rest_dot, tone_dot}));
}

// The name identifies the row in a failure message, since the text may be empty or hold bytes that
// do not print.
struct TextRow {
  const char* name;
  std::string text;
  std::vector<Request> requests;
};

std::ostream& operator<<(std::ostream& os, const TextRow& r) { return os << "row " << r.name; }

TEST(Morse, TheExamplesMakeTheseRequests) {
  // The NUL row needs the counted constructor, because a string built from the literal "\0" would
  // be empty. A character without a pattern gives a single gap, with no dash rest before it.
  const std::vector<TextRow> rows = {
      {"empty text", "", {}},
      {"blank and 7 (the seventh picture)",
       " 7",
       {rest_gap, rest_dash, rest_dot, tone_dash, rest_dot, tone_dash, rest_dot, tone_dot, rest_dot,
        tone_dot, rest_dot, tone_dot}},
      {"E", "E", {rest_dash, rest_dot, tone_dot}},
      {"e sounds like E", "e", {rest_dash, rest_dot, tone_dot}},
      {"question mark ..__..",
       "?",
       {rest_dash, rest_dot, tone_dot, rest_dot, tone_dot, rest_dot, tone_dash, rest_dot, tone_dash,
        rest_dot, tone_dot, rest_dot, tone_dot}},
      {"two blanks, two rests", "  ", {rest_gap, rest_gap}},
      {"blank", " ", {rest_gap}},
      {"hyphen", "-", {rest_gap}},
      {"control character", "\x01", {rest_gap}},
      {"NUL", std::string(1, '\0'), {rest_gap}},
      {"lower-case a umlaut (132)", "\x84", {rest_gap}},
      {"upper-case A umlaut (142)", "\x8E", {rest_gap}},
      {"c cedilla (135)", "\x87", {rest_gap}},
      {"code 255", "\xFF", {rest_gap}},
      {"colon (58, between 9 and ?)", ":", {rest_gap}},
      {"at sign (64, before A)", "@", {rest_gap}},
      {"bracket (91, after Z)", "[", {rest_gap}},
      {"nothing after the last element", "T ", {rest_dash, rest_dot, tone_dash, rest_gap}},
  };
  for (const auto& row : rows) EXPECT_EQ(morse_of(row.text), row.requests) << row;
}

TEST(Morse, BlankSevenLastsTwentyPointNineSixTicks) {
  const auto requests = morse_of(" 7");
  ASSERT_EQ(requests.size(), 12u);
  long double total = 0;
  for (const auto& r : requests) total += r.duration;
  // The hundredths have no exact binary form, so the sum is compared with a tolerance.
  EXPECT_NEAR(static_cast<double>(total), 20.96, 1e-12);
}

TEST(Morse, TheFortyPatterns) {
  // Only capitals are listed: the pattern lookup itself does not fold, so code 97 ('a') must give
  // an empty pattern here although the text "a" sounds like "A".
  const std::map<int, std::string> table = {
      {',', "__..__"}, {'.', "._._._"}, {'/', "_.._."}, {'0', "_____"}, {'1', ".____"},
      {'2', "..___"},  {'3', "...__"},  {'4', "...._"}, {'5', "....."}, {'6', "_...."},
      {'7', "__..."},  {'8', "___.."},  {'9', "____."}, {'?', "..__.."}, {'A', "._"},
      {'B', "_..."},   {'C', "_._."},   {'D', "_.."},   {'E', "."},     {'F', ".._."},
      {'G', "__."},    {'H', "...."},   {'I', ".."},    {'J', ".___"},  {'K', "_._"},
      {'L', "._.."},   {'M', "__"},     {'N', "_."},    {'O', "___"},   {'P', ".__."},
      {'Q', "__._"},   {'R', "._."},    {'S', "..."},   {'T', "_"},     {'U', ".._"},
      {'V', "..._"},   {'W', ".__"},    {'X', "_.._"},  {'Y', "_.__"},  {'Z', "__.."},
  };
  for (int code = 0; code < 256; ++code) {
    const auto it = table.find(code);
    const std::string expected = it == table.end() ? "" : it->second;
    EXPECT_EQ(morse_pattern(static_cast<unsigned char>(code)), expected) << "code " << code;
    // Each character sounds its pattern after folding: "." a dot, "_" a dash.
    const std::string text(1, static_cast<char>(code));
    const std::string folded_pattern = morse_pattern(fold_case(static_cast<unsigned char>(code)));
    // An empty pattern must not go through requests_for, which would give a lone dash rest where
    // the sender gives a gap.
    const auto want = folded_pattern.empty() ? std::vector<Request>{rest_gap} : requests_for(folded_pattern);
    EXPECT_EQ(morse_of(text), want) << "code " << code;
  }
}

TEST(Morse, FoldsLettersAndTheCodePage437Letters) {
  std::map<int, int> expected;
  for (int c = 'a'; c <= 'z'; ++c) expected[c] = c - 'a' + 'A';
  // Each pair holds the small letter's code and then its capital's, so 132 must fold to 142.
  const int cp437[][2] = {{132, 142}, {148, 153}, {129, 154}, {130, 144}, {164, 165}, {134, 143}, {135, 128}};
  for (const auto& pair : cp437) expected[pair[0]] = pair[1];
  for (int code = 0; code < 256; ++code) {
    const auto it = expected.find(code);
    // A code outside the map must come back unchanged, which also covers the capitals themselves.
    EXPECT_EQ(fold_case(static_cast<unsigned char>(code)), it == expected.end() ? code : it->second)
        << "code " << code;
  }
  // The capitals of the accented letters have no pattern.
  for (const auto& pair : cp437) EXPECT_STREQ(morse_pattern(static_cast<unsigned char>(pair[1])), "");
}

// The blank's gap is added to the dash rest that opens the next character and does not replace it:
// 7 + 7 + 1 + 7 = 22 requests.
TEST(Morse, ATextSoundsEachCharacterInOrder) {
  std::vector<Request> want = requests_for("...");
  for (const auto& r : requests_for("___")) want.push_back(r);
  want.push_back(rest_gap);
  for (const auto& r : requests_for("...")) want.push_back(r);
  EXPECT_EQ(morse_of("sO s"), want);
}

TEST(Morse, ThroughTheSpeakerTheLengthsBecomeUnits) {
  // send_morse on a speaker goes through sound_tone: divisors and 1/32-tick units.
  class Units final : public platform::Speaker {
   public:
    std::vector<platform::Tone> tones;
    void queue_tone(const platform::Tone& t) override { tones.push_back(t); }
    void stop() override { ADD_FAILURE() << "no stop expected"; }
    void wait_ticks(int) override { ADD_FAILURE() << "no wait expected"; }
    platform::Status drain() override { return std::nullopt; }
  } speaker;
  send_morse(speaker, " 7");
  // Lengths are rounded to the nearest unit: 6.12 * 32 = 195.84 gives 196, 2.6 * 32 = 83.2 gives
  // 83 and 0.88 * 32 = 28.16 gives 28. Divisors are cut off: 1193182 / 750 gives 1590, and the
  // rest frequency gives 36.
  const std::vector<platform::Tone> want = {{36, 196},  {36, 83},   {36, 28}, {1590, 83},
                                            {36, 28},   {1590, 83}, {36, 28}, {1590, 28},
                                            {36, 28},   {1590, 28}, {36, 28}, {1590, 28}};
  EXPECT_EQ(speaker.tones, want);
  // The Morse tones must go first, or the count of 250 would include them.
  speaker.tones.clear();
  sound_sweep(speaker);
  ASSERT_EQ(speaker.tones.size(), 250u);
  // A sweep step of 0.04 ticks is 1.28 units, which becomes 1.
  EXPECT_EQ(speaker.tones.front(), (platform::Tone{1193182 / 37, 1}));
  EXPECT_EQ(speaker.tones.back(), (platform::Tone{1193182 / 585, 1}));
}

std::vector<Request> sweep() {
  std::vector<Request> out;
  sound_sweep([&](int f, long double d) { out.push_back({f, d}); });
  return out;
}

TEST(Sweep, RisesFrom37To585InTwoHundredFiftyDistinctSteps) {
  const auto steps = sweep();
  ASSERT_EQ(steps.size(), 250u);
  EXPECT_EQ(steps.front().frequency, 37);
  EXPECT_EQ(steps.back().frequency, 585);
  const int start[] = {37, 52, 64, 74, 83, 91, 98, 105, 111, 117};
  // Steps count from 1 in the formula and in the messages: step 2 is 37 * sqrt(2) = 52.3, so 52.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(steps[i].frequency, start[i]) << "step " << i + 1;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Exactly the single-precision 0.04.
    EXPECT_EQ(steps[i].duration, 0.039999999105930328369140625L) << "step " << i + 1;
    if (i > 0) {
      // Even at the top, neighbouring exact values lie about 1.17 apart, so rounding cannot make
      // two steps equal.
      EXPECT_GT(steps[i].frequency, steps[i - 1].frequency) << "step " << i + 1;
    }
    // 37 * sqrt(i) rounded, and never a tie.
    const long double exact = 37 * std::sqrt(static_cast<long double>(i + 1));
    EXPECT_LT(std::fabs(exact - steps[i].frequency), 0.5L) << "step " << i + 1;
  }
}

// A step or frequency carried over from the first call would show as a difference in the second.
TEST(Sweep, TwoCallsGiveTwoIdenticalSweeps) {
  EXPECT_EQ(sweep(), sweep());
}

}  // namespace
}  // namespace morse

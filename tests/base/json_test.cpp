// The JSON writer: every byte of a string, the UTF-8 sequences it keeps and the ones it
// escapes, and numbers that read back as themselves, never NaN or infinity.
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/number_text.h"

namespace {

// Each byte alone: printable ASCII as it is (the quote and the backslash after a
// backslash), every other byte as \u00XX, since no byte alone is a UTF-8 sequence of
// more than one byte.
TEST(JsonString, EveryByteAlone) {
  for (int b = 0; b < 256; ++b) {
    const std::string text(1, static_cast<char>(b));
    std::string expected;
    if (b == '"') {
      expected = "\\\"";
    } else if (b == '\\') {
      expected = "\\\\";
    } else if (b >= 0x20 && b <= 0x7E) {
      expected = text;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      expected = escape;
    }
    EXPECT_EQ(base::json::string(text), "\"" + expected + "\"") << "byte " << b;
  }
}

struct Utf8Case {
  const char* what;
  std::string text;
  std::string written;  // without the quotes
};

TEST(JsonString, KeepsWellFormedUtf8AndEscapesTheRest) {
  const Utf8Case cases[] = {
      {"two bytes", "\xC3\xA9", "\xC3\xA9"},
      {"the lowest two-byte", "\xC2\x80", "\xC2\x80"},
      {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"the last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"overlong two-byte", "\xC0\xAF", "\\u00c0\\u00af"},
      {"overlong three-byte", "\xE0\x80\xAF", "\\u00e0\\u0080\\u00af"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", "\\u00f0\\u008f\\u00bf\\u00bf"},
      {"a surrogate", "\xED\xA0\x80", "\\u00ed\\u00a0\\u0080"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},
      {"cut short at the end", "a\xE2\x82", "a\\u00e2\\u0082"},
      {"cut short by ASCII", "\xE2\x82z", "\\u00e2\\u0082z"},
      {"a stray continuation byte", "\x80\xC3\xA9", "\\u0080\xC3\xA9"},
      {"a control byte amid UTF-8", "\xC3\xA9\n\xC3\xA9", "\xC3\xA9\\u000a\xC3\xA9"},
      {"a NUL byte", std::string("a\0b", 3), "a\\u0000b"},
      {"quotes and backslashes", "say \"a\\b\"", "say \\\"a\\\\b\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::json::string(c.text), "\"" + c.written + "\"") << c.what;
}

TEST(JsonNumber, ShortestRoundTripAndNullWhenNotFinite) {
  const struct {
    double value;
    const char* written;
  } doubles[] = {
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& d : doubles) EXPECT_EQ(base::json::number(d.value), d.written) << d.written;
  // A long double is written as its double; beyond a double's range it is null, not a
  // text such as 1e+4000 that parsers read as infinity.
  EXPECT_EQ(base::json::number(0.1L), "0.1");
  EXPECT_EQ(base::json::number(1e4000L), "null");
  EXPECT_EQ(base::json::number(-1e4000L), "null");
}

// The shortest text reads back as exactly the value, for doubles and long doubles, and it
// is no longer than it needs to be.
TEST(RoundTripText, ReadsBackExactly) {
  const double doubles[] = {0.1, 1.0 / 3, 2.0 / 3e-9, 123456789.0, 1e-310, 1.7976931348623157e308};
  for (const double v : doubles) {
    const std::string text = base::round_trip_text(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    EXPECT_LE(text.size(), 23u) << text;
  }
  EXPECT_EQ(base::round_trip_text(0.1), "0.1");
  EXPECT_EQ(base::round_trip_text(0.1L), "0.1");
  const long double third = 1.0L / 3;
  EXPECT_EQ(std::strtold(base::round_trip_text(third).c_str(), nullptr), third);
  EXPECT_NE(base::round_trip_text(third), base::round_trip_text(static_cast<double>(third)));
  EXPECT_EQ(base::round_trip_text(std::numeric_limits<double>::infinity()), "inf");
}

}  // namespace

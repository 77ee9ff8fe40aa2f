/*
 * Turns floating-point values into text in two ways: a fixed display form of at most seven
 * significant digits with a leading sign column, and round-trip forms that give no text for values
 * that aren't finite.
 */
#include "platform/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/number_text.h"

namespace platform {

std::string number_to_text(long double value) {
  // Negative zero gets the blank, like plain zero.
  const std::string sign = std::signbit(value) && value != 0 ? "-" : " ";
  const long double magnitude = std::fabs(value);
  if (std::isnan(value)) return " NAN";
  if (std::isinf(value)) return sign + "INF";
  // Round to 7 significant digits first, then decide how to show the result.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6Le", magnitude);
  const long double rounded = std::strtold(buffer, nullptr);
  // Zero must leave here, before log10. Rounding first matters at the limit: 9999999.6 becomes
  // 1e7, fails this test and ends as " 1E+07".
  if (rounded == std::floor(rounded) && rounded < 1e7L) {
    std::snprintf(buffer, sizeof buffer, "%.0Lf", rounded);
    return sign + buffer;
  }
  const int exponent = static_cast<int>(std::floor(std::log10(rounded)));
  if (exponent >= -7 && exponent < 7) {
    // Keeps seven significant digits: 0.25 has exponent -1, so 7 decimals give "0.2500000",
    // trimmed to "0.25". Whole numbers returned earlier, so trimming stops at the point or before
    // it.
    std::snprintf(buffer, sizeof buffer, "%.*Lf", 6 - exponent, rounded);
    std::string text = buffer;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return sign + text;
  }
  // Exponent form: mantissa with trailing zeros removed, "E+nn".
  std::snprintf(buffer, sizeof buffer, "%.6LE", rounded);
  std::string text = buffer;
  const auto e = text.find('E');
  std::string mantissa = text.substr(0, e);
  while (mantissa.back() == '0') mantissa.pop_back();
  if (mantissa.back() == '.') mantissa.pop_back();
  return sign + mantissa + text.substr(e);
}

}  // namespace platform

namespace platform {

std::optional<std::string> shortest_text(long double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return base::round_trip_text(value);
}

std::optional<std::string> shortest_double_text(long double value) {
  const double rounded = static_cast<double>(value);
  // Tested after the cast, because a finite long double can exceed the range of double.
  if (!std::isfinite(rounded)) return std::nullopt;
  return base::round_trip_text(rounded);
}

}  // namespace platform

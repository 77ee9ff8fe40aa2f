#include "base/number_text.h"

#include <charconv>

namespace base {

namespace {
template <typename Real>
std::string round_trip(Real value) {
  // 64 bytes hold the longest text of any long double (sign, 21 digits, point, exponent).
  char text[64];
  const auto made = std::to_chars(text, text + sizeof text, value);
  return std::string(text, made.ptr);
}
}  // namespace

std::string round_trip_text(double value) { return round_trip(value); }
std::string round_trip_text(long double value) { return round_trip(value); }

}  // namespace base

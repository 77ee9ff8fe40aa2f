// The real type of every flow and projection computation, and the rule for its constants.
// The pictures are bit-exact only in the x87 80-bit format, so any other build is refused here.
#pragma once
#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "quadflow needs long double in the x87 80-bit extended format");

namespace base {

// Constants written with a decimal point are the nearest 32-bit floats, widened exactly:
// that is what the pictures were defined with, so 0.01 is 0.00999999977648258209228515625.
constexpr long double single(float value) { return static_cast<long double>(value); }

}  // namespace base

// Numbers as the program prints them.
#pragma once
#include <optional>
#include <string>

namespace platform {

// A sign character (a blank for zero and positive values, "-" for negative ones) and the
// decimal digits, at most 7 significant; whole numbers have no decimal point, so 1 gives
// " 1" and -24 gives "-24". Large or small magnitudes use an exponent ("1.5E+10").
// Values that are not finite give " INF", "-INF" or " NAN".
std::string number_to_text(long double value);

}  // namespace platform

namespace platform {

// The shortest decimal text that reads back as exactly `value` ("0.1", "3e+80",
// "2.5"), for a report; " INF"-style texts are not made: nullopt when not finite.
std::optional<std::string> shortest_text(long double value);

// The same for `value` rounded to a double, the precision other programs read numbers
// in (a JSON parser): nullopt when that is not finite, so that no text such as
// "1e+4000" reads back as infinity.
std::optional<std::string> shortest_double_text(long double value);

}  // namespace platform

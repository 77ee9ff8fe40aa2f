// Numbers as the program prints them.
#pragma once
#include <string>

namespace platform {

// A sign character (a blank for zero and positive values, "-" for negative ones) and the
// decimal digits, at most 7 significant; whole numbers have no decimal point, so 1 gives
// " 1" and -24 gives "-24". Large or small magnitudes use an exponent ("1.5E+10").
// Values that are not finite give " INF", "-INF" or " NAN".
std::string number_to_text(long double value);

}  // namespace platform

// Numbers as the shortest decimal text that reads back as the same value: the program's
// one way of writing a number for another program (JSON, CSV, a PNG's text chunk, a
// plane's name) without losing it or padding it ("0.1", not "0.10000000000000001").
#pragma once
#include <string>

namespace base {

// The shortest text that reads back as exactly `value` ("0.1", "3e+80", "-2.5"); values
// that are not finite give "inf", "-inf" or "nan" (callers that must not write those
// check first).
std::string round_trip_text(double value);
std::string round_trip_text(long double value);

}  // namespace base

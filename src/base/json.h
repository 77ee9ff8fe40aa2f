// JSON text, written one way for every output of the program: strings keep their UTF-8,
// numbers are the shortest text that reads back as the double, and nothing that a JSON
// parser would refuse (a control byte, a byte that is not UTF-8, NaN, infinity) is written
// raw. The callers put the members and separators together, compactly (',' and ':').
#pragma once
#include <string>
#include <string_view>

namespace base::json {

// `text` as a quoted JSON string. The quote and the backslash get a backslash; control
// bytes (0-31 and 127) and every byte that is not part of a well-formed UTF-8 sequence
// become \u00XX (the byte read as a code point, so a Latin-1 text reads back as itself);
// the well-formed UTF-8 sequences are kept as they are.
std::string string(std::string_view text);

// The shortest text that reads back as `value`; null when it is not finite (JSON has no
// NaN or infinity). A long double is written as the double nearest it, the precision
// JSON parsers read in, and null when that is beyond a double's range.
std::string number(double value);
std::string number(long double value);

}  // namespace base::json

// Two text helpers of the picture export: hex texts to bytes, and zero-padded numbers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bitmap {

// Turns "76 00 00 00 28" into the bytes 0x76 0 0 0 0x28. The text is read as cells of three
// characters; each cell's value is the hexadecimal digits at its start (none: 0), so any
// non-digit separates. nullopt when a cell's value does not fit a byte (three digits).
std::optional<std::string> hex_to_bytes(std::string_view text);

// The decimal text of `value`, with "0"s in front, cut to its last `width` characters:
// (7, 2) gives "07", (123, 2) gives "23", (-5, 4) gives "00-5". nullopt for a negative width.
std::optional<std::string> zero_pad(std::int16_t value, std::int16_t width);

}  // namespace bitmap

/*
 * Builds a bitmap file as a run of byte strings handed to the output in file order: header fields,
 * colour table, then pixel rows. Fixed fields are kept as hex texts and decoded by hex, while
 * sizes that depend on the picture go through little_endian. The same colour texts feed both
 * file_colour_table and the bytes of a file without colours of its own, so the two agree.
 */
#include "bitmap/bitmap_export.h"

#include <cassert>
#include <cmath>
#include <string>

#include "base/extended.h"
#include "bitmap/text_helpers.h"

namespace bitmap {

namespace {

// The fixed bytes of the headers and the colour table, spelled in hexadecimal.
constexpr const char* signature = "42 4D";
constexpr const char* reserved = "00 00 00 00";
// Two little-endian numbers: 0x76 is 118, which must stay equal to header_bytes, and 0x28 is 40,
// the size of the information header.
constexpr const char* offset_and_info_size = "76 00 00 00 28 00 00 00";
constexpr const char* planes_bits_compression = "01 00 04 00 00 00 00 00";
constexpr const char* resolution_and_colours = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
constexpr std::array<const char*, 16> colour_table_texts = {
    "77 77 00 00", "44 44 00 00", "00 00 22 00", "00 00 33 00", "00 00 44 00", "00 00 55 00",
    "00 00 66 00", "00 00 77 00", "00 00 88 00", "00 00 99 00", "00 00 AA 00", "00 00 BB 00",
    "00 00 CC 00", "00 00 DD 00", "00 00 EE 00", "00 00 FF 00"};

// Lowest byte first whatever the machine's own byte order: 320 is 0x140 and gives 40 01 00 00.
std::string little_endian(std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
          static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
}

std::string hex(const char* text) {
  auto bytes = hex_to_bytes(text);
  assert(bytes);  // the texts above are all well formed
  return *bytes;
}

}  // namespace

const ColourTable file_colour_table = [] {
  std::array<base::Rgb, 16> table{};
  for (int i = 0; i < 16; ++i) {
    // The texts hold blue, green, red and a zero byte, so the order is turned round here: "77 77
    // 00 00" becomes red 0, green 0x77, blue 0x77.
    const std::string b = hex(colour_table_texts[i]);
    table[i] = base::Rgb{static_cast<std::uint8_t>(b[2]), static_cast<std::uint8_t>(b[1]),
                   static_cast<std::uint8_t>(b[0])};
  }
  return table;
}();

int rounded_right_edge(int left, int right) {
  const int whole_blocks = (right - left) / 16;
  // The small fraction lifts every whole count to the next one, so the result is whole_blocks + 1.
  // For 0..299, 299 / 16 is 18, which gives 19 blocks and the edge 303; for 0..319 it is 19, then
  // 20 and 319.
  const long double blocks = std::ceil(static_cast<long double>(whole_blocks) + base::single(0.01f));
  return static_cast<int>(std::nearbyintl(left + 16 * blocks - 1));
}

platform::Status save_bitmap(const Image& image, platform::OutputFile& out) {
  const int left = 0, top = 0, bottom = image.height - 1;
  const int right = rounded_right_edge(left, image.width - 1);
  // Holds only for a width that is a multiple of 16. The pixel loop relies on it to read whole
  // pairs, and each row is then a multiple of 8 bytes, so it needs no padding to the format's
  // 4-byte boundary.
  assert(right == image.width - 1);
  const int width = right + 1 - left;
  const int height = bottom + 1 - top;
  const std::int32_t image_size = (static_cast<std::int32_t>(height) * width) / 2;

  const std::string items[] = {hex(signature),
                               little_endian(header_bytes + image_size),
                               hex(reserved),
                               hex(offset_and_info_size),
                               little_endian(width),
                               little_endian(height),
                               hex(planes_bits_compression),
                               little_endian(image_size),
                               hex(resolution_and_colours)};
  for (const auto& item : items) {
    if (auto err = out.write(item)) return err;
  }
  if (!image.colours) {
    for (const char* entry : colour_table_texts) {
      if (auto err = out.write(hex(entry))) return err;
    }
  } else {
    // Blue, green, red and a zero byte per entry, as the fixed table is stored.
    for (const base::Rgb& c : *image.colours) {
      const char entry[4] = {static_cast<char>(c.blue), static_cast<char>(c.green),
                             static_cast<char>(c.red), 0};
      if (auto err = out.write(std::string_view(entry, 4))) return err;
    }
  }

  // One row buffer, overwritten in place for every row; the bottom row is stored first.
  std::string row(static_cast<std::size_t>(width / 2), ' ');
  for (int y = bottom; y >= top; --y) {
    for (int x = left; x < right; x += 2) {
      // The left pixel takes the high 4 bits: indexes 3 and 10 give 0x3A. A right index above 15
      // would spill into its neighbour.
      const auto b = static_cast<std::uint8_t>((image.at(x, y) << 4) | image.at(x + 1, y));
      row[static_cast<std::size_t>((x - left) / 2)] = static_cast<char>(b);
    }
    if (auto err = out.write(row)) return err;
  }
  return std::nullopt;
}

}  // namespace bitmap

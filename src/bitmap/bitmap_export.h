// Writing a picture of colour indexes as a 4-bit, uncompressed, bottom-up bitmap file with
// the fixed file colour table, or a colour table the caller gives (such as the screen's).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "base/colour.h"
#include "platform/error.h"
#include "platform/files.h"

namespace bitmap {

using ColourTable = std::array<base::Rgb, 16>;

// A picture to export: `width` x `height` colour indexes 0..15, row 0 at the top, and the
// colours its file gives the indexes: nullptr for the fixed file colour table below.
struct Image {
  int width;
  int height;
  const std::uint8_t* pixels;
  const ColourTable* colours = nullptr;
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Bytes before the pixel data: 14 file header + 40 information header + 64 colour table.
constexpr int header_bytes = 118;

// The file colour table: 0 dark cyan, 1 darker cyan, 2..15 a ramp of reds with
// red = 17 * index.
extern const ColourTable file_colour_table;

// The image's colour table: its own, or the file colour table.
inline const ColourTable& colours_of(const Image& image) {
  return image.colours ? *image.colours : file_colour_table;
}

// The right edge after rounding the width of the rectangle left..right up to a multiple
// of 16 (a multiple already is kept): 320 stays 320, 300 becomes 304, 1 becomes 16.
int rounded_right_edge(int left, int right);

// Writes the whole image to `out` (225 writes for 320 x 200: 25 for the headers and colour
// table, one per pixel row). Without colours of its own the file's bytes are exactly those
// of the fixed colour table's texts. The image width must be a multiple of 16.
platform::Status save_bitmap(const Image& image, platform::OutputFile& out);

}  // namespace bitmap

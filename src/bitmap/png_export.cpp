/*
 * Describes the picture to base::write_png as a 4-bit palette format and lends it two callbacks,
 * one packing a row from the image and one passing blocks to the output. encode_png runs the same
 * path into a memory file, so both give the same bytes.
 */
#include "bitmap/png_export.h"

#include "base/png.h"

namespace bitmap {

platform::Status save_png(const Image& image, platform::OutputFile& out, const std::string& where,
                          const std::vector<base::PngText>& texts) {
  base::PngFormat format;
  format.width = image.width;
  format.height = image.height;
  format.colour = base::PngFormat::Colour::palette;
  format.bit_depth = 4;
  const ColourTable& colours = colours_of(image);
  format.palette.assign(colours.begin(), colours.end());
  format.unfiltered = true;
  format.texts = texts;
  // Two pixels a byte, the left one in the high 4 bits; an odd last pixel fills the high half.
  const int bytes = (image.width + 1) / 2;
  const auto rows = [&](int y, std::uint8_t* row) {
    for (int k = 0; k < bytes; ++k) {
      const int x = 2 * k;
      // Past an odd width the missing pixel counts as 0, so no read leaves the row.
      const int right = x + 1 < image.width ? image.at(x + 1, y) : 0;
      row[k] = static_cast<std::uint8_t>((image.at(x, y) << 4) | right);
    }
    return true;
  };
  // The sink can only answer true or false, so the output's own error is kept here for the return
  // below.
  platform::Status error;
  const auto sink = [&](std::string_view block) {
    error = out.write(block);
    return !error;
  };
  const auto failure = base::write_png(format, rows, sink);
  if (!failure) return std::nullopt;
  if (failure->cause == base::PngFailure::Cause::sink && error) return error;
  // The rows callback never stops the writing, so what is left is chiefly a refusal by libpng,
  // reported with its reason.
  return platform::Error{platform::device_io_error, where, failure->reason};
}

std::variant<std::string, platform::Error> encode_png(const Image& image, const std::string& where,
                                                      const std::vector<base::PngText>& texts) {
  platform::StringOutputFile out;
  if (auto err = save_png(image, out, where, texts)) return *err;
  return out.take();
}

}  // namespace bitmap

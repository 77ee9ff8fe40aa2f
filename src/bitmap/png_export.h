// Writing a picture of colour indexes as a 4-bit palette PNG with the file colour table
// of the bitmaps, so it holds the same indexes as the bitmap file of the picture.
// Non-interlaced, no filter, no time stamp or other extra chunk (but the texts asked for):
// the same picture gives the same bytes. Written by the base's PNG writer.
#pragma once
#include <string>
#include <variant>
#include <vector>

#include "base/png.h"
#include "bitmap/bitmap_export.h"
#include "platform/error.h"
#include "platform/files.h"

namespace bitmap {

// Writes the whole image (indexes 0..15, any size the format allows) to `out`, with the
// texts as tEXt chunks after the pixels; the caller commits it. Errors that do not come
// from `out` name `where`.
platform::Status save_png(const Image& image, platform::OutputFile& out, const std::string& where,
                          const std::vector<base::PngText>& texts = {});

// The same file's bytes, made in memory: pure, so pictures may be encoded on several
// threads at once.
std::variant<std::string, platform::Error> encode_png(const Image& image, const std::string& where,
                                                      const std::vector<base::PngText>& texts = {});

}  // namespace bitmap

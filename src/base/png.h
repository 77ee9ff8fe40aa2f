// The one PNG writer (and reader of text chunks) of the program, over libpng: palette
// pictures of 1 to 8 bits an index and RGB pictures of 8 or 16 bits a channel, with text
// chunks. The bytes go to a sink and the rows come from a source, so a file, memory and a
// test share one code path. Non-interlaced, no time stamp and no chunk but the ones asked
// for: the same rows give the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/colour.h"

namespace base {

// A text chunk: its keyword (1 to 79 Latin-1 characters) and its text.
using PngText = std::pair<std::string, std::string>;

struct PngFormat {
  enum class Colour { palette, rgb };
  int width = 0, height = 0;  // 1 or more each
  Colour colour = Colour::rgb;
  int bit_depth = 8;          // palette: 1, 2, 4 or 8 bits an index; rgb: 8 or 16 bits a channel
  std::vector<Rgb> palette;   // palette pictures: 1 to 2^bit_depth colours
  bool unfiltered = false;    // every row with filter None, else libpng's adaptive choice
  std::vector<PngText> texts;  // uncompressed (tEXt), after the pixels, in this order
  int compression_level = -1;  // zlib's 0 (none) .. 9 (smallest); -1 its default, 6
};

// The bytes of one row as the file holds them: palette indexes packed into bytes, the
// leftmost pixel in the high bits (a short last byte is padded with zero bits); RGB samples
// red, green, blue, a 16-bit sample most significant byte first.
std::size_t png_row_bytes(const PngFormat& format);

// Fills `row` (png_row_bytes bytes) with row y, 0 at the top; false stops the writing.
using PngRows = std::function<bool(int y, std::uint8_t* row)>;
// Takes the next bytes of the file; false when they could not be written.
using PngSink = std::function<bool(std::string_view bytes)>;

struct PngFailure {
  enum class Cause {
    stopped,   // the rows stopped the writing
    sink,      // the sink refused bytes
    refused,   // libpng refused the format (a size, a depth, a keyword) or had no memory
  };
  Cause cause;
  std::string reason;  // libpng's words, for `refused`
};

// Runs task(0) .. task(count - 1), on several threads at once or not, and returns when
// all have ended: how the caller lends its threads to the writer.
using PngParallel = std::function<void(int count, const std::function<void(int)>& task)>;

// Writes the picture: the signature, IHDR, PLTE (palette pictures), the image data, the
// texts, IEND. The sink gets the bytes in blocks of `block_bytes` (the last one shorter).
// Nothing when every byte reached the sink; else what stopped it, and the sink may then
// hold the first part of a file.
//
// With `parallel`, the rows are made, filtered and compressed in strips of rows, side by
// side through it: `rows` is then called from several threads at once (for different
// rows, each at most twice: a strip's first row needs the row above it) and must allow
// that. Each strip is a deflate stream of its own, flushed to a byte boundary, and the
// strips make one zlib stream in order, so the file is an ordinary PNG that holds the same
// rows; it is a little larger than one stream would be. Filters: libpng's choice of the
// five (the one whose bytes have the least sum of magnitudes), or None when unfiltered.
std::optional<PngFailure> write_png(const PngFormat& format, const PngRows& rows, const PngSink& sink,
                                    std::size_t block_bytes = 64 * 1024, const PngParallel& parallel = {});

// The keyword and text of each tEXt, zTXt and iTXt chunk of a PNG, in file order; nullopt
// when the bytes are not a PNG, are cut short, or a chunk fails its CRC.
std::optional<std::vector<PngText>> read_png_text(std::string_view png);

}  // namespace base

/*
 * Decodes bitmap, PNG and GIF bytes held in memory into plain vectors that tests can compare. The
 * bitmap is read by fixed offsets; the PNG and GIF paths hand their library a Source and a
 * callback that copies from it and moves its position on. PNG failures leave libpng by a long
 * jump, so each PNG reader is split in two: an outer function owns the objects, and an inner one
 * sets the jump target and does the reading. Input that cannot be decoded gives nullopt, and a
 * half-filled result is dropped.
 */
#include "support/image_decoding.h"

#include "support/test_support.h"

#include <gif_lib.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace test_support {

namespace {

// Little-endian: the loop starts at the highest address, so the bytes 76 00 00 00 (hex) give 118.
// The caller must make sure that at + 3 is inside the string.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

std::uint16_t u16_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                    static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Bytes being read by a library callback.
struct Source {
  // A reference, so the caller's string must outlive the decoding.
  const std::string& bytes;
  // Stays at or below bytes.size(): both callbacks check or clamp before they move it.
  std::size_t next = 0;
};

}  // namespace

std::optional<IndexedPicture> decode_bmp(const std::string& b) {
  // 118 bytes are the 14-byte file header, the 40-byte info header and 16 colours of 4 bytes, so
  // the fixed offsets read below are all in range once this test has passed.
  if (b.size() < 118 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const auto offset = u32_at(b, 10);
  const auto width = static_cast<std::int32_t>(u32_at(b, 18));
  const auto height = static_cast<std::int32_t>(u32_at(b, 22));
  // Takes only 4 bits per pixel without compression. A negative height would mean rows stored from
  // the top down, which the row arithmetic below does not handle.
  if (u16_at(b, 28) != 4 || u32_at(b, 30) != 0 || width <= 0 || height <= 0) return std::nullopt;
  // Rows are padded to whole 4-byte words: width 5 needs 20 bits and takes 4 bytes, width 9 needs
  // 36 bits and takes 8.
  const std::size_t stride = (static_cast<std::size_t>(width) * 4 + 31) / 32 * 4;
  if (b.size() < offset + stride * static_cast<std::size_t>(height)) return std::nullopt;
  IndexedPicture p;
  p.width = width;
  p.height = height;
  for (int i = 0; i < 16; ++i) {
    const std::size_t at = 54 + 4 * static_cast<std::size_t>(i);
    // The file holds each colour as blue, green, red and a spare byte, hence the reversed offsets.
    p.colours.push_back(base::Rgb{static_cast<std::uint8_t>(b[at + 2]),
                                    static_cast<std::uint8_t>(b[at + 1]),
                                    static_cast<std::uint8_t>(b[at])});
  }
  p.indexes.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // The file starts with the bottom row. With height 3, y = 0 reads stored row 2, so row 0 of
    // the result is the top.
    const std::size_t row = offset + stride * static_cast<std::size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const auto byte = static_cast<std::uint8_t>(b[row + static_cast<std::size_t>(x / 2)]);
      // The left pixel of a pair is in the high half of the byte: 0x3A gives 3 at an even x and 10
      // at the odd x after it.
      p.indexes[static_cast<std::size_t>(y) * width + x] = x % 2 ? byte & 15 : byte >> 4;
    }
  }
  return p;
}

namespace {

void read_png_bytes(png_structp png, png_bytep out, std::size_t size) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // png_error does not return: it calls png_failed, which jumps back to the setjmp of the running
  // reader, so the copy below is never reached with too few bytes.
  if (source->next + size > source->bytes.size()) png_error(png, "file ends early");
  std::memcpy(out, source->bytes.data() + source->next, size);
  source->next += size;
}

// libpng requires that an error handler never returns. The value 1 is what setjmp then yields,
// which the readers take as failure.
[[noreturn]] void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warned(png_structp, png_const_charp) {}

// Only plain values live in this frame, so the long jump of a failure skips no destructor;
// the picture is filled through a pointer to storage owned by the caller.
bool read_png(png_structp png, png_infop info, IndexedPicture* out, int* bit_depth) {
  // Yields 0 when first called, and 1 when png_failed jumps back here from any libpng call below.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour_type = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour_type, &interlace, nullptr, nullptr);
  // Without interlacing one pass over the rows is enough. A refusal here leaves `bit_depth`
  // unwritten.
  if (colour_type != PNG_COLOR_TYPE_PALETTE || interlace != PNG_INTERLACE_NONE) return false;
  if (bit_depth) *bit_depth = depth;
  png_colorp palette = nullptr;
  int entries = 0;
  png_get_PLTE(png, info, &palette, &entries);
  for (int i = 0; i < entries; ++i) {
    out->colours.push_back(base::Rgb{palette[i].red, palette[i].green, palette[i].blue});
  }
  // Has to be set before the update below. Depths of 1, 2 and 4 bits are then spread out, so a row
  // fills exactly `width` bytes, as the row pointers further down assume.
  png_set_packing(png);  // one byte per index
  png_read_update_info(png, info);
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->indexes.resize(static_cast<std::size_t>(width) * height);
  for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, out->indexes.data() + y * width, nullptr);
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<IndexedPicture> decode_png(const std::string& bytes, int* bit_depth) {
  Source source{bytes};
  // Owned by this frame, which the jump never skips, so the picture is freed on failure too.
  auto picture = std::make_unique<IndexedPicture>();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (info) {
    png_set_read_fn(png, &source, read_png_bytes);
    ok = read_png(png, info, picture.get(), bit_depth);
  }
  // Reached after success and failure alike; the info pointer is passed only if it was created.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!ok) return std::nullopt;
  return std::move(*picture);
}

namespace {

// Only plain values live in this frame (see read_png).
bool read_samples(png_structp png, png_infop info, DecodedPng* out, std::vector<png_byte>* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &width, &height, &out->bit_depth, &out->colour_type, &interlace, nullptr, nullptr);
  if (interlace != PNG_INTERLACE_NONE) return false;
  out->width = width;
  out->height = height;
  // No transformation is set, so this is the row size as stored: two 16-bit RGB pixels take 12
  // bytes and give 6 samples.
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  row->resize(row_bytes);
  const std::size_t step = out->bit_depth == 16 ? 2 : 1;
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, row->data(), nullptr);
    for (std::size_t i = 0; i < row_bytes; i += step) {
      // PNG stores 16-bit samples high byte first: 0x12 0x34 becomes 0x1234.
      out->samples.push_back(step == 2 ? ((*row)[i] << 8 | (*row)[i + 1]) : (*row)[i]);
    }
  }
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<DecodedPng> decode_png_samples(const std::string& bytes) {
  Source source{bytes};
  auto picture = std::make_unique<DecodedPng>();
  // Kept here rather than in read_samples, where a jump would skip its destructor.
  std::vector<png_byte> row;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (info) {
    png_set_read_fn(png, &source, read_png_bytes);
    ok = read_samples(png, info, picture.get(), &row);
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!ok) return std::nullopt;
  return std::move(*picture);
}

namespace {

// Near the end of the data this returns fewer bytes than asked, possibly 0, and leaves it to
// giflib to treat the short count as a failed read. Unlike the PNG callback it makes no jump.
int read_gif_bytes(GifFileType* gif, GifByteType* out, int size) {
  auto* source = static_cast<Source*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(size), source->bytes.size() - source->next);
  std::memcpy(out, source->bytes.data() + source->next, n);
  source->next += n;
  return static_cast<int>(n);
}

}  // namespace

std::optional<Animation> decode_gif(const std::string& bytes) {
  Source source{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, read_gif_bytes, &error);
  if (!gif) return std::nullopt;
  std::optional<Animation> result;
  // A file without a global colour table is refused, even when its frames carry their own.
  if (DGifSlurp(gif) == GIF_OK && gif->SColorMap) {
    Animation a;
    a.width = gif->SWidth;
    a.height = gif->SHeight;
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      a.colours.push_back(base::Rgb{c.Red, c.Green, c.Blue});
    }
    for (int k = 0; k < gif->ImageCount; ++k) {
      const SavedImage& image = gif->SavedImages[k];
      const GifImageDesc& d = image.ImageDesc;
      // One frame that is offset, smaller, interlaced or has its own table clears the flag for the
      // whole animation. The frame is still stored, with its own width times height.
      if (d.Left != 0 || d.Top != 0 || d.Width != a.width || d.Height != a.height ||
          d.Interlace || d.ColorMap) {
        a.whole_frames = false;
      }
      a.frames.emplace_back(image.RasterBits,
                            image.RasterBits + static_cast<std::size_t>(d.Width) * d.Height);
      GraphicsControlBlock control{};
      // -1 marks a frame without a control block, so `delays` keeps one entry per frame.
      a.delays.push_back(DGifSavedExtensionToGCB(gif, k, &control) == GIF_OK ? control.DelayTime : -1);
      // The loop count spans two neighbouring blocks, the application name and then its data, so
      // the search looks at pairs and stops one short of the end. Data bytes 1, 0, 1 give a count
      // of 256, the low byte coming first.
      for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
        const ExtensionBlock& app = image.ExtensionBlocks[e];
        const ExtensionBlock& data = image.ExtensionBlocks[e + 1];
        if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
            std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 &&
            data.Function == CONTINUE_EXT_FUNC_CODE && data.ByteCount == 3 && data.Bytes[0] == 1) {
          a.loop_count = data.Bytes[1] | data.Bytes[2] << 8;
        }
      }
    }
    result = std::move(a);
  }
  // Frees giflib's images and tables; `result` holds copies, so it stays valid.
  DGifCloseFile(gif, &error);
  return result;
}

// The digest lives with the other test helpers; this name is kept for the image tests.
std::string sha256_hex(const std::string& bytes) { return sha256(bytes); }


}  // namespace test_support

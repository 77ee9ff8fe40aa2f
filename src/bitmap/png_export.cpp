#include "bitmap/png_export.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "bitmap/block_writer.h"

namespace bitmap {

namespace {

// What the library's callbacks share. libpng leaves a failing call by a long jump back
// into encode(); no frame it skips owns anything.
struct PngContext {
  explicit PngContext(platform::OutputFile& out) : writer(out) {}
  BlockWriter writer;
  std::string message;  // the library's reason for its last error
};

PngContext& context_of_io(png_structp png) { return *static_cast<PngContext*>(png_get_io_ptr(png)); }

void write_bytes(png_structp png, png_bytep data, std::size_t size) {
  if (!context_of_io(png).writer.write(data, size)) png_error(png, "write failed");
}

void flush_bytes(png_structp png) {
  if (!context_of_io(png).writer.flush()) png_error(png, "write failed");
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  static_cast<PngContext*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

// Library code says nothing; a warning changes nothing in the file.
void on_warning(png_structp, png_const_charp) {}

// Everything between the long-jump target and the calls that may jump: only plain values
// live here. False when the library gave up.
bool encode(png_structp png, png_infop info, const Image& image, std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 4, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[16];
  const ColourTable& colours = colours_of(image);
  for (int i = 0; i < 16; ++i) {
    palette[i] = png_color{colours[i].red, colours[i].green, colours[i].blue};
  }
  png_set_PLTE(png, info, palette, 16);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  // Two pixels a byte, the left one in the high 4 bits; an odd last pixel fills the high half.
  const int bytes = (image.width + 1) / 2;
  for (int y = 0; y < image.height; ++y) {
    for (int k = 0; k < bytes; ++k) {
      const int x = 2 * k;
      const int right = x + 1 < image.width ? image.at(x + 1, y) : 0;
      row[k] = static_cast<std::uint8_t>((image.at(x, y) << 4) | right);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

platform::Status save_png(const Image& image, platform::OutputFile& out, const std::string& where) {
  PngContext context(out);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width + 1) / 2);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
  if (!png) return platform::Error{platform::device_io_error, where, "out of memory"};
  png_infop info = png_create_info_struct(png);
  bool done = false;
  if (info) {
    png_set_write_fn(png, &context, write_bytes, flush_bytes);
    done = encode(png, info, image, row.data());
  } else {
    context.message = "out of memory";
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (done && context.writer.flush()) return std::nullopt;
  if (context.writer.error()) return context.writer.error();
  return platform::Error{platform::device_io_error, where, context.message};
}

std::variant<std::string, platform::Error> encode_png(const Image& image, const std::string& where) {
  platform::StringOutputFile out;
  if (auto err = save_png(image, out, where)) return *err;
  return out.take();
}

}  // namespace bitmap

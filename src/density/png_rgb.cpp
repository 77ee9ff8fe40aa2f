/*
 * Encodes rows pulled from a caller's source as an RGB PNG and passes the bytes to an output file.
 * write_rgb_png owns the row buffers and the libpng structures and calls encode, which asks the
 * source for a row, rounds it to integers and hands it to libpng. The compressed bytes come back
 * through write_bytes into the Context, which gathers them for the file. A file error or a stop is
 * kept there too, and becomes the returned status after the structures are destroyed.
 */
#include "density/png_rgb.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>

namespace density {

namespace {

// What the library's callbacks share. libpng leaves a failing call by a long jump back
// into encode(); no frame it skips owns anything but this context, which outlives it.
struct Context {
  explicit Context(platform::OutputFile& o) : out(o) {}
  platform::OutputFile& out;
  std::string pending;  // bytes not yet written (written in blocks of about 1 MB)
  platform::Status error;
  std::string message;
  bool stopped = false;

  bool flush() {
    // The first error sticks: later calls write nothing and keep returning false, and the waiting
    // bytes are dropped.
    if (!error && !pending.empty()) error = out.write(pending);
    pending.clear();
    return !error;
  }
};

constexpr std::size_t block_bytes = std::size_t{1} << 20;

Context& context_of(png_structp png) { return *static_cast<Context*>(png_get_io_ptr(png)); }

void write_bytes(png_structp png, png_bytep data, std::size_t size) {
  Context& c = context_of(png);
  c.pending.append(reinterpret_cast<const char*>(data), size);
  if (c.pending.size() >= block_bytes && !c.flush()) png_error(png, "write failed");
}

void flush_bytes(png_structp png) {
  if (!context_of(png).flush()) png_error(png, "write failed");
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  // Reached through the error pointer, set when the struct is created, while the io pointer waits
  // for png_set_write_fn. The text is copied because the jump abandons the frames below.
  static_cast<Context*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

bool encode(png_structp png, png_infop info, Context& context, int width, int height,
            int bit_depth, const RowSource& source, std::vector<double>& values,
            std::vector<std::uint8_t>& row) {
  // Must precede the first libpng call that can fail: on_error lands here with a nonzero value.
  // The buffers belong to the caller, so the jump skips no destructor of theirs.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               bit_depth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t channels = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    if (!source(y, values)) {
      context.stopped = true;
      return false;
    }
    if (bit_depth == 16) {
      for (std::size_t i = 0; i < channels; ++i) {  // big-endian, as PNG stores it
        // Needs values in 0..1: 0.5 gives 32767.5, rounded to 32768 and stored as bytes 128 and 0.
        const auto v = static_cast<std::uint16_t>(std::lround(values[i] * 65535));
        row[2 * i] = static_cast<std::uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(v & 255);
      }
    } else {
      for (std::size_t i = 0; i < channels; ++i) {
        row[i] = static_cast<std::uint8_t>(std::lround(values[i] * 255));
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

platform::Status write_rgb_png(platform::OutputFile& out, int width, int height, int bit_depth,
                               const RowSource& source, const std::string& where) {
  if (width <= 0 || height <= 0 || (bit_depth != 8 && bit_depth != 16)) {
    return platform::Error{platform::illegal_function_call, where, "bad picture size or depth"};
  }
  Context context(out);
  std::vector<double> values(static_cast<std::size_t>(width) * 3);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3 * (bit_depth / 8));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
  if (!png) return platform::Error{platform::device_io_error, where, "out of memory"};
  png_infop info = png_create_info_struct(png);
  bool done = false;
  if (info) {
    png_set_write_fn(png, &context, write_bytes, flush_bytes);
    done = encode(png, info, context, width, height, bit_depth, source, values, row);
  } else {
    context.message = "out of memory";
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (context.stopped) return platform::Error{platform::program_break, where, "stopped"};
  // Writes the remainder, under one block, that write_bytes left pending. If that or an earlier
  // write failed, the file's own error below wins over libpng's message.
  if (done && context.flush()) return std::nullopt;
  if (context.error) return context.error;
  return platform::Error{platform::device_io_error, where, context.message};
}

}  // namespace density

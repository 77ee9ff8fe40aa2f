#include "base/png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>

namespace base {

namespace {

// What the callbacks of one write share. libpng leaves a failing call by a long jump back
// into encode(); no frame it skips owns anything but this context, which outlives it.
struct WriteContext {
  WriteContext(const PngSink& s, std::size_t block) : sink(s), block_bytes(block) {}
  const PngSink& sink;
  std::size_t block_bytes;
  std::string pending;  // bytes not yet given to the sink
  bool sink_failed = false;
  bool stopped = false;
  std::string reason;  // libpng's reason for its last error

  bool flush() {
    if (!sink_failed && !pending.empty()) sink_failed = !sink(pending);
    pending.clear();
    return !sink_failed;
  }
};

WriteContext& write_context(png_structp png) { return *static_cast<WriteContext*>(png_get_io_ptr(png)); }

void write_bytes(png_structp png, png_bytep data, std::size_t size) {
  WriteContext& c = write_context(png);
  if (c.sink_failed) png_error(png, "write failed");
  c.pending.append(reinterpret_cast<const char*>(data), size);
  if (c.pending.size() >= c.block_bytes && !c.flush()) png_error(png, "write failed");
}

void flush_bytes(png_structp png) {
  if (!write_context(png).flush()) png_error(png, "write failed");
}

[[noreturn]] void on_write_error(png_structp png, png_const_charp message) {
  static_cast<WriteContext*>(png_get_error_ptr(png))->reason = message;
  png_longjmp(png, 1);
}

// Library code says nothing; a warning changes nothing in the file.
void on_warning(png_structp, png_const_charp) {}

// Everything between the long-jump target and the calls that may jump: only plain values
// and the caller's objects live here. False when the library gave up.
bool encode(png_structp png, png_infop info, const PngFormat& f, const PngRows& rows, WriteContext& context,
            std::uint8_t* row, std::vector<png_color>& colours, std::vector<png_text>& texts) {
  if (setjmp(png_jmpbuf(png))) return false;
  const bool palette = f.colour == PngFormat::Colour::palette;
  png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height), f.bit_depth,
               palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  if (f.unfiltered) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int y = 0; y < f.height; ++y) {
    if (!rows(y, row)) {
      context.stopped = true;
      return false;
    }
    png_write_row(png, row);
  }
  // Texts given after png_write_info are written by png_write_end: after the pixels.
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  png_write_end(png, info);
  return true;
}

// What the callbacks of one read share.
struct ReadContext {
  explicit ReadContext(std::string_view b) : bytes(b) {}
  std::string_view bytes;
  std::size_t at = 0;
};

void read_bytes(png_structp png, png_bytep data, std::size_t size) {
  ReadContext& c = *static_cast<ReadContext*>(png_get_io_ptr(png));
  if (size > c.bytes.size() - c.at) png_error(png, "cut short");
  std::copy_n(c.bytes.data() + c.at, size, data);
  c.at += size;
}

[[noreturn]] void on_read_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void append_texts(png_structp png, png_infop info, std::vector<PngText>& out) {
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    out.emplace_back(texts[i].key, texts[i].text ? texts[i].text : "");
  }
}

// Reads the whole file (the rows one at a time into `row`, so a foreign picture of any
// size costs one row), gathering the texts before and after the pixels.
bool decode_texts(png_structp png, png_infop info, png_infop end, std::vector<std::uint8_t>& row,
                  std::vector<PngText>& texts) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  row.resize(png_get_rowbytes(png, info));
  const png_uint_32 height = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
  }
  png_read_end(png, end);
  append_texts(png, info, texts);
  append_texts(png, end, texts);
  return true;
}

}  // namespace

std::size_t png_row_bytes(const PngFormat& f) {
  const std::size_t bits_per_pixel = static_cast<std::size_t>(f.bit_depth) *
                                     (f.colour == PngFormat::Colour::palette ? 1 : 3);
  return (static_cast<std::size_t>(f.width) * bits_per_pixel + 7) / 8;
}

std::optional<PngFailure> write_png(const PngFormat& format, const PngRows& rows, const PngSink& sink,
                                    std::size_t block_bytes) {
  if (format.width <= 0 || format.height <= 0) return PngFailure{PngFailure::Cause::refused, "bad picture size"};
  WriteContext context(sink, block_bytes);
  std::vector<std::uint8_t> row(png_row_bytes(format));
  std::vector<png_color> colours;
  for (const Rgb& c : format.palette) colours.push_back(png_color{c.red, c.green, c.blue});
  std::vector<png_text> texts(format.texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = const_cast<char*>(format.texts[i].first.c_str());
    texts[i].text = const_cast<char*>(format.texts[i].second.c_str());
    texts[i].text_length = format.texts[i].second.size();
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_write_error, on_warning);
  if (!png) return PngFailure{PngFailure::Cause::refused, "out of memory"};
  png_infop info = png_create_info_struct(png);
  bool done = false;
  if (info) {
    png_set_write_fn(png, &context, write_bytes, flush_bytes);
    done = encode(png, info, format, rows, context, row.data(), colours, texts);
  } else {
    context.reason = "out of memory";
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (context.stopped) return PngFailure{PngFailure::Cause::stopped, "stopped"};
  if (done && context.flush()) return std::nullopt;
  if (context.sink_failed) return PngFailure{PngFailure::Cause::sink, "write failed"};
  return PngFailure{PngFailure::Cause::refused, context.reason};
}

std::optional<std::vector<PngText>> read_png_text(std::string_view bytes) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) {
    return std::nullopt;
  }
  ReadContext context(bytes);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_read_error, on_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  png_infop end = info ? png_create_info_struct(png) : nullptr;
  std::vector<std::uint8_t> row;
  std::vector<PngText> texts;
  bool done = false;
  if (info && end) {
    png_set_read_fn(png, &context, read_bytes);
    done = decode_texts(png, info, end, row, texts);
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, end ? &end : nullptr);
  if (!done) return std::nullopt;
  return texts;
}

}  // namespace base

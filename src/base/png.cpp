#include "base/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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

// The image data made in strips (write_png with a parallel runner): the zlib stream's
// parts in order, the first with the stream's header, the last with its check value.
struct Strips {
  std::vector<std::string> parts;
};

// Everything between the long-jump target and the calls that may jump: only plain values
// and the caller's objects live here. False when the library gave up. With `strips`, the
// image data is written as it is, in IDAT chunks, and the texts and IEND after it.
bool encode(png_structp png, png_infop info, const PngFormat& f, const PngRows& rows, WriteContext& context,
            std::uint8_t* row, std::vector<png_color>& colours, std::vector<png_text>& texts,
            const Strips* strips) {
  if (setjmp(png_jmpbuf(png))) return false;
  const bool palette = f.colour == PngFormat::Colour::palette;
  png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height), f.bit_depth,
               palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  if (f.unfiltered) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  if (f.compression_level >= 0) png_set_compression_level(png, f.compression_level);
  png_write_info(png, info);
  if (strips) {
    static const png_byte idat[5] = "IDAT", text[5] = "tEXt", iend[5] = "IEND";
    for (const std::string& part : strips->parts) {
      if (part.empty()) continue;
      png_write_chunk(png, idat, reinterpret_cast<png_const_bytep>(part.data()), part.size());
    }
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
      // Keyword, a zero byte, the text: as png_write_end writes an uncompressed text.
      const png_text& t = texts[static_cast<std::size_t>(i)];
      const std::size_t key = std::strlen(t.key);
      png_write_chunk_start(png, text, static_cast<png_uint_32>(key + 1 + t.text_length));
      png_write_chunk_data(png, reinterpret_cast<png_const_bytep>(t.key), key + 1);
      png_write_chunk_data(png, reinterpret_cast<png_const_bytep>(t.text), t.text_length);
      png_write_chunk_end(png);
    }
    png_write_chunk(png, iend, nullptr, 0);
    png_write_flush(png);
    return true;
  }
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

int bytes_per_pixel(const PngFormat& f) {
  return f.colour == PngFormat::Colour::palette ? 1 : 3 * f.bit_depth / 8;
}

// PNG's filters of one row (`bpp` bytes a pixel; `above` the previous row, zeros for the
// first), into filtered (its filter byte first): the one whose bytes, as signed values,
// have the least sum of magnitudes, as libpng chooses.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, int bpp, bool unfiltered,
                std::vector<std::uint8_t> (&trial)[5], std::vector<std::uint8_t>& filtered) {
  auto paeth = [](int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  };
  const std::size_t step = static_cast<std::size_t>(bpp);
  int best = 0;
  std::uint64_t least = ~std::uint64_t{0};
  for (int type = 0; type < (unfiltered ? 1 : 5); ++type) {
    std::vector<std::uint8_t>& t = trial[type];
    t.resize(n + 1);
    t[0] = static_cast<std::uint8_t>(type);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int a = i >= step ? row[i - step] : 0, b = above[i], c = i >= step ? above[i - step] : 0;
      int predicted = 0;
      switch (type) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = paeth(a, b, c); break;
        default: break;
      }
      const auto value = static_cast<std::uint8_t>(row[i] - predicted);
      t[i + 1] = value;
      sum += value < 128 ? value : 256 - value;
    }
    if (sum < least) {
      least = sum;
      best = type;
    }
  }
  filtered.swap(trial[best]);
}

// The image data of the picture in strips of rows, each made, filtered and deflated by one
// task of `parallel`. Nothing (and *stopped set) when the rows stopped; false from zlib
// is taken as no memory.
std::optional<Strips> compress_strips(const PngFormat& f, const PngRows& rows, const PngParallel& parallel,
                                      bool& stopped, std::string& reason) {
  const std::size_t n = png_row_bytes(f);
  const int bpp = bytes_per_pixel(f);
  // Strips of at least 256 KB of rows, at most 256 of them.
  const int rows_per_strip = std::max(1, std::max(f.height / 256, static_cast<int>((std::size_t{1} << 18) / (n + 1))));
  const int count = (f.height + rows_per_strip - 1) / rows_per_strip;
  const int level = f.compression_level >= 0 ? f.compression_level : Z_DEFAULT_COMPRESSION;
  Strips strips;
  strips.parts.resize(static_cast<std::size_t>(count));
  std::vector<uLong> checks(static_cast<std::size_t>(count), 0);
  std::vector<std::size_t> lengths(static_cast<std::size_t>(count), 0);
  std::atomic<bool> stop{false}, failed{false};
  auto strip = [&](int k) {
    const int first = k * rows_per_strip, last = std::min(f.height, first + rows_per_strip);
    std::vector<std::uint8_t> above(n, 0), row(n), filtered, trial[5];
    if (first > 0 && !rows(first - 1, above.data())) {
      stop.store(true);
      return;
    }
    // The stream's memory is let go however the strip ends (a bad_alloc included).
    struct Stream {
      z_stream z{};
      bool open = false;
      ~Stream() {
        if (open) deflateEnd(&z);
      }
    } stream;
    z_stream& z = stream.z;
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      failed.store(true);
      return;
    }
    stream.open = true;
    std::string& out = strips.parts[static_cast<std::size_t>(k)];
    uLong check = adler32(0, nullptr, 0);
    std::size_t length = 0;
    bool ok = true;
    for (int y = first; y < last && ok; ++y) {
      if (!rows(y, row.data())) {
        stop.store(true);
        ok = false;
        break;
      }
      filter_row(row.data(), above.data(), n, bpp, f.unfiltered, trial, filtered);
      check = adler32(check, filtered.data(), static_cast<uInt>(filtered.size()));
      length += filtered.size();
      z.next_in = filtered.data();
      z.avail_in = static_cast<uInt>(filtered.size());
      const int flush = y + 1 < last ? Z_NO_FLUSH : (k + 1 < count ? Z_SYNC_FLUSH : Z_FINISH);
      do {
        const std::size_t at = out.size();
        out.resize(at + std::max<std::size_t>(n, 1 << 16));
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = static_cast<uInt>(out.size() - at);
        const int result = deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        if (result == Z_STREAM_ERROR) {
          failed.store(true);
          ok = false;
          break;
        }
      } while (z.avail_out == 0);
      row.swap(above);
    }
    checks[static_cast<std::size_t>(k)] = check;
    lengths[static_cast<std::size_t>(k)] = length;
  };
  parallel(count, [&](int k) {
    if (stop.load() || failed.load()) return;
    try {
      strip(k);
    } catch (const std::bad_alloc&) {  // a strip's buffers: the write fails, the program goes on
      failed.store(true);
    }
  });
  if (stop.load()) {
    stopped = true;
    return std::nullopt;
  }
  if (failed.load()) {
    reason = "out of memory";
    return std::nullopt;
  }
  // The zlib header (deflate, a 32 KB window, FLEVEL as zlib writes it for the level) and
  // the Adler-32 of the whole filtered data, combined from the strips'.
  const int flevel = level == Z_DEFAULT_COMPRESSION ? 2 : level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned header = 0x7800u | static_cast<unsigned>(flevel) << 6;
  const unsigned fcheck = 31 - header % 31;
  const std::string head{static_cast<char>(header >> 8), static_cast<char>((header | fcheck) & 255)};
  strips.parts.front().insert(0, head);
  uLong check = checks[0];
  for (std::size_t k = 1; k < checks.size(); ++k) {
    check = adler32_combine(check, checks[k], static_cast<z_off_t>(lengths[k]));
  }
  for (int shift = 24; shift >= 0; shift -= 8) strips.parts.back().push_back(static_cast<char>((check >> shift) & 255));
  return strips;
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
                                    std::size_t block_bytes, const PngParallel& parallel) {
  if (format.width <= 0 || format.height <= 0) return PngFailure{PngFailure::Cause::refused, "bad picture size"};
  std::optional<Strips> strips;
  if (parallel) {
    bool stopped = false;
    std::string reason;
    strips = compress_strips(format, rows, parallel, stopped, reason);
    if (stopped) return PngFailure{PngFailure::Cause::stopped, "stopped"};
    if (!strips) return PngFailure{PngFailure::Cause::refused, reason};
  }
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
    done = encode(png, info, format, rows, context, row.data(), colours, texts, strips ? &*strips : nullptr);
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

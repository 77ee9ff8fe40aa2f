/*
 * Packs rows of channel values 0..1 into RGB samples and sends the compressed PNG to an output
 * file. base::write_png drives the work through two callbacks: one asks the source for a row and
 * packs it, the other passes finished blocks to the file. Whatever ended the writing early is then
 * translated into a platform error.
 */
#include "density/png_rgb.h"

#include <cmath>
#include <cstdint>

#include "base/png.h"

namespace density {

namespace {

constexpr int compression_level = 2;

}  // namespace

platform::Status write_rgb_png(platform::OutputFile& out, int width, int height, int bit_depth,
                               const RowSource& source, const std::string& where,
                               const base::PngParallel& run) {
  if (width <= 0 || height <= 0 || (bit_depth != 8 && bit_depth != 16)) {
    return platform::Error{platform::illegal_function_call, where, "bad picture size or depth"};
  }
  base::PngFormat format;
  format.width = width;
  format.height = height;
  format.colour = base::PngFormat::Colour::rgb;
  format.bit_depth = bit_depth;
  format.compression_level = compression_level;
  const std::size_t channels = static_cast<std::size_t>(width) * 3;
  const auto rows = [&](int y, std::uint8_t* row) {
    thread_local std::vector<double> values;  // rows may come from several threads at once
    values.resize(channels);
    if (!source(y, values)) return false;
    if (bit_depth == 16) {
      for (std::size_t i = 0; i < channels; ++i) {  // big-endian, as PNG stores it
        // lround rounds halves away from zero: 0.5 gives 32767.5, so 32768, stored as the bytes
        // 128 and 0.
        const auto v = static_cast<std::uint16_t>(std::lround(values[i] * 65535));
        row[2 * i] = static_cast<std::uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(v & 255);
      }
    } else {
      for (std::size_t i = 0; i < channels; ++i) row[i] = sample_8(values[i]);
    }
    return true;
  };
  // The sink can only answer true or false, so the file's own error is kept here and returned
  // below.
  platform::Status error;
  const auto sink = [&](std::string_view block) {
    error = out.write(block);
    return !error;
  };
  // Blocks of 1 MB: a large picture goes to the file in few writes.
  const auto failure = base::write_png(format, rows, sink, std::size_t{1} << 20, run);
  if (!failure) return std::nullopt;
  switch (failure->cause) {
    case base::PngFailure::Cause::stopped:
      return platform::Error{platform::program_break, where, "stopped"};
    case base::PngFailure::Cause::sink:
      // Without an error from the file, the writer's reason is reported as device_io_error below.
      if (error) return error;
      break;
    case base::PngFailure::Cause::refused:
      break;
  }
  return platform::Error{platform::device_io_error, where, failure->reason};
}

}  // namespace density

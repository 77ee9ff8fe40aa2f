// Writing a true-colour picture as an RGB PNG, 8 or 16 bits a channel, row by row through
// the base's PNG writer into a platform output file. Non-interlaced, no time stamp: the
// same rows give the same bytes. The caller commits the file.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/png.h"
#include "platform/error.h"
#include "platform/files.h"

namespace density {

// Fills row y (0 at the top) as 3 * width channel values 0..1; false stops the writing.
using RowSource = std::function<bool(int y, std::vector<double>& rgb)>;

// A channel value 0..1 as the 8-bit sample the file holds.
inline std::uint8_t sample_8(double value) { return static_cast<std::uint8_t>(std::lround(value * 255)); }

// Writes a width x height picture with `bit_depth` 8 or 16 to `out`, compressed at
// zlib's level 2: a 3840 x 2160 picture of case S took 0.30 s on one core against 0.97 s
// at the default level 6, for 7.4 MB against 6.7 MB. With `run`, the rows are made and compressed in
// strips side by side through it (base::write_png), and `source` is called from several
// threads at once. Fails with platform::program_break when the source stopped, and with
// the file's error or device_io_error (naming `where`) otherwise.
platform::Status write_rgb_png(platform::OutputFile& out, int width, int height, int bit_depth,
                               const RowSource& source, const std::string& where,
                               const base::PngParallel& run = {});

}  // namespace density

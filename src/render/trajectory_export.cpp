/*
 * Turns the drawn points of a trajectory into rows of time, x, y and z, as CSV text or as a NumPy
 * array of doubles. The calls go start(), then add() for the points in trajectory order, then
 * finish(). Rows gather in one buffer that add() writes out once it is large enough, so finish()
 * is needed for the remainder. The NPY header states the row count before any row exists, so
 * start() and add() must agree on which points are kept.
 */
#include "render/trajectory_export.h"

#include <bit>
#include <cstring>

#include "base/number_text.h"

namespace render {

namespace {

constexpr std::size_t flush_bytes = 1 << 20;

// float64 values are stored as they are in memory: the format says little-endian.
static_assert(std::endian::native == std::endian::little);

// Only `text` is folded to lower case, so `tail` must be given in lower case: "RUN.CSV" matches
// ".csv".
bool ends_with(const std::string& text, const char* tail) {
  const std::size_t n = std::strlen(tail);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

void append_number(std::string& out, double v) { out += base::round_trip_text(v); }

}  // namespace

std::optional<ExportFormat> export_format_for(const std::string& path) {
  if (ends_with(path, ".csv")) return ExportFormat::csv;
  if (ends_with(path, ".npy")) return ExportFormat::npy;
  return std::nullopt;
}

// Rounds up because point 0 is always kept: 10 points with every = 4 give 13 / 4 = 3 rows, for
// points 0, 4 and 8. `every` must be at least 1, which the constructor ensures.
std::int64_t export_rows(std::int64_t points, std::int64_t every) {
  return points <= 0 ? 0 : (points + every - 1) / every;
}

std::string npy_header(std::int64_t rows) {
  std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                     std::to_string(rows) + ", 4), }";
  constexpr std::size_t prefix = 10;  // magic (6), version (2), header length (2)
  // Pads the whole header, newline included, to a multiple of 64 bytes: a 65-character dict gives
  // 139 / 64 * 64 = 128.
  const std::size_t total = (prefix + dict.size() + 1 + 63) / 64 * 64;
  dict.resize(total - prefix - 1, ' ');
  dict += '\n';
  std::string header = "\x93NUMPY";
  header += '\x01';
  // Appended as a char, since a zero byte inside a string literal would end the string there.
  header += '\x00';
  header += static_cast<char>(dict.size() & 0xff);
  header += static_cast<char>(dict.size() >> 8);
  return header + dict;
}

TrajectoryExport::TrajectoryExport(platform::OutputFile& out, ExportFormat format,
                                   std::int64_t every, StepCounts counts)
    : out_(out), format_(format), every_(every < 1 ? 1 : every), counts_(counts) {}

platform::Status TrajectoryExport::start() {
  if (format_ == ExportFormat::csv) return out_.write("t,x,y,z\n");
  const std::int64_t drawn = std::int64_t{counts_.total} - counts_.survey - 1;
  return out_.write(npy_header(export_rows(drawn, every_)));
}

platform::Status TrajectoryExport::add(std::span<const DrawPoint> points) {
  for (const DrawPoint& point : points) {
    // The index runs on across calls, so the choice of rows does not depend on how the points are
    // chunked.
    const std::int64_t i = index_++;
    if (i % every_ != 0) continue;
    // The first drawn point is the one after survey + 2 steps, 100002 by default.
    const auto step = static_cast<std::int32_t>(counts_.survey + 2 + i);
    const double row[4] = {static_cast<double>(step_time(step, counts_)),
                           static_cast<double>(point.p.x), static_cast<double>(point.p.y),
                           static_cast<double>(point.p.z)};
    if (format_ == ExportFormat::npy) {
      buffer_.append(reinterpret_cast<const char*>(row), sizeof row);
    } else {
      for (int c = 0; c < 4; ++c) {
        append_number(buffer_, row[c]);
        buffer_ += c < 3 ? ',' : '\n';
      }
    }
  }
  return flush_if_full();
}

platform::Status TrajectoryExport::flush_if_full() {
  if (buffer_.size() < flush_bytes) return std::nullopt;
  return finish();
}

platform::Status TrajectoryExport::finish() {
  if (buffer_.empty()) return std::nullopt;
  auto err = out_.write(buffer_);
  // Cleared even when the write failed, so those rows are not tried again.
  buffer_.clear();
  return err;
}

}  // namespace render

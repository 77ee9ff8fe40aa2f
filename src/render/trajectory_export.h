// The drawn trajectory as data for other tools: a CSV text or a NumPy .npy array of
// float64, one row (t, x, y, z) per point, or per k-th point. Streamed into an OutputFile
// as the points come, so nothing holds the trajectory; it opens no file itself.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "render/trajectory.h"

namespace render {

enum class ExportFormat { csv, npy };

// The format a file name asks for by its ending, .csv or .npy (either case); nullopt
// for any other name.
std::optional<ExportFormat> export_format_for(const std::string& path);

// Rows of an export of `points` drawn points keeping every `every`-th, the first included.
std::int64_t export_rows(std::int64_t points, std::int64_t every);

// The .npy header of an array of `rows` x 4 float64 values, little-endian, C order:
// the magic "\x93NUMPY", version 1.0, the header length (2 bytes, little-endian) and the
// dictionary padded with blanks and ended by a line end to a multiple of 64 bytes.
std::string npy_header(std::int64_t rows);

class TrajectoryExport {
 public:
  // `counts` are the run's step counts, from which the number of drawn points and each
  // point's time follow; `every` >= 1. The first row is the first drawn point (after
  // counts.survey + 2 steps).
  TrajectoryExport(platform::OutputFile& out, ExportFormat format, std::int64_t every,
                   StepCounts counts);

  // The header: the column names of the CSV, the .npy header with the rows to come.
  platform::Status start();
  // The next drawing points, in order: each kept one as t, x, y, z. In the CSV each value
  // is the shortest decimal that reads back as the same float64, as in the .npy.
  platform::Status add(std::span<const DrawPoint> points);
  // Writes out what is buffered; the caller then commits the file.
  platform::Status finish();

 private:
  platform::Status flush_if_full();

  platform::OutputFile& out_;
  const ExportFormat format_;
  const std::int64_t every_;
  const StepCounts counts_;
  std::int64_t index_ = 0;  // of the next drawn point
  std::string buffer_;
};

}  // namespace render

// The analyses of quadflow analyze that write files: a parameter sweep (--sweep) and a
// Poincare section (--section), each as a PNG plot with its numbers as CSV beside it, in
// the output directory. The numbers come from the analysis library, the pictures from the
// plot library; every file goes through the file layer (a temporary name, renamed when
// complete), so an error or a signal leaves no partial file.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "analysis/lyapunov_map.h"
#include "analysis/section.h"
#include "analysis/sweep.h"
#include "app/analyze_options.h"
#include "platform/files.h"

namespace app {

// The base of the files of a sweep: "Case" + the safe selection + "_sweep_" + the
// coefficient, e.g. "CaseB_sweep_dx_yz" (y^2 is "y2", the constant term "1").
std::string sweep_file_stem(const std::string& selection, const analysis::Coefficient& c);

// The base of the files of a section, e.g. "CaseB_section_z0", "CaseB_section_x-1.5".
std::string section_file_stem(const std::string& selection, const analysis::Plane& plane);

// The sweep settings of the options: the coefficient, range and count of --sweep, and
// the spectrum settings of --time, --transient and --step.
analysis::SweepSettings sweep_settings(const AnalyzeOptions& options);

// The section settings of the options: the plane of --section; --step, --transient and
// --time, when given, replace the section's own defaults (0.02, 1000, 20000).
analysis::SectionSettings section_settings(const AnalyzeOptions& options);

// Runs the sweep of the flow `flow` (chosen as `selection`) from --start, or else from the
// selection's start, with options that parse_analyze_options accepted, and writes STEM.png,
// STEM.csv (one line per value) and STEM_orbit.csv (one line per maximum) into
// options.out_dir, which is made when missing. The progress bar goes to `err` when it is a
// terminal; the paths written go to `out`, one a line. Returns the exit status: 0, or 1
// after a file error or when the paths cannot be written (reported on `err`).
int run_sweep(const AnalyzeOptions& options, const std::string& selection, const flow::Flow& flow,
              platform::FileSystem& files, std::FILE* out, std::FILE* err);

// The map settings of the options: the axes of --map (their ranges those of --zoom-into
// when given) and the map's spectrum defaults (analysis::map_defaults) with --time,
// --transient and --step applied.
analysis::MapSettings map_settings(const AnalyzeOptions& options);

// The base of a map's files: "CaseB_map_dx_yz_dy_y", with "_zoom" when --zoom-into is given.
std::string map_file_stem(const std::string& selection, const AnalyzeOptions& options);

// What a map's rows depend on, as text (the key of its rows in a --db file): the flow's
// coefficients, the start, the axes and the spectrum settings, the numbers in hexadecimal
// so that equal texts mean equal values.
std::string map_identity(const flow::CoefficientTable& table, const std::array<double, 3>& start,
                         const analysis::MapSettings& settings);

// Computes rows of a map (as analysis::map_rows, the progress as its fraction done); the
// MPI program hands in one that spreads them over its ranks. `batch` is the most rows to
// hand it at once when they are kept in a --db file (each batch is recorded when it ends;
// run_map takes an eighth of the map's rows, within a quarter of this and this).
struct MapRowComputer {
  std::function<std::vector<analysis::MapPoint>(const std::vector<int>& rows, const flow::LyapunovProgress&)> compute;
  std::size_t batch = 0;
};

// The map's computation in this process: analysis::map_rows on every processor, batches
// of 16 rows per processor.
MapRowComputer local_map_computer(const flow::CoefficientTable& table, const std::array<double, 3>& start,
                                  const analysis::MapSettings& settings);

// The start of a map's flow (from --start, else the selection's start).
std::array<double, 3> map_start(const AnalyzeOptions& options, const std::string& selection);

// Runs the map of `flow` and writes STEM.png and STEM.csv into options.out_dir,
// as run_sweep does. With --db, the rows held in the file are taken from it and the
// others computed a batch at a time, each recorded as it ends, so that a map stopped in
// any way (kill -9 too) resumes with the rows it had; the values are those of an
// uninterrupted map. `computer` computes the rows (local_map_computer when null).
int run_map(const AnalyzeOptions& options, const std::string& selection, const flow::Flow& flow,
            platform::FileSystem& files, std::FILE* out, std::FILE* err, const MapRowComputer* computer = nullptr);

// The same for the section: STEM.png and STEM.csv (x,y,z of each crossing).
int run_section(const AnalyzeOptions& options, const std::string& selection, const flow::Flow& flow,
                platform::FileSystem& files, std::FILE* out, std::FILE* err);

}  // namespace app

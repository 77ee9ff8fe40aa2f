// The analyses of quadflow analyze that write files: a parameter sweep (--sweep) and a
// Poincare section (--section), each as a PNG plot with its numbers as CSV beside it, in
// the output directory. The numbers come from the analysis library, the pictures from the
// plot library; every file goes through the file layer (a temporary name, renamed when
// complete), so an error or a signal leaves no partial file.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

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

// The same for the section: STEM.png and STEM.csv (x,y,z of each crossing).
int run_section(const AnalyzeOptions& options, const std::string& selection, const flow::Flow& flow,
                platform::FileSystem& files, std::FILE* out, std::FILE* err);

}  // namespace app

// The modes of the command line that explore a flow instead of drawing it: --analyze
// (the Lyapunov spectrum and the equilibria of one case, or a table of all 19 computed in
// parallel), --print-code and --print-equations. The numbers come from the analysis
// library (analysis/spectrum.h, analysis/equilibria.h); this module chooses the case as a
// run does, runs the computations and writes the reports.
#pragma once
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/equilibria.h"
#include "flow/lyapunov.h"
#include "flow/vector_field.h"
#include "app/analyze_options.h"
#include "app/options.h"

namespace app {

// One analysed flow.
struct CaseAnalysis {
  std::string selection;  // the case letter, the 31-character code, or the name of --flow
  std::string code;       // empty for a flow that has none
  flow::Point start;
  flow::LyapunovSettings settings;
  flow::LyapunovResult result;
  analysis::EquilibriumSet equilibria;
  flow::CoefficientTable table{};
};

// The selection word of --analyze that asks for every built-in case (any letter case).
bool is_all_selection(const std::string& selection);

// Analyses one flow from `start`, or when unset from its run's start point
// (render::start_point of the selection): its spectrum by analysis::lyapunov_spectrum and
// its equilibria.
CaseAnalysis analyze_case(const std::string& selection, const flow::Flow& flow,
                          const flow::LyapunovSettings& settings,
                          const flow::LyapunovProgress& progress = {},
                          std::optional<flow::Point> start = std::nullopt);
// The same for the flow of a code.
CaseAnalysis analyze_case(const std::string& selection, const std::string& code,
                          const flow::LyapunovSettings& settings,
                          const flow::LyapunovProgress& progress = {},
                          std::optional<flow::Point> start = std::nullopt);

// Analyses the 19 built-in cases, in catalogue order, their spectra as one batch of
// analysis::checked_spectra on up to `threads` workers of the pool at once (0: all). `progress`
// is called on the calling thread only, about ten times a second, with the fraction of all
// the work done. `start` as for analyze_case.
std::vector<CaseAnalysis> analyze_catalogue(const flow::LyapunovSettings& settings,
                                            unsigned threads,
                                            const flow::LyapunovProgress& progress = {},
                                            std::optional<flow::Point> start = std::nullopt);

// The report of one flow for a person, several lines each ended by "\n".
std::string analysis_report(const CaseAnalysis& analysis);

// One check of `result` for a person: what was measured against which limit, in words
// ("persists FAILED: lambda1 0.000378 at step h/4, needs at least 0.008589").
std::string check_text(const flow::Check& check, const flow::LyapunovResult& result);

// The equilibria of a flow for a person: a line "equilibria" with their number (or
// "none"), then per equilibrium its point, kind and eigenvalues; a continuum is said so
// with the points found on it. Lines ended by "\n", names padded as in analysis_report.
std::string equilibria_report(const analysis::EquilibriumSet& equilibria);

// The equilibria as a JSON object: {"continuum":..,"points":[{"point":[x,y,z],
// "type":"saddle-focus","unstable_dimension":2,"eigenvalues":[[re,im],..],
// "relative_residual":..},..],"continuum_points":[[x,y,z],..],"failed_paths":0}.
std::string equilibria_json(const analysis::EquilibriumSet& equilibria);

// A table of several flows, one line each under a heading line, and a line with the
// settings.
std::string analysis_table(const std::vector<CaseAnalysis>& analyses);

// One flow as a JSON object, or several as a JSON array of such objects; one line,
// ended by "\n". Texts are escaped so the output is valid JSON whatever bytes a code
// holds: bytes above 127 are taken as the characters U+0080..U+00FF.
std::string analysis_json(const CaseAnalysis& analysis);
std::string analysis_json(const std::vector<CaseAnalysis>& analyses);

// Runs the analysis of `options`: the result goes to `out`; the prompt, the progress bar
// (only when `err` is a terminal) and error reports go to `err`. Returns the exit status:
// 0, or 1 when the input ended before a case was chosen, a file could not be written or
// the output could not (one line on `err`).
int run_analysis_mode(const AnalyzeOptions& options, std::FILE* out, std::FILE* err);

// Runs --print-code or --print-equations (the mode of `options`) as run_analysis_mode
// runs an analysis.
int run_print_mode(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace app

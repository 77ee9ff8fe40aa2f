/*
 * Turns the choice of a flow into figures and the figures into text for a person or as JSON.
 * run_analysis_mode settles the flow, fills a CaseAnalysis through analyze_case or
 * analyze_catalogue, hands it to one of the formatters and prints the finished text in a single
 * call; sweeps, sections and maps leave earlier through their own runners. The formatters only
 * read a CaseAnalysis, so its result and equilibria must be filled before they are called. Reports
 * round their figures through fixed, general or check_figure and give settings through exact,
 * while JSON passes the stored values to json::number without rounding them first.
 */
#include "app/analyze.h"


#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <complex>

#include "analysis/spectrum.h"
#include "base/json.h"
#include "app/analysis_plots.h"
#include "app/case_selection.h"
#include "app/command.h"
#include "app/output_status.h"
#include "app/progress_bar.h"
#include "flow/case_catalogue.h"
#include "flow/equations.h"
#include "parallel/task_group.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/number_text.h"
#include "platform/speaker.h"
#include "platform/text_escape.h"
#include "render/trajectory.h"

namespace app {

namespace json = base::json;

namespace {

// The whole text, however long (a fixed-point 1e300 has 301 digits): never cut short.
std::string format(const char* pattern, long double value) {
  char text[64];
  // snprintf returns the length the full text needs even when it stored less, so this first call
  // also measures the buffer for a second one.
  const int length = std::snprintf(text, sizeof text, pattern, value);
  if (length < 0) return "?";
  if (static_cast<std::size_t>(length) < sizeof text) return text;
  // The extra character is room for the terminating null that snprintf writes; pop_back removes it
  // again, so that size() is the length of the text alone.
  std::string whole(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(whole.data(), whole.size(), pattern, value);
  whole.pop_back();
  return whole;
}

// A value rounded to `decimals` places with a blank for the sign of positive values; a
// value that rounds to zero is shown as zero, never as -0.
std::string fixed(long double value, int decimals) {
  // The leading blank stands where a positive number has its blank for the sign, so a caller may
  // cut off the first character here too.
  if (!std::isfinite(value)) return " not finite";
  // The limit is half a unit of the last place. With 5 decimals it is 0.000005, so -0.000004
  // becomes 0 and prints as " 0.00000" where printf alone would give "-0.00000".
  if (std::fabs(value) < 0.5L * std::pow(10.0L, -decimals)) value = 0;
  char pattern[16];
  // The doubled percent sign leaves one in the result: decimals = 5 builds the pattern "% .5Lf",
  // whose blank flag reserves the place of the sign.
  std::snprintf(pattern, sizeof pattern, "%% .%dLf", decimals);
  return format(pattern, value);
}

// A computed value (an equilibrium's coordinates, an eigenvalue) to six significant
// digits, as the measured columns keep their fixed decimals.
std::string general(long double value) { return format("%.6Lg", value); }

// An exact value (a setting, the start, the bound, the escape time) as the shortest text
// that reads back as its double, as JSON gives it; one beyond a double's range as the
// shortest text of the extended value. Never cut short, never "1e+4000" for a double.
std::string exact(long double value) {
  if (auto text = platform::shortest_double_text(value)) return *text;
  if (auto text = platform::shortest_text(value)) return *text;
  // Reached when neither conversion gave a text. NaN is tested first because NaN < 0 is false,
  // which would turn it into "inf".
  return std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
}

// A code or selection in the text report: every byte outside printable ASCII as \xhh, so
// that no control byte of a code reaches the terminal.
std::string shown_bytes(const std::string& text) {
  return platform::escape_bytes(text, platform::EscapeRule::printable_ascii);
}

// Pads on the right and counts bytes. A text already longer than the width comes back whole, so it
// pushes the rest of its line to the right and loses nothing.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

std::string point_text(const flow::Point& p) {
  return "(" + exact(p.x) + ", " + exact(p.y) + ", " + exact(p.z) + ")";
}

std::string settings_text(const flow::LyapunovSettings& s) {
  return "averaged over t = " + exact(s.time) + " after a transient of " + exact(s.transient) +
         ", RK4 step " + exact(s.step);
}

// Both callers test for the unbounded verdict first, since the escape time has a meaning only
// there. The bound comes from the settings, the time from the result.
std::string escape_text(const flow::LyapunovResult& r, const flow::LyapunovSettings& s) {
  return "left |x|, |y|, |z| <= " + exact(s.bound) + " at t = " + exact(r.escape_time);
}

// The step and window the figures were computed at: the settings', or the run at half
// the step that the step check reported.
flow::LyapunovSettings figures_settings(const CaseAnalysis& a) {
  flow::LyapunovSettings s = a.settings;
  // A figures_step of 0 means that the figures belong to the settings as they stand. Step and time
  // are replaced together, because a window goes with the step it was integrated at; transient and
  // bound stay as set.
  if (a.result.checks.figures_step > 0) {
    s.step = a.result.checks.figures_step;
    s.time = a.result.checks.figures_time;
  }
  return s;
}

// A figure of a check, to four significant digits.
std::string check_figure(double v) { return format("%.4Lg", static_cast<long double>(v)); }

// "what ok: measured 0.0005514 where, at most 0.01083", or "what FAILED: measured 0.02
// where, needs at most 0.01083": what was measured, against which limit, said in words.
std::string held_to(const std::string& what, bool passed, const std::string& measured, double value,
                    const std::string& bound, double limit, const std::string& where = "") {
  // The passed flag alone picks the wording; value and limit are not compared here. A check that
  // can fail with its value inside the limit therefore needs its own sentence in check_text, or
  // the line would contradict its own numbers.
  return what + (passed ? " ok: " : " FAILED: ") + measured + " " + check_figure(value) + where + ", " +
         (passed ? "" : "needs ") + bound + " " + check_figure(limit);
}

}  // namespace

// Picks the wording by the name of the check. The result is needed only for the extents and for
// the planar verdict; the rest comes from the check itself.
std::string check_text(const flow::Check& c, const flow::LyapunovResult& r) {
  const bool p = c.passed;
  if (c.name == "finite") return p ? "figures finite ok" : "figures finite FAILED: a figure is not a finite number";
  if (c.name == "divergence") return held_to("divergence not positive", p, "mean divergence", c.value, "at most", c.limit);
  if (c.name == "sum") return held_to("sum = divergence", p, "|sum - mean divergence|", c.value, "at most", c.limit);
  if (c.name == "middle") return held_to("middle exponent zero", p, "|lambda2|", c.value, "at most", c.limit);
  if (c.name == "extents") {
    // Extents are given relative to the first one, so 4, 2 and 1 read as "1 : 0.5 : 0.25". When
    // the first is zero the divisor becomes 1, which avoids dividing by zero.
    const double largest = r.extents[0] > 0 ? r.extents[0] : 1;
    return held_to("extents 1 : " + check_figure(r.extents[1] / largest) + " : " + check_figure(r.extents[2] / largest),
                   p, "thinnest", c.value, "at least", c.limit);
  }
  if (c.name == "strength") return held_to("strength", p, "lambda1", c.value, "at least", c.limit);
  if (c.name == "step") {
    // Must come before the general wording: for a planar orbit the movement of lambda1 is shown
    // for information only, and the sentence below would present it as held to the limit.
    if (p && r.verdict == flow::Verdict::planar) {
      return "half step planar too (its lambda1, an artefact, not compared: |d lambda1| " + check_figure(c.value) + ")";
    }
    // The check failed although lambda1 moved by no more than the limit, for example by 0.001 with
    // 0.01 allowed. The cause is then the verdict at half the step, and "needs at most 0.01" would
    // make no sense.
    if (!p && c.value <= c.limit) {
      return "half step DISAGREES: the verdict at half the step is of another kind or doubtful (|d lambda1| " +
             check_figure(c.value) + ", within " + check_figure(c.limit) + ")";
    }
    const std::string measured = "lambda1 moves by " + check_figure(c.value) + " at half the step, ";
    return p ? "half step agrees: " + measured + "at most " + check_figure(c.limit)
             : "half step DISAGREES: " + measured + "needs at most " + check_figure(c.limit);
  }
  if (c.name == "settling") {
    return held_to("settling", p, "lambda1 falls by", c.value, "at most", c.limit,
                   " from the window's first quarter to its last");
  }
  if (c.name == "persists") {
    // The same case as for the half step with the comparison turned round, because this limit is a
    // lower one: lambda1 is large enough, yet the check failed, so the kind of motion is named as
    // the cause.
    if (!p && c.value >= c.limit) {
      return "persists FAILED: the motion continued at step h/4 is not chaotic (lambda1 " + check_figure(c.value) + ")";
    }
    return held_to("persists", p, "lambda1", c.value, "at least", c.limit, " at step h/4");
  }
  // A check whose name is not handled above still gets a readable line, so adding one to the
  // library does not make it vanish from the report.
  return held_to(c.name, p, "value", c.value, "limit", c.limit);
}

namespace {

// The shorter name of a flow in the table: its letter, or "code".
std::string short_name(const CaseAnalysis& a) {
  // The length of the selection decides. At case_code_length it counts as a code and a.code is
  // returned in full, so this name can be as wide as a whole code and analysis_table has to
  // measure it.
  return shown_bytes(a.selection.size() == flow::case_code_length ? a.code : a.selection);
}

// A part of a root or an eigenvalue below 1e-12 of the largest magnitude beside it (and
// of 1) is rounding left over from a zero: shown as 0, never as -0 or 1e-51.
double shown(double v, double scale) { return std::fabs(v) < 1e-12 * std::max(1.0, scale) ? 0 : v; }

std::string triple_text(const std::array<double, 3>& p) {
  // Rounding residue is judged against the largest coordinate. For (1e-14, 3, 5) the scale is 5
  // and the threshold 5e-12, so the point prints as (0, 3, 5).
  const double scale = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
  return "(" + general(shown(p[0], scale)) + ", " + general(shown(p[1], scale)) + ", " +
         general(shown(p[2], scale)) + ")";
}

// An eigenvalue as "-1.35", "0.175+1.19i" or "0.175-1.19i".
std::string eigenvalue_text(std::complex<double> v, double scale) {
  std::string text = general(shown(v.real(), scale));
  // Cleaned before the test below, so that a real eigenvalue carrying an imaginary residue of
  // 1e-17 prints as a plain number without an "i" part.
  const double imag = shown(v.imag(), scale);
  // The sign is written as text and the magnitude without it, because general gives no plus sign
  // and the two parts would otherwise run together.
  if (imag != 0) text += (imag > 0 ? "+" : "-") + general(std::fabs(imag)) + "i";
  return text;
}

// The kind of an equilibrium, with the dimension of its unstable manifold where it has
// one of each kind: "saddle-focus, unstable manifold 2-dimensional".
std::string kind_text(const analysis::Equilibrium& e) {
  std::string text = analysis::equilibrium_type_name(e.type);
  if (e.type == analysis::EquilibriumType::saddle ||
      e.type == analysis::EquilibriumType::saddle_focus) {
    text += ", unstable manifold " + std::to_string(e.unstable_dimension) + "-dimensional";
  }
  return text;
}

// The number of equilibria for the table: "2", "0", or "cont." for a continuum.
std::string equilibria_count(const analysis::EquilibriumSet& set) {
  // A continuum takes precedence over the number of isolated points. A question mark means that
  // the count may be too low: 2 points with one failed path read "2?".
  if (set.continuum) return "continuum";
  return std::to_string(set.points.size()) + (set.failed_paths > 0 ? "?" : "");
}

// JSON

std::string json_triple(const std::array<long double, 3>& v) {
  return "[" + json::number(v[0]) + "," + json::number(v[1]) + "," + json::number(v[2]) + "]";
}

std::string json_point(const std::array<double, 3>& p) {
  return "[" + json::number(p[0]) + "," + json::number(p[1]) + "," + json::number(p[2]) + "]";
}

// The equations of an analysed flow: of its code when it has one, else of its table.
std::string analysis_equations(const CaseAnalysis& a) {
  return a.code.empty() ? flow::format_equations(a.table) : flow::format_equations(a.code);
}

// Builds the object without a line end, so that it can stand alone or inside an array;
// analysis_json adds the newline. Figures that the verdict leaves without a meaning are written as
// null instead of a number that could be mistaken for a result.
std::string json_object(const CaseAnalysis& a) {
  const flow::LyapunovResult& r = a.result;
  const bool unbounded = r.verdict == flow::Verdict::unbounded;
  std::string o = "{";
  o += "\"selection\":" + json::string(a.selection);
  o += ",\"code\":" + (a.code.empty() ? std::string("null") : json::string(a.code));
  o += ",\"equations\":" + json::string(analysis_equations(a));
  o += ",\"start\":" + json_triple({a.start.x, a.start.y, a.start.z});
  o += ",\"time\":" + json::number(a.settings.time);
  o += ",\"transient\":" + json::number(a.settings.transient);
  // This is the step that was asked for. figures_step further down is the one the figures were
  // computed at, and the two differ when the step check reported its own run.
  o += ",\"step\":" + json::number(a.settings.step);
  o += ",\"steps\":" + std::to_string(r.steps);
  o += ",\"verdict\":" + json::string(flow::verdict_name(r.verdict));
  o += ",\"reason\":" + json::string(r.checks.reason);
  o += ",\"figures_step\":" + json::number(figures_settings(a).step);
  o += ",\"figures_time\":" + json::number(figures_settings(a).time);
  o += ",\"checks\":[";
  // The comma goes before each entry except the first, so an empty list gives "[]" with no stray
  // comma.
  for (std::size_t i = 0; i < r.checks.list.size(); ++i) {
    const flow::Check& c = r.checks.list[i];
    o += std::string(i > 0 ? "," : "") + "{\"name\":" + json::string(c.name) +
         ",\"passed\":" + (c.passed ? "true" : "false") + ",\"value\":" + json::number(c.value) +
         ",\"limit\":" + json::number(c.limit) + "}";
  }
  o += "]";
  o += ",\"extents\":" + json_triple({r.extents[0], r.extents[1], r.extents[2]});
  // An unbounded orbit has no averages over a window, so it gets its escape time and the bound it
  // left, with null for the exponents and what derives from them. The bound key appears in this
  // branch only.
  if (unbounded) {
    o += ",\"escape_time\":" + json::number(r.escape_time);
    o += ",\"bound\":" + json::number(a.settings.bound);
    o += ",\"exponents\":null,\"standard_errors\":null,\"sum\":null,\"mean_divergence\":null";
    o += ",\"kaplan_yorke\":null";
  } else {
    o += ",\"escape_time\":null";
    o += ",\"exponents\":" + json_triple(r.exponents);
    o += ",\"standard_errors\":" + json_triple(r.standard_errors);
    o += ",\"sum\":" + json::number(r.sum);
    o += ",\"mean_divergence\":" + json::number(r.mean_divergence);
    o += ",\"kaplan_yorke\":" + json::number(r.kaplan_yorke);
  }
  o += ",\"equilibria\":" + equilibria_json(a.equilibria);
  return o + "}";
}

// Chooses the flow as a run does, prompting on `err` when the selection names none.
platform::Status choose_flow(std::string& selection, const std::optional<flow::Flow>& given, flow::Flow& chosen,
                             std::FILE* err) {
  return choose_flow_prompting_on(err, selection, given, chosen);
}

}  // namespace

bool is_all_selection(const std::string& selection) {
  if (selection.size() != 3) return false;
  std::string lower = selection;
  // tolower is undefined for negative values, and a plain char above 127 can be negative; the cast
  // to unsigned char keeps such bytes in range.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "all";
}

// Computes the spectrum first and the equilibria second, on the same table. Progress is passed to
// the spectrum alone, so the search for equilibria runs after its last report.
CaseAnalysis analyze_case(const std::string& selection, const flow::Flow& flow,
                          const flow::LyapunovSettings& settings,
                          const flow::LyapunovProgress& progress,
                          std::optional<flow::Point> start) {
  // The values follow the order of the fields in CaseAnalysis, so moving a field there means
  // changing this line. The two empty braces are the result and the equilibria, filled just below.
  CaseAnalysis a{selection, flow.code, start ? *start : render::start_point(selection), settings, {}, {}, flow.table};
  a.result = analysis::checked_spectrum(a.table, a.start, settings, {}, progress);
  a.equilibria = analysis::find_equilibria(a.table);
  return a;
}

CaseAnalysis analyze_case(const std::string& selection, const std::string& code,
                          const flow::LyapunovSettings& settings,
                          const flow::LyapunovProgress& progress,
                          std::optional<flow::Point> start) {
  return analyze_case(selection, flow::flow_of_code(code), settings, progress, start);
}

std::vector<CaseAnalysis> analyze_catalogue(const flow::LyapunovSettings& settings,
                                            unsigned threads,
                                            const flow::LyapunovProgress& progress,
                                            std::optional<flow::Point> start) {
  // One index stands for the same case in the catalogue, the jobs, the spectra and the results.
  // Both vectors get their full size here and never grow, so references to their elements stay
  // valid while they are filled.
  const std::size_t count = flow::case_catalogue.size();
  std::vector<CaseAnalysis> results(count);
  std::vector<analysis::SpectrumJob> jobs(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& entry = flow::case_catalogue[i];
    CaseAnalysis& a = results[i];
    a.selection = entry.letter;
    a.code = entry.code;
    // A given start applies to all the cases; without one, each case gets the start point of its
    // own selection.
    a.start = start ? *start : render::start_point(a.selection);
    a.settings = settings;
    // Decoded once into the job and copied from there, so that the spectrum, the equilibria and
    // the report rest on the same coefficients.
    flow::decode_case_code(a.code, jobs[i].table);
    a.table = jobs[i].table;
    jobs[i].start = a.start;
  }
  // This batch must be complete before the next stage, which reads spectra. Progress covers only
  // this part of the work.
  const auto spectra =
      analysis::checked_spectra(jobs, settings, {}, threads, progress);
  // The equilibria too on every worker: 19 in turn took 20 ms, a twentieth of the batch.
  parallel::run_indexed(static_cast<int>(count), [&](int i) {
    const auto k = static_cast<std::size_t>(i);
    results[k].result = spectra[k];
    results[k].equilibria = analysis::find_equilibria(jobs[k].table);
  });
  return results;
}

std::string analysis_report(const CaseAnalysis& a) {
  const flow::LyapunovResult& r = a.result;
  // Has to agree with the width in equilibria_report, whose lines are appended below, and with the
  // labels that run_analysis_mode pads by hand.
  const int width = 18;
  auto row = [&](const char* name, const std::string& value) {
    return padded(name, width) + value + "\n";
  };
  std::string out;
  // A flow without a code shows its name under "flow". A case letter gives the rows "case" and
  // "code", while a code given as the selection gives only "code", since a case row would repeat
  // the same text.
  if (a.code.empty()) {
    out += row("flow", shown_bytes(a.selection));
  } else {
    if (a.selection.size() != flow::case_code_length) out += row("case", shown_bytes(a.selection));
    out += row("code", shown_bytes(a.code));
  }
  out += row("equations", analysis_equations(a));
  out += row("start", point_text(a.start));
  // With no averages to show, the verdict line takes the place of the exponents, the sum, the
  // dimension and the checks.
  if (r.verdict == flow::Verdict::unbounded) {
    out += row("verdict", std::string("unbounded: ") + escape_text(r, a.settings));
  } else {
    const auto& l = r.exponents;
    const auto& e = r.standard_errors;
    out += row("exponents", fixed(l[0], 5) + "  " + fixed(l[1], 5) + "  " + fixed(l[2], 5));
    out += row("standard errors", fixed(e[0], 5) + "  " + fixed(e[1], 5) + "  " + fixed(e[2], 5));
    out += row("sum", fixed(r.sum, 6) + "   mean divergence " + fixed(r.mean_divergence, 6));
    // The dimension needs no column for a sign, so the blank that fixed puts first is cut off:
    // 2.06 arrives as " 2.0600" and prints as "2.0600". The exponents keep theirs so that their
    // digits line up.
    out += row("Kaplan-Yorke dim.", fixed(r.kaplan_yorke, 4).substr(1));
    out += row("verdict", flow::verdict_name(r.verdict) +
                              (r.checks.reason.empty() ? std::string() : ": " + r.checks.reason));
    std::string checks;
    // "; " between checks: a check's own text holds commas.
    for (const flow::Check& c : r.checks.list) checks += (checks.empty() ? "" : "; ") + check_text(c, r);
    if (!checks.empty()) out += row("checks", checks);
  }
  out += equilibria_report(a.equilibria);
  // Names the step and window behind the figures above, which may be those of the half-step run
  // and not the ones asked for. The empty name indents the line to the value column.
  out += row("", settings_text(figures_settings(a)) + ", " + std::to_string(r.steps) + " steps");
  return out;
}

std::string equilibria_report(const analysis::EquilibriumSet& set) {
  const std::size_t width = 18;
  std::string out = padded("equilibria", width);
  // "none" needs both conditions. With no isolated point but a continuum, the line reads "0
  // isolated, and a continuum".
  if (set.points.empty() && !set.continuum) {
    out += "none";
  } else {
    out += std::to_string(set.points.size());
    if (set.continuum) out += " isolated, and a continuum";
  }
  out += "\n";
  for (std::size_t i = 0; i < set.points.size(); ++i) {
    const analysis::Equilibrium& e = set.points[i];
    out += padded("  " + std::to_string(i + 1), width) + triple_text(e.point) + ": " + kind_text(e) + "\n";
    // One scale serves all three eigenvalues, taken from the largest modulus. At modulus 10 the
    // threshold is 1e-11, so a real part of 1e-13 beside an imaginary part of 1.2 prints as
    // "0+1.2i".
    const double scale = std::max({std::abs(e.eigenvalues[0]), std::abs(e.eigenvalues[1]),
                                   std::abs(e.eigenvalues[2])});
    out += padded("", width) + "eigenvalues " + eigenvalue_text(e.eigenvalues[0], scale) + ", " +
           eigenvalue_text(e.eigenvalues[1], scale) + ", " + eigenvalue_text(e.eigenvalues[2], scale) + "\n";
  }
  if (set.continuum) {
    std::string points;
    for (const auto& p : set.continuum_points) points += (points.empty() ? "" : ", ") + triple_text(p);
    out += padded("  continuum", width) + "through " + points + "\n";
  }
  // The count in the first line carries no mark of its own, so this note is what tells the reader
  // that the list may be short.
  if (set.failed_paths > 0) {
    out += padded("", width) + std::to_string(set.failed_paths) +
           " of the 8 homotopy paths could not be followed: the list may be incomplete\n";
  }
  return out;
}

std::string equilibria_json(const analysis::EquilibriumSet& set) {
  std::string o = "{\"continuum\":" + std::string(set.continuum ? "true" : "false") + ",\"points\":[";
  for (std::size_t i = 0; i < set.points.size(); ++i) {
    const analysis::Equilibrium& e = set.points[i];
    if (i > 0) o += ",";
    o += "{\"point\":" + json_point(e.point);
    o += ",\"type\":" + json::string(analysis::equilibrium_type_name(e.type));
    o += ",\"unstable_dimension\":" + std::to_string(e.unstable_dimension);
    o += ",\"eigenvalues\":[";
    // Each eigenvalue is a pair of real and imaginary part even when it is real. Unlike in the
    // report, a tiny residue is not set to zero, so a reader of the JSON has to apply a tolerance.
    for (int k = 0; k < 3; ++k) {
      if (k > 0) o += ",";
      o += "[" + json::number(e.eigenvalues[k].real()) + "," + json::number(e.eigenvalues[k].imag()) + "]";
    }
    o += "],\"relative_residual\":" + json::number(e.relative_residual) + "}";
  }
  o += "],\"continuum_points\":[";
  for (std::size_t i = 0; i < set.continuum_points.size(); ++i) {
    o += (i > 0 ? "," : "") + json_point(set.continuum_points[i]);
  }
  return o + "],\"failed_paths\":" + std::to_string(set.failed_paths) + "}";
}

std::string analysis_table(const std::vector<CaseAnalysis>& analyses) {
  // Starts at the length of the heading "case". The names are measured in a pass of their own
  // because the heading, written first, already needs the final width.
  std::size_t name_width = 4;
  for (const auto& a : analyses) name_width = std::max(name_width, short_name(a).size());
  std::string out = padded("case", name_width) +
                    "   exponent 1  std error   exponent 2   exponent 3        sum"
                    "   divergence  dimension  equilibria  verdict\n";
  for (const auto& a : analyses) {
    const flow::LyapunovResult& r = a.result;
    std::string line = padded(short_name(a), name_width) + "  ";
    // One sentence replaces the columns here, so anything that reads the table by column has to
    // expect such rows.
    if (r.verdict == flow::Verdict::unbounded) {
      line += "unbounded: " + escape_text(r, a.settings);
    } else {
      // The widths are set against the heading above, so the two must be changed together. They
      // are minimum widths: a longer number shifts the rest of its line.
      line += padded(fixed(r.exponents[0], 5), 11) + "  " + padded(fixed(r.standard_errors[0], 5), 9) +
              "  " + padded(fixed(r.exponents[1], 5), 11) + "  " + padded(fixed(r.exponents[2], 5), 11) +
              "  " + padded(fixed(r.sum, 6), 10) + "  " + padded(fixed(r.mean_divergence, 6), 10) +
              "  " + padded(fixed(r.kaplan_yorke, 4), 9) + "  " + padded(equilibria_count(a.equilibria), 10) +
              "  " + flow::verdict_name(r.verdict);
    }
    out += line + "\n";
  }
  // The settings come from the first analysis, which presumes that all of them were run with the
  // same ones, as analyze_catalogue does. They are the settings asked for; a case with figures
  // from another step is explained by its reason below.
  if (!analyses.empty()) out += settings_text(analyses.front().settings) + "\n";
  // What a check decided, or the step the figures come from, below the table.
  for (const auto& a : analyses) {
    if (!a.result.checks.reason.empty()) out += short_name(a) + ": " + a.result.checks.reason + "\n";
  }
  return out;
}

std::string analysis_json(const CaseAnalysis& analysis) { return json_object(analysis) + "\n"; }

// Joins the objects with commas and ends the line once. An empty vector gives "[]".
std::string analysis_json(const std::vector<CaseAnalysis>& analyses) {
  std::string out = "[";
  for (std::size_t i = 0; i < analyses.size(); ++i) {
    if (i > 0) out += ",";
    out += json_object(analyses[i]);
  }
  return out + "]\n";
}

namespace {

// The flow of the selection (or of --flow) as a run chooses it (the prompt for a selection
// that is not understood, said first): its selection and flow, or the exit status when none
// was had.
std::optional<int> choose_selection(const std::string& given, const std::optional<flow::Flow>& flow_given,
                                    bool analysis, std::string& selection, flow::Flow& chosen, std::FILE* err) {
  // An empty return value means that selection and chosen are ready and the caller goes on; a
  // number is the exit status to return at once.
  selection = given;
  // With a flow given directly the selection is not examined. Otherwise the complaint is printed
  // before the choice, so that a prompt that follows it is understood.
  const auto complaint = flow_given ? std::nullopt : selection_complaint(selection, analysis);
  if (complaint) std::fprintf(err, "quadflow: %s\n", complaint->c_str());
  if (auto error = choose_flow(selection, flow_given, chosen, err)) {
    // Leaving at the prompt is a decision and not a failure, so it ends with status 0 and no
    // message.
    if (error->number == escape_at_prompt) return 0;
    // The complaint is repeated in the final error with the word as it was given; selection went
    // in by reference and may have changed since.
    if (complaint) error->reason += " (" + not_a_selection(given) + ")";
    std::fprintf(err, "%s\n", platform::error_report(*error).c_str());
    return 1;
  }
  return std::nullopt;
}

}  // namespace

// Handles "all" before any choice of a single flow, so that word never reaches the prompt. Every
// path that computes here fills text and meets at the single print at the end.
int run_analysis_mode(const AnalyzeOptions& options, std::FILE* out, std::FILE* err) {
  std::string text;
  using Task = AnalyzeOptions::Task;
  // Equilibria need no integration, so this case runs through the catalogue in turn, without a
  // progress bar and without start or settings. It must be tested before the general "all" branch,
  // which would compute every spectrum as well.
  if (options.task == Task::equilibria && is_all_selection(options.selection)) {
    std::vector<std::pair<std::string, std::string>> flows;
    for (const auto& entry : flow::case_catalogue) {
      flow::CoefficientTable table{};
      flow::decode_case_code(entry.code, table);
      const analysis::EquilibriumSet set = analysis::find_equilibria(table);
      flows.emplace_back(entry.letter, options.json ? equilibria_json(set) : equilibria_report(set));
    }
    if (options.json) {
      text = "[";
      for (const auto& [letter, json] : flows) {
        // The text starts as "[", so a size above 1 means that an entry is already there and a
        // comma is due.
        text += (text.size() > 1 ? "," : "") + std::string("{\"selection\":\"") + letter +
                "\",\"equilibria\":" + json + "}";
      }
      text += "]\n";
    } else {
      for (const auto& [letter, report] : flows) text += "case              " + letter + "\n" + report;
    }
  } else if (is_all_selection(options.selection)) {
    std::vector<CaseAnalysis> analyses;
    {
      // The bar lives in a block of its own, so that it is gone before the result is formatted and
      // printed. The callback refers to it and is used only within that time.
      ProgressBar bar(err, "analysing the 19 cases");
      // Every worker of the pool: the batch splits each case into its runs at h and h / 2,
      // so 19 cases on 15 workers end after about 38 / 15 runs rather than two whole cases.
      analyses = analyze_catalogue(analysis_settings(options), 0,
                                   [&bar](double f) { bar.update(f); }, options.start);
    }
    text = options.json ? analysis_json(analyses) : analysis_table(analyses);
  } else {
    std::string selection;
    flow::Flow chosen;
    if (auto status = choose_selection(options.selection, options.flow, true, selection, chosen, err)) return *status;
    // Empty for a flow that has no code; the branches below use this to choose their labels and to
    // write null in JSON.
    const std::string& code = chosen.code;
    // Sweep, section and map write files and return the status of their runner, bypassing text and
    // the print at the end. The file system object stays alive until the runner has returned.
    if (options.task == Task::sweep) {
      auto files = platform::make_disk_file_system();
      return run_sweep(options, selection, chosen, *files, out, err);
    }
    if (options.task == Task::section) {
      auto files = platform::make_disk_file_system();
      return run_section(options, selection, chosen, *files, out, err);
    }
    if (options.task == Task::map) {
      auto files = platform::make_disk_file_system();
      return run_map(options, selection, chosen, *files, out, err);
    }
    if (options.task == Task::equilibria) {
      const analysis::EquilibriumSet set = analysis::find_equilibria(chosen.table);
      if (options.json) {
        text = "{\"selection\":" + json::string(selection) +
               ",\"code\":" + (code.empty() ? std::string("null") : json::string(code)) +
               ",\"equations\":" + json::string(flow::format_equations(chosen.table)) +
               ",\"equilibria\":" + equilibria_json(set) + "}\n";
      } else {
        // The labels are padded by hand to the 18 columns of the report. A flow without a code
        // gets a "flow" line, a case letter "case" and "code", and a code given as the selection
        // only "code".
        text = (code.empty() ? "flow              " + selection + "\n"
                : selection.size() != flow::case_code_length ? "case              " + selection + "\n"
                                                             : "") +
               (code.empty() ? "" : "code              " + code + "\n") + "equations         " +
               flow::format_equations(chosen.table) + "\n" + equilibria_report(set);
      }
    } else {
      CaseAnalysis analysis;
      {
        ProgressBar bar(err, "analysing " + (code.empty() ? "flow " + selection
                                             : selection.size() == flow::case_code_length ? std::string("the code")
                                                                                          : "case " + selection));
        // Passes the start on unresolved; when it is unset, analyze_case takes the start point of
        // the selection.
        analysis = analyze_case(selection, chosen, analysis_settings(options), [&bar](double f) { bar.update(f); },
                                options.start);
      }
      text = options.json ? analysis_json(analysis) : analysis_report(analysis);
    }
  }
  return print_output(out, err, text, exit_ok);
}

int run_print_mode(const Options& options, std::FILE* out, std::FILE* err) {
  std::string selection;
  flow::Flow chosen;
  if (auto status = choose_selection(options.selection, options.flow, false, selection, chosen, err)) return *status;
  // Can be tested only after the choice, since only the chosen flow shows whether it has a code.
  // Equations are formatted from the coefficient table, so --print-equations works for such a flow
  // too.
  if (options.mode == Options::Mode::print_code && chosen.code.empty()) {
    std::fputs("quadflow: --print-code: this flow has no case code (a coefficient is not a tenth from "
               "-7.7 to 17.8); --print-equations prints it\n",
               err);
    return exit_usage;
  }
  const std::string text =
      (options.mode == Options::Mode::print_equations ? flow::format_equations(chosen.table) : chosen.code) + "\n";
  return print_output(out, err, text, exit_ok);
}

}  // namespace app

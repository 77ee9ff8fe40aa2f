#include "app/analyze.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/case_selection.h"
#include "flow/case_catalogue.h"
#include "flow/equations.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/speaker.h"
#include "parallel/task_group.h"
#include "render/trajectory.h"

namespace app {

namespace {

std::string format(const char* pattern, long double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// A value rounded to `decimals` places with a blank for the sign of positive values; a
// value that rounds to zero is shown as zero, never as -0.
std::string fixed(long double value, int decimals) {
  if (std::fabs(value) < 0.5L * std::pow(10.0L, -decimals)) value = 0;
  char pattern[16];
  std::snprintf(pattern, sizeof pattern, "%% .%dLf", decimals);
  return format(pattern, value);
}

std::string general(long double value) { return format("%.6Lg", value); }

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

std::string point_text(const flow::Point& p) {
  return "(" + general(p.x) + ", " + general(p.y) + ", " + general(p.z) + ")";
}

std::string settings_text(const flow::LyapunovSettings& s) {
  return "averaged over t = " + general(s.time) + " after a transient of " + general(s.transient) +
         ", RK4 step " + general(s.step);
}

std::string escape_text(const flow::LyapunovResult& r, const flow::LyapunovSettings& s) {
  return "left |x|, |y|, |z| <= " + general(s.bound) + " at t = " + format("%.4Lf", r.escape_time);
}

// The shorter name of a flow in the table: its letter, or "code".
std::string short_name(const CaseAnalysis& a) {
  return a.selection.size() == flow::case_code_length ? a.code : a.selection;
}

// JSON

std::string json_string(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c >= 0x80) {
      // U+0080..U+00FF in UTF-8.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string json_number(long double v) {
  if (!std::isfinite(v)) return "null";
  return format("%.10Lg", v);
}

std::string json_triple(const std::array<long double, 3>& v) {
  return "[" + json_number(v[0]) + "," + json_number(v[1]) + "," + json_number(v[2]) + "]";
}

std::string json_object(const CaseAnalysis& a) {
  const flow::LyapunovResult& r = a.result;
  const bool unbounded = r.verdict == flow::Verdict::unbounded;
  std::string o = "{";
  o += "\"selection\":" + json_string(a.selection);
  o += ",\"code\":" + json_string(a.code);
  o += ",\"equations\":" + json_string(flow::format_equations(a.code));
  o += ",\"start\":" + json_triple({a.start.x, a.start.y, a.start.z});
  o += ",\"time\":" + json_number(a.settings.time);
  o += ",\"transient\":" + json_number(a.settings.transient);
  o += ",\"step\":" + json_number(a.settings.step);
  o += ",\"steps\":" + std::to_string(r.steps);
  o += ",\"verdict\":" + json_string(flow::verdict_name(r.verdict));
  if (unbounded) {
    o += ",\"escape_time\":" + json_number(r.escape_time);
    o += ",\"bound\":" + json_number(a.settings.bound);
    o += ",\"exponents\":null,\"standard_errors\":null,\"sum\":null,\"mean_divergence\":null";
    o += ",\"kaplan_yorke\":null";
  } else {
    o += ",\"escape_time\":null";
    o += ",\"exponents\":" + json_triple(r.exponents);
    o += ",\"standard_errors\":" + json_triple(r.standard_errors);
    o += ",\"sum\":" + json_number(r.sum);
    o += ",\"mean_divergence\":" + json_number(r.mean_divergence);
    o += ",\"kaplan_yorke\":" + json_number(r.kaplan_yorke);
  }
  return o + "}";
}

// A progress bar on one line of a terminal, redrawn when the shown percentage changes.
class ProgressBar {
 public:
  ProgressBar(std::FILE* stream, std::string label)
      : stream_(stream && ::isatty(::fileno(stream)) ? stream : nullptr), label_(std::move(label)) {}
  ~ProgressBar() { finish(); }

  void update(double fraction) {
    if (!stream_) return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int width = 40;
    const int filled = percent * width / 100;
    std::string line = "\r" + label_ + " [" + std::string(filled, '#') +
                       std::string(width - filled, '.') + "] " + std::to_string(percent) + "%";
    std::fputs(line.c_str(), stream_);
    std::fflush(stream_);
    drawn_ = line.size();
  }

  // Removes the bar, leaving the cursor at the start of an empty line.
  void finish() {
    if (!stream_ || drawn_ == 0) return;
    std::fputs(("\r" + std::string(drawn_, ' ') + "\r").c_str(), stream_);
    std::fflush(stream_);
    drawn_ = 0;
  }

 private:
  std::FILE* stream_;
  std::string label_;
  int shown_ = -1;
  std::size_t drawn_ = 0;
};

// Chooses the case as a run does, prompting on `err` when the selection names none.
platform::Status choose_case(std::string& selection, std::string& code, std::FILE* err) {
  platform::Machine machine(platform::make_stdin_keyboard(), platform::make_silent_speaker(),
                            platform::make_disk_file_system(), err);
  return select_case(machine, selection, code);
}

}  // namespace

bool is_all_selection(const std::string& selection) {
  if (selection.size() != 3) return false;
  std::string lower = selection;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "all";
}

CaseAnalysis analyze_case(const std::string& selection, const std::string& code,
                          const flow::LyapunovSettings& settings,
                          const flow::LyapunovProgress& progress,
                          std::optional<flow::Point> start) {
  CaseAnalysis a{selection, code, start ? *start : render::start_point(selection), settings, {}};
  flow::CoefficientTable table{};
  flow::decode_case_code(code, table);
  a.result = flow::lyapunov_spectrum(table, a.start, settings, progress);
  return a;
}

std::vector<CaseAnalysis> analyze_catalogue(const flow::LyapunovSettings& settings,
                                            unsigned threads,
                                            const flow::LyapunovProgress& progress,
                                            std::optional<flow::Point> start) {
  const std::size_t count = flow::case_catalogue.size();
  std::vector<CaseAnalysis> results(count);
  std::vector<std::atomic<double>> fractions(count);
  for (auto& f : fractions) f = 0;
  // Each worker takes the next case not yet taken, until none is left.
  parallel::TaskGroup group(static_cast<int>(count), static_cast<int>(threads), [&](int i) {
    const auto& entry = flow::case_catalogue[i];
    results[i] = analyze_case(entry.letter, entry.code, settings,
                              [&fractions, i](double f) { fractions[i] = f; }, start);
    fractions[i] = 1;
  });
  while (!group.wait_for(std::chrono::milliseconds(100))) {
    if (progress) {
      double done = 0;
      for (const auto& f : fractions) done += f;
      progress(done / static_cast<double>(count));
    }
  }
  if (progress) progress(1);
  return results;
}

std::string analysis_report(const CaseAnalysis& a) {
  const flow::LyapunovResult& r = a.result;
  const int width = 18;
  auto row = [&](const char* name, const std::string& value) {
    return padded(name, width) + value + "\n";
  };
  std::string out;
  if (a.selection.size() != flow::case_code_length) out += row("case", a.selection);
  out += row("code", a.code);
  out += row("equations", flow::format_equations(a.code));
  out += row("start", point_text(a.start));
  if (r.verdict == flow::Verdict::unbounded) {
    out += row("verdict", std::string("unbounded: ") + escape_text(r, a.settings));
  } else {
    const auto& l = r.exponents;
    const auto& e = r.standard_errors;
    out += row("exponents", fixed(l[0], 5) + "  " + fixed(l[1], 5) + "  " + fixed(l[2], 5));
    out += row("standard errors", fixed(e[0], 5) + "  " + fixed(e[1], 5) + "  " + fixed(e[2], 5));
    out += row("sum", fixed(r.sum, 6) + "   mean divergence " + fixed(r.mean_divergence, 6));
    out += row("Kaplan-Yorke dim.", fixed(r.kaplan_yorke, 4).substr(1));
    out += row("verdict", flow::verdict_name(r.verdict));
  }
  out += row("", settings_text(a.settings) + ", " + std::to_string(r.steps) + " steps");
  return out;
}

std::string analysis_table(const std::vector<CaseAnalysis>& analyses) {
  std::size_t name_width = 4;
  for (const auto& a : analyses) name_width = std::max(name_width, short_name(a).size());
  std::string out = padded("case", name_width) +
                    "   exponent 1  std error   exponent 2   exponent 3        sum"
                    "   divergence  dimension  verdict\n";
  for (const auto& a : analyses) {
    const flow::LyapunovResult& r = a.result;
    std::string line = padded(short_name(a), name_width) + "  ";
    if (r.verdict == flow::Verdict::unbounded) {
      line += "unbounded: " + escape_text(r, a.settings);
    } else {
      line += padded(fixed(r.exponents[0], 5), 11) + "  " + padded(fixed(r.standard_errors[0], 5), 9) +
              "  " + padded(fixed(r.exponents[1], 5), 11) + "  " + padded(fixed(r.exponents[2], 5), 11) +
              "  " + padded(fixed(r.sum, 6), 10) + "  " + padded(fixed(r.mean_divergence, 6), 10) +
              "  " + padded(fixed(r.kaplan_yorke, 4), 9) + "  " + flow::verdict_name(r.verdict);
    }
    out += line + "\n";
  }
  if (!analyses.empty()) out += settings_text(analyses.front().settings) + "\n";
  return out;
}

std::string analysis_json(const CaseAnalysis& analysis) { return json_object(analysis) + "\n"; }

std::string analysis_json(const std::vector<CaseAnalysis>& analyses) {
  std::string out = "[";
  for (std::size_t i = 0; i < analyses.size(); ++i) {
    if (i > 0) out += ",";
    out += json_object(analyses[i]);
  }
  return out + "]\n";
}

int run_analysis_mode(const Options& options, std::FILE* out, std::FILE* err) {
  std::string text;
  if (options.mode == Options::Mode::analyze && is_all_selection(options.selection)) {
    std::vector<CaseAnalysis> analyses;
    {
      ProgressBar bar(err, "analysing the 19 cases");
      // One thread per case rather than one per core: the cases take equally long, so 19
      // threads sharing P cores all end after 19/P of a case's time, where a pool of P
      // threads needs 19/P rounded up (on 15 cores: 1.27 against 2).
      analyses = analyze_catalogue(analysis_settings(options), flow::case_catalogue.size(),
                                   [&bar](double f) { bar.update(f); }, options.start);
    }
    text = options.json ? analysis_json(analyses) : analysis_table(analyses);
  } else {
    std::string selection = options.selection;
    std::string code;
    const auto complaint = selection_complaint(selection, options.mode == Options::Mode::analyze);
    if (complaint) std::fprintf(err, "quadflow: %s\n", complaint->c_str());
    if (auto error = choose_case(selection, code, err)) {
      if (error->number == escape_at_prompt) return 0;
      if (complaint) error->reason += " (" + complaint->substr(0, complaint->find(':')) + ")";
      std::fprintf(err, "%s\n", platform::error_report(*error).c_str());
      return 1;
    }
    switch (options.mode) {
      case Options::Mode::print_code:
        text = code + "\n";
        break;
      case Options::Mode::print_equations:
        text = flow::format_equations(code) + "\n";
        break;
      default: {
        CaseAnalysis analysis;
        {
          ProgressBar bar(err, "analysing " + (selection.size() == flow::case_code_length
                                                    ? std::string("the code")
                                                    : "case " + selection));
          analysis = analyze_case(selection, code, analysis_settings(options),
                                  [&bar](double f) { bar.update(f); }, options.start);
        }
        text = options.json ? analysis_json(analysis) : analysis_report(analysis);
      }
    }
  }
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  return 0;
}

}  // namespace app

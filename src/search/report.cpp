/*
 * Turns candidates and search totals into text and JSON strings. Both list formatters first call
 * in_order, which copies out the flows of one verdict and sorts the copy, then build each entry
 * from the flow's equations, code and confirmation figures. Both close an entry with
 * reproducing_command, so text and JSON give the same command. format_summary works from the
 * totals alone.
 */
#include "search/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "flow/equations.h"
#include "platform/number_text.h"
#include "platform/text_escape.h"

namespace search {

namespace json = base::json;

namespace {

std::string fixed(double v, int digits) {
  // snprintf stops at 63 characters, so a huge value loses its last digits rather than overrunning
  // the buffer.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

}  // namespace

std::vector<FoundFlow> chaotic_in_order(const std::vector<FoundFlow>& flows) { return in_order(flows, Verdict::chaotic); }

std::string reproducing_command(const FoundFlow& f) {
  const flow::Flow coefficients = flow_of(f.flow);
  const std::string& code = coefficients.code;
  std::string out = "quadflow --analyze";
  const long double time = ConfirmSettings{}.spectrum.time;
  // Two defaults are compared, not anything in f, so the option appears for every flow or for
  // none.
  if (time != flow::LyapunovSettings{}.time) out += " --time " + platform::shortest_text(time).value_or("?");
  if (f.start != code_start()) {
    out += " --start ";
    for (int i = 0; i < 3; ++i) {
      out += (i ? "," : "") + platform::shortest_text(static_cast<long double>(f.start[static_cast<std::size_t>(i)]))
                                  .value_or("?");
    }
  }
  // The equations go along because a code can be empty or hold a zero byte, which no command
  // argument can carry.
  return out + " " + platform::code_selection_words(code, flow::format_equations(coefficients.table));
}

std::vector<FoundFlow> in_order(const std::vector<FoundFlow>& flows, Verdict v) {
  std::vector<FoundFlow> out;
  for (const auto& f : flows) {
    if (f.confirmation.verdict == v) out.push_back(f);
  }
  std::sort(out.begin(), out.end(), [](const FoundFlow& a, const FoundFlow& b) {
    const int ta = term_count(a.flow), tb = term_count(b.flow);
    if (ta != tb) return ta < tb;
    const int na = nonlinear_count(a.flow), nb = nonlinear_count(b.flow);
    if (na != nb) return na < nb;
    // Full values are compared, not the four decimals shown in the text: 0.01384 comes before
    // 0.01381 although both print as 0.0138.
    if (a.confirmation.exponents[0] != b.confirmation.exponents[0]) {
      return a.confirmation.exponents[0] > b.confirmation.exponents[0];
    }
    // std::sort is not stable, so this last step fixes the order of ties: units from place 0 on,
    // then the scale.
    return a.flow < b.flow;
  });
  return out;
}

std::string format_found_text(const std::vector<FoundFlow>& flows, Verdict v) {
  const auto ordered = in_order(flows, v);
  if (ordered.empty()) return std::string("No ") + verdict_name(v) + " flow found.\n";
  std::string out;
  for (const auto& f : ordered) {
    const flow::Flow coefficients = flow_of(f.flow);
    const std::string& code = coefficients.code;
    const auto& c = f.confirmation;
    out += flow::format_equations(coefficients.table) + "\n";
    // Quoting is needed because a code byte can be a space, a quote or another character the shell
    // treats specially.
    out += "  " + (code.empty() ? std::string("no case code") : platform::shell_quote(code)) + "  " +
           std::to_string(term_count(f.flow)) + " terms, " +
           std::to_string(nonlinear_count(f.flow)) + " quadratic\n";
    out += "  exponents ";
    for (int i = 0; i < 3; ++i) {
      out += (i ? ", " : "") + fixed(c.exponents[i], 4) + " +- " + fixed(c.standard_errors[i], 4);
    }
    out += "; dimension " + fixed(c.kaplan_yorke, 3) + "\n";
    // A reason read back from a catalogue file is shown with its control bytes escaped.
    if (!c.reason.empty()) {
      out += "  reason: " + platform::escape_bytes(c.reason, platform::EscapeRule::terminal_controls) + "\n";
    }
    out += "  " + reproducing_command(f) + "\n";
  }
  return out;
}

std::string format_found_json(const std::vector<FoundFlow>& flows, Verdict v) {
  const auto ordered = in_order(flows, v);
  std::string out = "[";
  for (std::size_t k = 0; k < ordered.size(); ++k) {
    const auto& f = ordered[k];
    const flow::Flow coefficients = flow_of(f.flow);
    const std::string& code = coefficients.code;
    const auto& c = f.confirmation;
    // The separator goes before each entry, so no comma follows the last one.
    out += k ? ",\n " : "\n ";
    // A flow that fits no code gets null rather than an empty string; its equations still identify
    // it.
    out += "{\"code\":" + (code.empty() ? std::string("null") : json::string(code)) +
           ",\"equations\":" + json::string(flow::format_equations(coefficients.table)) +
           ",\"terms\":" + std::to_string(term_count(f.flow)) +
           ",\"nonlinear\":" + std::to_string(nonlinear_count(f.flow)) +
           ",\"verdict\":" + json::string(verdict_name(c.verdict)) + ",\"reason\":" + json::string(c.reason) +
           ",\"start\":[";
    for (int i = 0; i < 3; ++i) out += (i ? "," : "") + json::number(f.start[static_cast<std::size_t>(i)]);
    out += "],\"exponents\":[";
    for (int i = 0; i < 3; ++i) out += (i ? "," : "") + json::number(c.exponents[i]);
    out += "],\"standard_errors\":[";
    for (int i = 0; i < 3; ++i) out += (i ? "," : "") + json::number(c.standard_errors[i]);
    out += "],\"kaplan_yorke\":" + json::number(c.kaplan_yorke) +
           ",\"mean_divergence\":" + json::number(c.mean_divergence) +
           ",\"screen_exponent\":" + json::number(f.screen.exponent) +
           ",\"command\":" + json::string(reproducing_command(f)) + "}";
  }
  // With no entries the bracket closes at once, giving "[]" and a newline, still a valid array.
  out += ordered.empty() ? "]\n" : "\n]\n";
  return out;
}

std::string format_summary(const SearchSummary& s) {
  // This list sets both the order and the choice of what is shown: a verdict added to the enum has
  // to be added here too, or its count stays out of the line.
  static const Verdict order[] = {Verdict::chaotic, Verdict::conservative, Verdict::planar, Verdict::doubtful,
                                  Verdict::periodic, Verdict::equilibrium, Verdict::unbounded};
  std::string out;
  for (Verdict v : order) {
    // The verdicts of the checks that came later are shown only when some flow has them,
    // so a search that has none prints the line it always did.
    const auto count = s.counts[static_cast<int>(v)];
    if ((v == Verdict::conservative || v == Verdict::planar) && count == 0) continue;
    out += (out.empty() ? "" : ", ") + std::to_string(count) + " " + verdict_name(v);
  }
  out += "; " + std::to_string(s.classes) + " classes in " + fixed(s.seconds, 1) + " s";
  if (s.stopped) {
    // blocks_done also counts blocks resumed from the store and those another search recorded, so
    // it can exceed what this run computed.
    out += ", stopped after " + std::to_string(s.blocks_done) + " of " + std::to_string(s.blocks_total) + " blocks";
  }
  if (s.blocks_elsewhere > 0) {
    // These blocks are already part of blocks_done, so the two numbers must not be added. This
    // clause can follow the stopped one.
    out += "; " + std::to_string(s.blocks_elsewhere) + " of the " + std::to_string(s.blocks_total) +
           " blocks by another search into the same catalogue";
  }
  return out;
}

}  // namespace search

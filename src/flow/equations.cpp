/*
 * Turns a coefficient table, or a case code decoded into one, into equation text by walking each
 * equation's ten coefficients in term order.
 */
#include "flow/equations.h"

#include <cmath>

#include "base/number_text.h"

namespace flow {

const char* const term_names[10] = {"1", "x", "x^2", "x*y", "x*z", "y", "y^2", "y*z", "z", "z^2"};

std::string format_equations(const CoefficientTable& table) {
  static const char* const names[3] = {"dx", "dy", "dz"};
  std::string out;
  for (int e = 0; e < 3; ++e) {
    if (e > 0) out += "; ";
    out += std::string(names[e]) + " =";
    bool first = true;
    for (int t = 0; t < 10; ++t) {
      // Element 0 is never read; the x*y coefficient of dz (e = 2, t = 3) is element 24.
      const long double v = table[static_cast<std::size_t>(1 + 10 * e + t)];
      // Negative zero equals 0 too, so it is dropped before the sign test.
      if (v == 0) continue;
      const bool negative = std::signbit(v);
      out += first ? (negative ? " -" : " ") : (negative ? " - " : " + ");
      const long double magnitude = std::fabs(v);
      // A constant of 1 must keep its digit, having no variable to carry it.
      if (t == 0) {
        out += base::round_trip_text(magnitude);
      } else {
        if (magnitude != 1) out += base::round_trip_text(magnitude) + "*";
        out += term_names[t];
      }
      first = false;
    }
    // Still set only if all ten coefficients were zero.
    if (first) out += " 0";
  }
  return out;
}

std::string format_equations(const std::string& code) {
  CoefficientTable table{};
  decode_case_code(code, table);
  return format_equations(table);
}

std::string flow_text(const Flow& flow) { return flow.code.empty() ? format_equations(flow.table) : flow.code; }

}  // namespace flow

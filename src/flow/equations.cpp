/*
 * Decodes a case code into integer tenths and writes its nonzero terms as signed text, so no
 * floating-point rounding reaches the output.
 */
#include "flow/equations.h"

#include <cstdlib>

namespace flow {

const char* const term_names[10] = {"1", "x", "x^2", "x*y", "x*z", "y", "y^2", "y*z", "z", "z^2"};

namespace {

// |tenths| / 10 as a decimal: 10 -> "1", 27 -> "2.7", 4 -> "0.4".
std::string decimal(int tenths) {
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text;
}

}  // namespace

std::string format_equations(const std::string& code) {
  static const char* const names[3] = {"dx", "dy", "dz"};
  std::string out;
  for (int e = 0; e < 3; ++e) {
    if (e > 0) out += "; ";
    out += std::string(names[e]) + " =";
    bool first = true;
    for (int t = 0; t < 10; ++t) {
      // Index 0 is skipped, so the code needs at least 31 characters; 'M' (77) gives 0 and 'C'
      // (67) gives -10, a coefficient of -1.
      const int tenths = static_cast<unsigned char>(code[1 + 10 * e + t]) - 77;
      if (tenths == 0) continue;
      const bool negative = tenths < 0;
      out += first ? (negative ? " -" : " ") : (negative ? " - " : " + ");
      const int magnitude = std::abs(tenths);
      if (t == 0) {
        // A constant of 1 must be written out, as no variable follows it.
        out += decimal(magnitude);
      } else {
        if (magnitude != 10) out += decimal(magnitude) + "*";
        out += term_names[t];
      }
      first = false;
    }
    // Still true only when all ten letters were 'M'.
    if (first) out += " 0";
  }
  return out;
}

}  // namespace flow

#include "flow/equations.h"

#include <cmath>
#include <cstdlib>
#include <functional>

#include "base/number_text.h"

namespace flow {

const char* const term_names[10] = {"1", "x", "x^2", "x*y", "x*z", "y", "y^2", "y*z", "z", "z^2"};

namespace {

// |tenths| / 10 as a decimal: 10 -> "1", 27 -> "2.7", 4 -> "0.4".
std::string decimal(int tenths) {
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text;
}

// One coefficient as the equations show it: its sign and its magnitude's text ("1" for a
// magnitude of one, left out before a variable); an empty text for a zero.
struct Shown {
  bool negative = false;
  std::string magnitude;
};

// The three equations, coefficient (e, t) shown as `coefficient(e, t)` gives it.
std::string equations_of(const std::function<Shown(int e, int t)>& coefficient) {
  static const char* const names[3] = {"dx", "dy", "dz"};
  std::string out;
  for (int e = 0; e < 3; ++e) {
    if (e > 0) out += "; ";
    out += std::string(names[e]) + " =";
    bool first = true;
    for (int t = 0; t < 10; ++t) {
      const Shown c = coefficient(e, t);
      if (c.magnitude.empty()) continue;
      out += first ? (c.negative ? " -" : " ") : (c.negative ? " - " : " + ");
      if (t == 0) {
        out += c.magnitude;
      } else {
        if (c.magnitude != "1") out += c.magnitude + "*";
        out += term_names[t];
      }
      first = false;
    }
    if (first) out += " 0";
  }
  return out;
}

}  // namespace

std::string format_equations(const std::string& code) {
  return equations_of([&code](int e, int t) {
    const int tenths = static_cast<unsigned char>(code[1 + 10 * e + t]) - 77;
    if (tenths == 0) return Shown{};
    return Shown{tenths < 0, decimal(std::abs(tenths))};
  });
}

std::string format_equations(const CoefficientTable& table) {
  return equations_of([&table](int e, int t) {
    const long double v = table[static_cast<std::size_t>(10 * e + t + 1)];
    if (v == 0) return Shown{};
    // A double (coefficients given as doubles) as the shortest text of that double.
    const long double m = std::fabs(v);
    const auto d = static_cast<double>(m);
    return Shown{std::signbit(v), static_cast<long double>(d) == m ? base::round_trip_text(d) : base::round_trip_text(m)};
  });
}

}  // namespace flow

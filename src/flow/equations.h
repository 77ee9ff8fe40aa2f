// A case code written as readable equations, e.g. "dx = y; dy = -x + y*z; dz = 1 - y^2".
#pragma once
#include <string>

namespace flow {

// Names of the ten terms in term order: "1", "x", "x^2", "x*y", "x*z", "y", "y^2", "y*z",
// "z", "z^2".
extern const char* const term_names[10];

// The three equations of a 31-character code, separated by "; ". Coefficients are shown
// as decimals with at most one digit after the point; a coefficient of 1 or -1 is left
// out before a variable term, and a zero right-hand side is "0".
std::string format_equations(const std::string& code);

}  // namespace flow

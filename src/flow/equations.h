// A case code written as readable equations, e.g. "dx = y; dy = -x + y*z; dz = 1 - y^2".
#pragma once
#include <string>

#include "flow/coefficients.h"

namespace flow {

// Names of the ten terms in term order: "1", "x", "x^2", "x*y", "x*z", "y", "y^2", "y*z",
// "z", "z^2".
extern const char* const term_names[10];

// The three equations of a coefficient table, separated by "; ". Each coefficient is the
// shortest decimal that reads back (parse_flow) as exactly its long double, so a code's
// tenths have at most one digit after the point ("2.7", "-7.7", "1"); a coefficient of 1
// or -1 is left out before a variable term, and a zero right-hand side is "0".
std::string format_equations(const CoefficientTable& table);
// The same for the table of a 31-character code.
std::string format_equations(const std::string& code);
// The text that names a flow where it is listed: its code, or its equations when it has
// none.
std::string flow_text(const Flow& flow);

}  // namespace flow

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

// The equations of any coefficients (elements 1..30 of `table`), in the same form: each
// coefficient as the shortest decimal that reads back as its value, as a double when it
// is one ("2.6666666666666665", "0.25"), else as a long double ("0.1" for a code's
// tenth); a value that is not finite as "inf" or "nan"; 1 and -1 left out before a
// variable term. For the tenths of a code it gives what the code's equations give.
std::string format_equations(const CoefficientTable& table);

}  // namespace flow

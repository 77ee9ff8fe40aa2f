// Flows written as readable equations, e.g. "dx = y; dy = -x + y*z; dz = 1 - y^2", turned
// into coefficient tables and case codes. The inverse of format_equations (equations.h). Pure: no I/O.
//
// The text holds the three equations dx, dy and dz (each exactly once, in any order; "dx/dt"
// may stand for "dx"), separated by ";" or line ends. A right-hand side is a sum of terms,
// in any order, each with an optional sign: a constant, or an optional coefficient times a
// product of x, y and z of degree 1 or 2. Products may be written x*y, xy, x y, x^2, x**2 or
// x*x; a coefficient is a decimal number written before the variables (2.7*y, 2.7y, -y) or
// after them with "*" (y*2.7). Blanks and tabs are ignored between tokens.
//
// A number is decimal digits with an optional point and an optional exponent (2.5, 1e-3,
// 6.02E+2). A coefficient may be a product of numbers joined by '*' (2*5*x) and divided
// by numbers after '/' (8/3*z, z*8/3, x/2).
//
// A term that appears more than once in one equation is summed (x + 0.5*x is 1.5*x), as
// the written equation means. Numbers, products, quotients and sums are exact (rational,
// of any number of digits); only the summed coefficient is rounded, once, to a long
// double: a decimal (any sum of decimals) as strtold reads its digits, a quotient as its
// numerator divided by its denominator, each read so (exact up to 2^64), in one division.
//
// parse_flow takes any finite coefficient of at most largest_coefficient in magnitude
// (coefficients.h); parse_equations wants a case code, so each summed coefficient must be a
// multiple of 0.1 from -7.7 to 17.8, the values one coefficient letter can hold, checked
// exactly, never in floating point.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "flow/coefficients.h"

namespace flow {

// The type letter of a code made from equations.
inline constexpr char equations_type_letter = 'Q';

struct EquationError {
  std::size_t offset;   // byte offset in the text of the offending place (may be its size)
  std::string message;  // one line, without the position
};

// The 31-character case code of the equations ("Q" and 30 coefficient letters), or the
// first error found.
std::variant<std::string, EquationError> parse_equations(std::string_view text);

// The flow of the equations: its table, and its code (type letter 'Q') when every
// coefficient is exactly a coefficient letter's value (code_of_table); or the first error.
std::variant<Flow, EquationError> parse_flow(std::string_view text);

// The error for a person: "column C: MESSAGE" ("line L, column C: ..." when the text has
// several lines), then the offending line and a caret under the place, each line ended by
// "\n" and the last two indented by `indent` blanks. Columns count bytes from 1; tabs in
// the line are kept in the caret line so the caret stands under the place.
std::string describe_equation_error(std::string_view text, const EquationError& error,
                                    std::size_t indent = 2);

}  // namespace flow

// A flow of the search space as thirty coefficients in whole units of 1/scale (tenths for
// the spaces of case codes), and its case code.
// Pure data; which flows the search visits is space.h's business.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "flow/coefficients.h"

namespace search {

// Coefficient place p = 10*e + t: equation e (0 dx/dt, 1 dy/dt, 2 dz/dt), term t in case
// code order (0 "1", 1 x, 2 x^2, 3 x*y, 4 x*z, 5 y, 6 y^2, 7 y*z, 8 z, 9 z^2).
constexpr int places = 30;

// Each coefficient is units[p] / scale: with the scale 10, tenths, -77..178 in a space of
// case codes (the values a case code letter can hold); a space of other values (0.25,
// -2.5) has the scale 10^d of their most decimals d. The order of the units is that of
// the case codes' bytes, and a search's flows share one scale.
using Unit = std::int32_t;
struct Flow {
  std::array<Unit, places> units{};
  std::int32_t scale = 10;
  friend bool operator==(const Flow&, const Flow&) = default;
  // Byte order of the case codes: the order in which the canonical member is chosen.
  friend auto operator<=>(const Flow&, const Flow&) = default;
};

// Smallest and largest value of a code letter, in tenths.
constexpr int min_tenths = -77;
constexpr int max_tenths = 178;

// Exponents of x, y, z in term t.
constexpr std::array<std::array<int, 3>, 10> term_exponents = {{
    {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 0, 1},
    {0, 1, 0}, {0, 2, 0}, {0, 1, 1}, {0, 0, 1}, {0, 0, 2},
}};

constexpr bool is_quadratic_term(int t) { return t == 2 || t == 3 || t == 4 || t == 6 || t == 7 || t == 9; }

// Bit p set for every non-zero coefficient.
std::uint32_t support_of(const Flow& f);
int term_count(const Flow& f);
int nonlinear_count(const Flow& f);

// The coefficient table: each units[p] / scale, one division of exact numbers rounded
// once (for tenths exactly flow::coefficient_value of the code's letter).
flow::CoefficientTable table_of(const Flow& f);

// The 31-character case code, type letter 'Q', of a flow of tenths from -7.7 to 17.8;
// of any other, flow::code_of_table of its table, empty when its coefficients fit no code.
std::string case_code(const Flow& f);

// The flow::Flow of a search flow: its table and its code (or none).
flow::Flow flow_of(const Flow& f);

// The flow of a 31-character code of type 'Q' (scale 10); false when `code` is not one.
bool flow_from_code(const std::string& code, Flow& f);

}  // namespace search

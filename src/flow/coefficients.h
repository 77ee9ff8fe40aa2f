// Case codes and the coefficient table they decode into.
// Pure data and decoding; choosing a case is done by case_catalogue.h.
#pragma once
#include <array>
#include <string>

namespace flow {

// 31 extended reals. Element 10*(e-1)+t is the coefficient of term t (1..10, in the order
// 1, x, x*x, x*y, x*z, y, y*y, y*z, z, z*z) of equation e (1 dx/dt, 2 dy/dt, 3 dz/dt).
// Element 0 is never used.
using CoefficientTable = std::array<long double, 31>;

// Length of a case code: a type letter followed by 30 coefficient letters.
constexpr std::size_t case_code_length = 31;

// Fills elements 1..30 of `table` from characters 2..31 of `code`: each is
// (character code - 77) / 10, a true division rounded once. Element 0 is left as it was.
// `code` must hold at least 31 bytes; no byte is rejected.
void decode_case_code(const std::string& code, CoefficientTable& table);

// The value one coefficient letter stands for. The difference is exact; the division by
// 10 rounds once (never a multiply by 0.1). Usable at compile time, with the same result.
constexpr long double coefficient_value(unsigned char letter) {
  return static_cast<long double>(static_cast<int>(letter) - 77) / 10.0L;
}

// The largest magnitude a coefficient of a flow given by its equations may have. RK4 at
// the run's step is unstable far below it; beyond it a flow is refused as a mistake.
inline constexpr long double largest_coefficient = 1e6L;

// A flow: its 30 coefficients, and its case code when it has one.
struct Flow {
  CoefficientTable table{};  // elements 1..30; element 0 is 0
  // The case code: the code it was decoded from, or, for a flow given by its
  // coefficients, code_of_table. Empty when it has none.
  std::string code;
};

// The flow of a case code (at least 31 bytes): its decoded table and the code itself.
Flow flow_of_code(const std::string& code);

// The case code of a table, type letter 'Q', when every coefficient is exactly the value
// of a coefficient letter (a tenth from -7.7 to 17.8, coefficient_value); otherwise
// empty. A flow that has a code is named, listed and stored by it.
std::string code_of_table(const CoefficientTable& table);

}  // namespace flow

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

}  // namespace flow

#include "flow/coefficients.h"

#include <cassert>

namespace flow {

long double coefficient_value(unsigned char letter) {
  // The difference is exact; the division by 10 rounds once (never a multiply by 0.1).
  return static_cast<long double>(static_cast<int>(letter) - 77) / 10.0L;
}

void decode_case_code(const std::string& code, CoefficientTable& table) {
  assert(code.size() >= case_code_length);
  for (std::size_t i = 1; i <= 30; ++i) {
    table[i] = coefficient_value(static_cast<unsigned char>(code[i]));
  }
}

}  // namespace flow

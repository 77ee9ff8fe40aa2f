/*
 * Decodes a case code, passing over the type letter at index 0; 'W' (87) gives 1.
 */
#include "flow/coefficients.h"

#include <cassert>

namespace flow {

void decode_case_code(const std::string& code, CoefficientTable& table) {
  assert(code.size() >= case_code_length);
  for (std::size_t i = 1; i <= 30; ++i) {
    table[i] = coefficient_value(static_cast<unsigned char>(code[i]));
  }
}

}  // namespace flow

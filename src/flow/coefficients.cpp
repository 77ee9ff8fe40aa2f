/*
 * Turns case-code letters into coefficients and back; the way back accepts a value only if its
 * letter decodes to exactly that value.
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

Flow flow_of_code(const std::string& code) {
  Flow flow;
  decode_case_code(code, flow.table);
  flow.code = code.substr(0, case_code_length);
  return flow;
}

std::string code_of_table(const CoefficientTable& table) {
  std::string code(case_code_length, 'Q');
  for (std::size_t i = 1; i <= 30; ++i) {
    const long double v = table[i];
    // Negated so that NaN fails too; the bounds also keep the cast to int in range.
    if (!(v >= coefficient_value(0) && v <= coefficient_value(255))) return {};
    const long double scaled = v * 10.0L;
    const int letter = 77 + static_cast<int>(scaled < 0 ? scaled - 0.5L : scaled + 0.5L);
    // For example, 0.25 rounds to letter 80, which decodes to 0.3, so the table has no code.
    if (letter < 0 || letter > 255 || coefficient_value(static_cast<unsigned char>(letter)) != v) return {};
    code[i] = static_cast<char>(static_cast<unsigned char>(letter));
  }
  return code;
}

}  // namespace flow

/*
 * Converts a flow's thirty coefficients to and from case code text, and counts its non-zero terms
 * for the reports' ordering.
 */
#include "search/flow_code.h"

#include <bit>

namespace search {

std::uint32_t support_of(const Flow& f) {
  std::uint32_t mask = 0;
  for (int p = 0; p < places; ++p) {
    if (f.tenths[p] != 0) mask |= 1u << p;
  }
  return mask;
}

int term_count(const Flow& f) { return std::popcount(support_of(f)); }

int nonlinear_count(const Flow& f) {
  int n = 0;
  for (int p = 0; p < places; ++p) n += f.tenths[p] != 0 && is_quadratic_term(p % 10);
  return n;
}

std::string case_code(const Flow& f) {
  std::string code(31, 'Q');
  for (int p = 0; p < places; ++p) code[1 + p] = static_cast<char>(f.tenths[p] + 77);
  return code;
}

bool flow_from_code(const std::string& code, Flow& f) {
  if (code.size() != 31 || code[0] != 'Q') return false;
  for (int p = 0; p < places; ++p) {
    // Reading the byte as unsigned keeps the upper half of the range: byte 200 gives 123 tenths,
    // where a signed char would give -133.
    f.tenths[p] = static_cast<std::int16_t>(static_cast<unsigned char>(code[1 + p]) - 77);
  }
  return true;
}

}  // namespace search

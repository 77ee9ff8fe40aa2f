/*
 * Converts a search flow's integer units to a coefficient table or a case code, and counts its
 * non-zero terms. case_code writes units that fit a code letter straight into bytes, while other
 * flows go through table_of. flow_from_code reverses only the direct route.
 */
#include "search/flow_code.h"

#include <algorithm>
#include <bit>

namespace search {

std::uint32_t support_of(const Flow& f) {
  std::uint32_t mask = 0;
  for (int p = 0; p < places; ++p) {
    if (f.units[p] != 0) mask |= 1u << p;
  }
  return mask;
}

int term_count(const Flow& f) { return std::popcount(support_of(f)); }

int nonlinear_count(const Flow& f) {
  int n = 0;
  for (int p = 0; p < places; ++p) n += f.units[p] != 0 && is_quadratic_term(p % 10);
  return n;
}

flow::CoefficientTable table_of(const Flow& f) {
  flow::CoefficientTable table{};
  for (int p = 0; p < places; ++p) {
    table[static_cast<std::size_t>(1 + p)] =
        static_cast<long double>(f.units[p]) / static_cast<long double>(f.scale);
  }
  return table;
}

std::string case_code(const Flow& f) {
  const bool tenths_of_a_code = f.scale == 10 && std::all_of(f.units.begin(), f.units.end(), [](Unit u) {
    return u >= min_tenths && u <= max_tenths;
  });
  if (!tenths_of_a_code) return flow::code_of_table(table_of(f));
  std::string code(31, 'Q');
  // Unit -77 becomes byte 0, 0 becomes 'M' and 178 becomes byte 255, so the string can hold zero
  // bytes.
  for (int p = 0; p < places; ++p) code[1 + p] = static_cast<char>(f.units[p] + 77);
  return code;
}

flow::Flow flow_of(const Flow& f) { return flow::Flow{table_of(f), case_code(f)}; }

bool flow_from_code(const std::string& code, Flow& f) {
  if (code.size() != 31 || code[0] != 'Q') return false;
  for (int p = 0; p < places; ++p) {
    // Without the unsigned cast, byte 200 would give -133 instead of 123 where char is signed.
    f.units[p] = static_cast<Unit>(static_cast<unsigned char>(code[1 + p]) - 77);
  }
  f.scale = 10;
  return true;
}

}  // namespace search

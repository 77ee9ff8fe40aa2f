/*
 * Finds a case code by linear, case-sensitive search; an unknown letter gives nullptr.
 */
#include "flow/case_catalogue.h"

#include "flow/coefficients.h"

namespace flow {

const char* catalogue_code(std::string_view letter) {
  for (const auto& entry : case_catalogue) {
    if (letter == entry.letter) return entry.code;
  }
  return nullptr;
}

}  // namespace flow

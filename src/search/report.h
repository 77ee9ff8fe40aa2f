// The found flows as text for people and as JSON for programs. Pure formatting: the app
// prints what these return.
#pragma once
#include <string>
#include <vector>

#include "search/driver.h"

namespace search {

// The chaotic flows of `flows` (the others are left out), simplest and most chaotic
// first: fewer terms, then fewer quadratic terms, then the larger largest exponent, then
// the code.
std::vector<FoundFlow> chaotic_in_order(const std::vector<FoundFlow>& flows);

// One block per flow, in chaotic_in_order's order:
//   dx = y; dy = -x + y*z; dz = 1 - y^2
//     QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM  5 terms, 2 quadratic
//     exponents 0.0138 +- 0.0002, 0.0000 +- 0.0001, -0.0138 +- 0.0002; dimension 3.000
// "No chaotic flow found.\n" when there is none.
std::string format_found_text(const std::vector<FoundFlow>& flows);

// A JSON array, in the same order, of objects with "code", "equations", "terms",
// "nonlinear", "exponents" (3 numbers), "standard_errors" (3), "kaplan_yorke",
// "mean_divergence" and "screen_exponent".
std::string format_found_json(const std::vector<FoundFlow>& flows);

// "12 chaotic, 3 doubtful, 400 periodic, 90 equilibrium, 2000 unbounded; 2505 classes in
// 1.3 s" (and ", stopped after 10 of 300 blocks" when it was stopped).
std::string format_summary(const SearchSummary& summary);

}  // namespace search

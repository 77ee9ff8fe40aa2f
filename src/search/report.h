// The found flows as text for people and as JSON for programs. Pure formatting: the app
// prints what these return.
#pragma once
#include <string>
#include <vector>

#include "search/driver.h"

namespace search {

// The flows of `flows` with verdict `v` (the others are left out), simplest and most
// chaotic first: fewer terms, then fewer quadratic terms, then the larger largest
// exponent, then the code.
std::vector<FoundFlow> in_order(const std::vector<FoundFlow>& flows, Verdict v);
// in_order(flows, Verdict::chaotic).
std::vector<FoundFlow> chaotic_in_order(const std::vector<FoundFlow>& flows);

// The command that reproduces a flow's stored figures, quoted for a POSIX shell:
// "quadflow --analyze --time 50000 CODE" (the confirmation's window), with
// "--start X,Y,Z" (the shortest decimals that read back exactly) when the flow was found
// from another start than a code's own, and "--" before a code that starts with '-'; a
// code holding a zero byte as "--flow" and its equations (platform::code_selection_words).
std::string reproducing_command(const FoundFlow& f);

// One block per flow of verdict `v`, in in_order's order:
//   dx = y; dy = -x + y*z; dz = 1 - y^2
//     'QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM'  5 terms, 2 quadratic
//     exponents 0.0138 +- 0.0002, 0.0000 +- 0.0001, -0.0138 +- 0.0002; dimension 3.000
//     reason: ...            (when the verdict has one)
//     quadflow --analyze --time 50000 QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM
// The code as the shell takes it; "No chaotic flow found.\n" (the verdict's name) when
// there is none.
std::string format_found_text(const std::vector<FoundFlow>& flows, Verdict v = Verdict::chaotic);

// A JSON array, in the same order, of objects with "code", "equations", "terms",
// "nonlinear", "verdict", "reason", "start" (3 numbers), "exponents" (3 numbers),
// "standard_errors" (3), "kaplan_yorke", "mean_divergence", "screen_exponent" and
// "command" (reproducing_command).
std::string format_found_json(const std::vector<FoundFlow>& flows, Verdict v = Verdict::chaotic);

// "12 chaotic, 3 doubtful, 400 periodic, 90 equilibrium, 2000 unbounded; 2505 classes in
// 1.3 s" (and ", stopped after 10 of 300 blocks" when it was stopped, "; 20 of the 48
// blocks by another search into the same catalogue" when another shared the blocks).
std::string format_summary(const SearchSummary& summary);

}  // namespace search

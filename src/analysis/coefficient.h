// One coefficient of a flow's table, as a value of its own, so that what only names one
// (the command line's --sweep) does not depend on the sweep.
#pragma once
#include <cstddef>

namespace analysis {

// One coefficient of the table: equation 0 (dx/dt), 1 (dy/dt) or 2 (dz/dt) and term
// 1..10 in the table's order (1, x, x^2, xy, xz, y, y^2, yz, z, z^2).
struct Coefficient {
  int equation = 0;
  int term = 1;
  // The element of flow::CoefficientTable it is: 10 * equation + term.
  std::size_t index() const { return static_cast<std::size_t>(10 * equation + term); }
};

}  // namespace analysis

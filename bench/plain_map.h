// The yardstick of the map benchmark: a parameter map as a researcher would write it over a
// library that gives one spectrum per point, sharing no code with the program: a double
// loop over the grid calling a plain scalar spectrum per point (RK4 in double of the point
// and three tangent vectors, all ten terms of every right-hand side, modified Gram-Schmidt
// every `interval`, averaging after a transient, stopping when the point leaves 1e8), the
// rows dealt to one std::thread per processor. Compiled on its own at -O2.
#pragma once
#include <vector>

namespace bench {

struct PlainMapAxis {
  int coefficient;  // 1..30: 10 * equation + term, in the table's order
  double low, high;
  int count;
};

// The largest exponent of every point, row by row (a row is one value of `y`), each from
// (x0, y0, z0); 0 for a point that left the bound. `coefficients` is the base table
// (index 1..30, index 0 unused).
std::vector<double> plain_map(const double (&coefficients)[31], double x0, double y0, double z0,
                              const PlainMapAxis& x, const PlainMapAxis& y, double step, double interval,
                              double transient, double time, unsigned threads);

}  // namespace bench

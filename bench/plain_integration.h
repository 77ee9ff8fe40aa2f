// The yardstick of the speed benchmarks: one plain, single-threaded integration of a
// picture's 1,990,000 steps, written out on its own, with nothing of the program's
// optimised code, so that making the program faster never changes what it is measured by.
#pragma once

namespace bench {

struct PlainPoint {
  long double x, y, z;
};

// Integrates the flow of a 31-character case code from (0.05, 0.05, 0.05): 100,000 steps
// of 0.01, then 1,890,000 steps of a tenth of that, and returns the last point.
PlainPoint plain_integration(const char* case_code);

// The same with the step inlined into the loop, which -O2 then keeps in registers.
PlainPoint inlined_plain_integration(const char* case_code);

// One plain step (what plain_integration calls).
void runge_kutta_step(long double& x, long double& y, long double& z, long double& h);

}  // namespace bench

// Compiled at -O2 whatever the build type (see bench/CMakeLists.txt). Long double
// throughout, the literal operation order, all ten terms of every right-hand side, one
// function per right-hand side reading a program-wide coefficient table, and the step a
// function called once per step.
//
// How much the compiler is allowed to merge changes the time: the right-hand sides are
// declared inline, as the program's own are, so that -O2 inlines them into the step (called
// through the stack, with their arguments stored and reloaded as 80-bit values, the
// integration takes nearly twice as long); the step itself stays a call, which gives the
// 290 ns a step this yardstick was first measured at. inlined_plain_integration lets -O2
// inline the step into the loop as well, for comparison.
#include "plain_integration.h"

namespace bench {

namespace {

long double coefficient[31];

inline long double flow_dx(long double x, long double y, long double z) {
  long double s = x * coefficient[2] + coefficient[1];
  s = s + (x * coefficient[3]) * x;
  s = s + (x * coefficient[4]) * y;
  s = s + (x * coefficient[5]) * z;
  s = s + y * coefficient[6];
  s = s + (y * coefficient[7]) * y;
  s = s + (y * coefficient[8]) * z;
  s = s + z * coefficient[9];
  s = s + (z * coefficient[10]) * z;
  return s;
}

inline long double flow_dy(long double x, long double y, long double z) {
  long double s = x * coefficient[12] + coefficient[11];
  s = s + (x * coefficient[13]) * x;
  s = s + (x * coefficient[14]) * y;
  s = s + (x * coefficient[15]) * z;
  s = s + y * coefficient[16];
  s = s + (y * coefficient[17]) * y;
  s = s + (y * coefficient[18]) * z;
  s = s + z * coefficient[19];
  s = s + (z * coefficient[20]) * z;
  return s;
}

inline long double flow_dz(long double x, long double y, long double z) {
  long double s = x * coefficient[22] + coefficient[21];
  s = s + (x * coefficient[23]) * x;
  s = s + (x * coefficient[24]) * y;
  s = s + (x * coefficient[25]) * z;
  s = s + y * coefficient[26];
  s = s + (y * coefficient[27]) * y;
  s = s + (y * coefficient[28]) * z;
  s = s + z * coefficient[29];
  s = s + (z * coefficient[30]) * z;
  return s;
}

inline void step_body(long double& x, long double& y, long double& z, long double& h) {
  const long double k1x = flow_dx(x, y, z) * h;
  const long double k1y = flow_dy(x, y, z) * h;
  const long double k1z = flow_dz(x, y, z) * h;
  const long double x2 = k1x * 0.5L + x, y2 = k1y * 0.5L + y, z2 = k1z * 0.5L + z;
  const long double k2x = flow_dx(x2, y2, z2) * h;
  const long double k2y = flow_dy(x2, y2, z2) * h;
  const long double k2z = flow_dz(x2, y2, z2) * h;
  const long double x3 = k2x * 0.5L + x, y3 = k2y * 0.5L + y, z3 = k2z * 0.5L + z;
  const long double k3x = flow_dx(x3, y3, z3) * h;
  const long double k3y = flow_dy(x3, y3, z3) * h;
  const long double k3z = flow_dz(x3, y3, z3) * h;
  const long double x4 = k3x + x, y4 = k3y + y, z4 = k3z + z;
  const long double k4x = flow_dx(x4, y4, z4) * h;
  const long double k4y = flow_dy(x4, y4, z4) * h;
  const long double k4z = flow_dz(x4, y4, z4) * h;
  x = ((((k3x + k2x) * 2.0L) + k1x) + k4x) / 6.0L + x;
  y = ((((k3y + k2y) * 2.0L) + k1y) + k4y) / 6.0L + y;
  z = ((((k3z + k2z) * 2.0L) + k1z) + k4z) / 6.0L + z;
}

template <void (*step)(long double&, long double&, long double&, long double&)>
PlainPoint integrate(const char* case_code) {
  for (int i = 1; i <= 30; ++i) {
    coefficient[i] = static_cast<long double>(static_cast<unsigned char>(case_code[i]) - 77) / 10.0L;
  }
  long double x = 0.05f, y = 0.05f, z = 0.05f;
  long double h = 0.01f;
  for (long count = 0; count < 1990000; ++count) {
    if (count == 100000) h = h / 10;
    step(x, y, z, h);
  }
  return PlainPoint{x, y, z};
}

}  // namespace

// Not inlined: a step is one call.
__attribute__((noinline)) void runge_kutta_step(long double& x, long double& y, long double& z,
                                                long double& h) {
  step_body(x, y, z, h);
}

PlainPoint plain_integration(const char* case_code) { return integrate<runge_kutta_step>(case_code); }

PlainPoint inlined_plain_integration(const char* case_code) {
  return integrate<step_body>(case_code);
}

}  // namespace bench

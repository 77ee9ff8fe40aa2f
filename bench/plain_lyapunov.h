// The yardstick of the analysis benchmarks: the Lyapunov computation written out plainly
// in scalar double, sharing no code with the program (RK4 at the given step of the point
// and three tangent vectors, all ten terms of every right-hand side, modified
// Gram-Schmidt every `interval`, averaging after a transient), compiled on its own at -O2.
#pragma once

namespace bench {

struct PlainSpectrum {
  double exponents[3];
  double mean_divergence;
};

// The exponents (in Gram-Schmidt order) of the flow of a 31-character case code from
// (x, y, z); the defaults of --analyze are step 0.02, interval 0.1, transient 1000,
// time 200000.
PlainSpectrum plain_lyapunov(const char* case_code, double x, double y, double z, double step,
                             double interval, double transient, double time);

}  // namespace bench

// An independent judge of whether quadratic flows are chaotic, for checking the verdicts of
// the search and the analysis from outside. It shares nothing with the program: it decodes
// case codes itself, integrates in plain double with the classical RK4 scheme, and applies
// its own rules. It is built on its own (any C++17 compiler, `-O2 -pthread`).
//
// Input (a file argument, or standard input): one flow a line, in one of three forms
//   CODE [x y z]              a 31-byte case code, its bytes taken as they stand
//   hex:HH...HH [x y z]       the 31 bytes of a code in hexadecimal (62 digits), for codes
//                             holding blanks, line ends or other bytes a line cannot carry
//   c1 c2 ... c30 [x y z]     the 30 coefficients as numbers
// The start defaults to (0.05, 0.05, 0.05) rounded to single precision, the start a code
// is run from. Blank lines and lines starting with '#' are skipped.
//
// Each flow is integrated at two steps (default 0.01 and 0.005) for a transient (default
// 1000) and then an averaging window (default 50000), together with three tangent vectors
// re-orthonormalised by modified Gram-Schmidt every 0.1 and the integral of the
// divergence. That gives the three Lyapunov exponents with batch standard errors, the mean
// divergence, and the principal extents of the orbit's points (over the second half of the
// window). The verdict comes from both runs (see classify()). Output: a header line
// starting with '#', then one tab-separated line a flow, in input order.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Term order of each equation's ten coefficients: 1, x, x^2, xy, xz, y, y^2, yz, z, z^2.
struct Flow {
  double a[30] = {};
  double start[3] = {};
  std::string name;  // as it is printed
};

struct Settings {
  double transient = 1000;
  double time = 50000;
  double steps[2] = {0.01, 0.005};
  double interval = 0.1;  // between re-orthonormalisations
  int batches = 20;
  unsigned threads = 0;
};

const double kBound = 1e8;  // a coordinate beyond this (or not finite) is unbounded

// The figures of one integration at one step.
struct Run {
  bool unbounded = false;
  double escape_time = 0;
  double exponents[3] = {};
  double errors[3] = {};
  double divergence = 0;   // mean over the window
  double extents[3] = {};  // principal extents (standard deviations), largest first
  double final_speed = 0;
  double reach_first = 0, reach_second = 0;  // largest |coordinate| in each half of the window
};

void field(const double* a, const double* p, double* out) {
  const double x = p[0], y = p[1], z = p[2];
  const double terms[10] = {1, x, x * x, x * y, x * z, y, y * y, y * z, z, z * z};
  for (int e = 0; e < 3; ++e) {
    double s = 0;
    for (int k = 0; k < 10; ++k) s += a[10 * e + k] * terms[k];
    out[e] = s;
  }
}

// The Jacobian, row e = equation, column = variable.
void jacobian(const double* a, const double* p, double j[3][3]) {
  const double x = p[0], y = p[1], z = p[2];
  for (int e = 0; e < 3; ++e) {
    const double* c = a + 10 * e;
    j[e][0] = c[1] + 2 * c[2] * x + c[3] * y + c[4] * z;
    j[e][1] = c[3] * x + c[5] + 2 * c[6] * y + c[7] * z;
    j[e][2] = c[4] * x + c[7] * y + c[8] + 2 * c[9] * z;
  }
}

// The state: point (3), three tangent vectors (9, vector k at 3 + 3k), divergence integral (1).
const int kDim = 13;

void derivative(const double* a, const double* s, double* d) {
  field(a, s, d);
  double j[3][3];
  jacobian(a, s, j);
  for (int k = 0; k < 3; ++k) {
    const double* v = s + 3 + 3 * k;
    for (int e = 0; e < 3; ++e) d[3 + 3 * k + e] = j[e][0] * v[0] + j[e][1] * v[1] + j[e][2] * v[2];
  }
  d[12] = j[0][0] + j[1][1] + j[2][2];
}

void rk4(const double* a, double* s, double h) {
  double k1[kDim], k2[kDim], k3[kDim], k4[kDim], t[kDim];
  derivative(a, s, k1);
  for (int i = 0; i < kDim; ++i) t[i] = s[i] + 0.5 * h * k1[i];
  derivative(a, t, k2);
  for (int i = 0; i < kDim; ++i) t[i] = s[i] + 0.5 * h * k2[i];
  derivative(a, t, k3);
  for (int i = 0; i < kDim; ++i) t[i] = s[i] + h * k3[i];
  derivative(a, t, k4);
  for (int i = 0; i < kDim; ++i) s[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
}

// Modified Gram-Schmidt of the three tangent vectors; the logarithms of the stretch factors.
void orthonormalise(double* s, double logs[3]) {
  for (int k = 0; k < 3; ++k) {
    double* v = s + 3 + 3 * k;
    for (int m = 0; m < k; ++m) {
      const double* u = s + 3 + 3 * m;
      const double d = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
      for (int e = 0; e < 3; ++e) v[e] -= d * u[e];
    }
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    logs[k] = std::log(n);
    for (int e = 0; e < 3; ++e) v[e] /= n;
  }
}

bool escaped(const double* p) {
  for (int e = 0; e < 3; ++e) {
    if (!std::isfinite(p[e]) || std::fabs(p[e]) > kBound) return true;
  }
  return false;
}

// Eigenvalues of a symmetric 3x3 matrix by Jacobi rotations, largest first.
void symmetric_eigenvalues(double m[3][3], double out[3]) {
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = m[0][1] * m[0][1] + m[0][2] * m[0][2] + m[1][2] * m[1][2];
    if (off < 1e-30 * (m[0][0] * m[0][0] + m[1][1] * m[1][1] + m[2][2] * m[2][2]) || off == 0) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (m[p][q] == 0) continue;
        const double theta = (m[q][q] - m[p][p]) / (2 * m[p][q]);
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {  // columns p and q
          const double mkp = m[k][p], mkq = m[k][q];
          m[k][p] = c * mkp - s * mkq;
          m[k][q] = s * mkp + c * mkq;
        }
        for (int k = 0; k < 3; ++k) {  // rows p and q
          const double mpk = m[p][k], mqk = m[q][k];
          m[p][k] = c * mpk - s * mqk;
          m[q][k] = s * mpk + c * mqk;
        }
      }
    }
  }
  for (int e = 0; e < 3; ++e) out[e] = m[e][e];
  std::sort(out, out + 3, [](double u, double v) { return u > v; });
}

Run integrate(const Flow& f, double h, const Settings& set) {
  Run r;
  double s[kDim] = {};
  for (int e = 0; e < 3; ++e) s[e] = f.start[e];
  // A generic first frame: axis vectors could stay exactly on an invariant direction
  // (an eigenvector of every Jacobian met) and never turn to the fastest one.
  const double frame[9] = {0.6, 0.48, 0.64, -0.3, 0.9, 0.2, 0.5, 0.1, -0.7};
  for (int i = 0; i < 9; ++i) s[3 + i] = frame[i];
  double ignored[3];
  orthonormalise(s, ignored);
  const long per_interval = std::max(1L, std::lround(set.interval / h));
  const double dt = per_interval * h;  // the interval actually used
  const long transient_intervals = std::lround(set.transient / dt);
  const long intervals = std::max<long>(set.batches, std::lround(set.time / dt));
  const long per_batch = intervals / set.batches;
  const long used = per_batch * set.batches;
  double logs[3];
  double t = 0;
  for (long i = 0; i < transient_intervals; ++i) {
    for (long n = 0; n < per_interval; ++n) {
      rk4(f.a, s, h);
      if (escaped(s)) {
        r.unbounded = true;
        r.escape_time = t + (n + 1) * h;
        return r;
      }
    }
    t += dt;
    orthonormalise(s, logs);
  }
  s[12] = 0;
  std::vector<double> batch_sums(3 * set.batches, 0.0);
  double origin[3] = {s[0], s[1], s[2]};  // points are summed relative to this, against cancellation
  double sum[3] = {}, outer[3][3] = {};
  long samples = 0;
  for (long i = 0; i < used; ++i) {
    for (long n = 0; n < per_interval; ++n) {
      rk4(f.a, s, h);
      if (escaped(s)) {
        r.unbounded = true;
        r.escape_time = t + (n + 1) * h;
        return r;
      }
    }
    t += dt;
    orthonormalise(s, logs);
    const long b = i / per_batch;
    for (int k = 0; k < 3; ++k) batch_sums[3 * b + k] += logs[k];
    const double reach = std::max({std::fabs(s[0]), std::fabs(s[1]), std::fabs(s[2])});
    if (2 * i < used) {
      r.reach_first = std::max(r.reach_first, reach);
    } else {
      r.reach_second = std::max(r.reach_second, reach);
      double d[3];
      for (int e = 0; e < 3; ++e) {
        d[e] = s[e] - origin[e];
        sum[e] += d[e];
      }
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) outer[p][q] += d[p] * d[q];
      ++samples;
    }
  }
  const double window = used * dt;
  const double batch_time = per_batch * dt;
  for (int k = 0; k < 3; ++k) {
    double total = 0, mean_b = 0, var = 0;
    for (int b = 0; b < set.batches; ++b) total += batch_sums[3 * b + k];
    r.exponents[k] = total / window;
    for (int b = 0; b < set.batches; ++b) mean_b += batch_sums[3 * b + k] / batch_time;
    mean_b /= set.batches;
    for (int b = 0; b < set.batches; ++b) {
      const double d = batch_sums[3 * b + k] / batch_time - mean_b;
      var += d * d;
    }
    r.errors[k] = std::sqrt(var / (set.batches - 1) / set.batches);
  }
  r.divergence = s[12] / window;
  double cov[3][3];
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) cov[p][q] = outer[p][q] / samples - sum[p] / samples * (sum[q] / samples);
  double eig[3];
  symmetric_eigenvalues(cov, eig);
  for (int e = 0; e < 3; ++e) r.extents[e] = std::sqrt(std::max(0.0, eig[e]));
  double v[3];
  field(f.a, s, v);
  r.final_speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return r;
}

// ---- Verdicts ------------------------------------------------------------------------

// The judge's thresholds. An exponent is clearly non-zero beyond the larger of kZero and
// kSigmas standard errors; the largest exponents at the two steps agree within the larger
// of kAgree and kAgreeRel of the larger of them; the sum of the exponents must match the
// mean divergence within the larger of kSum and kSumRel of |l1| + |l3|; a mean divergence
// within kConservative of zero makes chaos conservative; an orbit whose thinnest principal
// extent is below kFlat of its largest lies on a plane (or a curve). A non-chaotic orbit
// is a torus (quasi-periodic) when its second exponent is zero within the larger of
// kZeroSecond and kSigmas standard errors, else a limit cycle (periodic). An orbit is at
// rest when its final speed is below kRest, or its largest extent below kStill, of its
// size (1 + its largest coordinate).
const double kZero = 0.005, kSigmas = 4, kAgree = 0.01, kAgreeRel = 0.1, kSum = 0.002, kSumRel = 0.01,
             kConservative = 0.002, kFlat = 1e-3, kRest = 1e-9, kStill = 1e-6, kZeroSecond = 0.001;

double zero_band(double se) { return std::max(kZero, kSigmas * se); }

struct Verdict {
  std::string name;
  std::string reason;
};

std::string fmt(const char* format, double a, double b = 0, double c = 0) {
  char buf[200];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

Verdict classify(const Run r[2], const Settings& set) {
  for (int i = 0; i < 2; ++i) {
    if (r[i].unbounded) {
      return {"unbounded", fmt("left the bound at t = %.6g at step %g", r[i].escape_time, set.steps[i])};
    }
  }
  // Checks every bounded integration must pass, or its figures are not to be believed.
  for (int i = 0; i < 2; ++i) {
    const double tol = std::max(kSum, kSumRel * (std::fabs(r[i].exponents[0]) + std::fabs(r[i].exponents[2])));
    const double sum = r[i].exponents[0] + r[i].exponents[1] + r[i].exponents[2];
    if (!std::isfinite(sum) || std::fabs(sum - r[i].divergence) > tol) {
      return {"inconsistent",
              fmt("step %g: sum of exponents %.5f against mean divergence %.5f", set.steps[i], sum, r[i].divergence)};
    }
  }
  bool rest[2], negative[2], positive[2], zero[2], flat[2];
  for (int i = 0; i < 2; ++i) {
    const double l1 = r[i].exponents[0], band = zero_band(r[i].errors[0]);
    rest[i] = r[i].final_speed < kRest * (1 + r[i].reach_second) || r[i].extents[0] < kStill * (1 + r[i].reach_second);
    negative[i] = l1 < -band;
    positive[i] = l1 > band;
    zero[i] = !negative[i] && !positive[i];
    flat[i] = r[i].extents[2] < kFlat * r[i].extents[0];
  }
  if ((rest[0] || negative[0]) && (rest[1] || negative[1])) {
    return {"equilibrium", fmt("comes to rest: lambda1 %.5f, %.5f; speed %.3g", r[0].exponents[0], r[1].exponents[0],
                               r[1].final_speed)};
  }
  if (r[0].reach_second > 3 * r[0].reach_first + 1 && r[1].reach_second > 3 * r[1].reach_first + 1 &&
      !(positive[0] && positive[1])) {
    return {"drifting", fmt("largest coordinate %.4g in the first half, %.4g in the second", r[1].reach_first,
                            r[1].reach_second)};
  }
  for (int i = 0; i < 2; ++i) {
    if (flat[i]) {
      return {"planar", fmt("step %g: thinnest principal extent %.3g of largest %.3g", set.steps[i],
                            r[i].extents[2], r[i].extents[0])};
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (r[i].divergence > kConservative) {
      return {"inconsistent", fmt("step %g: mean divergence %.5f > 0 on a bounded orbit", set.steps[i], r[i].divergence)};
    }
  }
  if (positive[0] && positive[1]) {
    const double a = r[0].exponents[0], b = r[1].exponents[0];
    const double tol = std::max(kAgree, kAgreeRel * std::max(a, b));
    if (std::fabs(a - b) > tol) {
      return {"inconsistent", fmt("lambda1 %.5f and %.5f at the two steps differ by more than %.4f", a, b, tol)};
    }
    if (std::fabs(r[0].divergence) <= kConservative && std::fabs(r[1].divergence) <= kConservative) {
      return {"conservative", fmt("lambda1 %.5f, %.5f; mean divergence %.2g", a, b, r[1].divergence)};
    }
    return {"chaotic", fmt("lambda1 %.5f, %.5f", a, b)};
  }
  if (zero[0] && zero[1]) {
    const double l2 = r[1].exponents[1];
    if (std::fabs(l2) <= std::max(kZeroSecond, kSigmas * r[1].errors[1])) {
      return {"quasi-periodic", fmt("lambda1 %.5f, %.5f; lambda2 %.5f", r[0].exponents[0], r[1].exponents[0], l2)};
    }
    return {"periodic", fmt("lambda1 %.5f, %.5f; lambda2 %.5f", r[0].exponents[0], r[1].exponents[0], l2)};
  }
  return {"inconsistent", fmt("lambda1 %.5f at step %g, ", r[0].exponents[0], set.steps[0]) +
                              fmt("%.5f at step %g: not the same kind", r[1].exponents[0], set.steps[1])};
}

// ---- Input ---------------------------------------------------------------------------

bool parse_double(const std::string& word, double& out) {
  if (word.empty()) return false;
  char* end = nullptr;
  out = std::strtod(word.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out);
}

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

std::string printable(const std::string& code) {
  std::string out;
  for (unsigned char c : code) {
    if (c > 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char e[8];
      std::snprintf(e, sizeof e, "\\x%02x", c);
      out += e;
    }
  }
  return out;
}

// Decodes a code: byte i + 1 (after the type letter) holds coefficient i, in tenths from 'M'.
void decode(const std::string& code, Flow& f) {
  for (int i = 0; i < 30; ++i) f.a[i] = (static_cast<unsigned char>(code[i + 1]) - 77) / 10.0;
  f.name = printable(code);
}

bool parse_start(const std::vector<std::string>& w, std::size_t from, Flow& f, std::string& error) {
  if (w.size() == from) {
    const double v = static_cast<double>(0.05f);
    f.start[0] = f.start[1] = f.start[2] = v;
    return true;
  }
  if (w.size() != from + 3) {
    error = "expected a start of three numbers (x y z) or none";
    return false;
  }
  for (int e = 0; e < 3; ++e) {
    if (!parse_double(w[from + e], f.start[e])) {
      error = "not a number: " + w[from + e];
      return false;
    }
  }
  return true;
}

bool parse_line(const std::string& line, Flow& f, std::string& error) {
  const auto w = words_of(line);
  if (w.size() >= 30) {  // the coefficients as numbers?
    bool numbers = true;
    for (int i = 0; i < 30 && numbers; ++i) numbers = parse_double(w[i], f.a[i]);
    if (numbers) {
      f.name = w[0];
      for (int i = 1; i < 30; ++i) f.name += "," + w[i];
      return parse_start(w, 30, f, error);
    }
  }
  if (line.compare(0, 4, "hex:") == 0) {
    const std::string digits = w[0].substr(4);
    if (digits.size() != 62) {
      error = "hex: needs 62 hexadecimal digits";
      return false;
    }
    std::string code;
    for (int i = 0; i < 31; ++i) {
      const std::string pair = digits.substr(2 * i, 2);
      if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
        error = "not hexadecimal: " + pair;
        return false;
      }
      code += static_cast<char>(std::strtol(pair.c_str(), nullptr, 16));
    }
    decode(code, f);
    return parse_start(w, 1, f, error);
  }
  if (line.size() < 31 || (line.size() > 31 && !std::isspace(static_cast<unsigned char>(line[31])))) {
    error = "not a 31-byte code, hex: code or 30 coefficients";
    return false;
  }
  decode(line.substr(0, 31), f);
  return parse_start(words_of(line.substr(31)), 0, f, error);
}

// The decoded equations, "dx = ...; dy = ...; dz = ...", terms in the order 1, x, x^2, xy,
// xz, y, y^2, yz, z, z^2 with their coefficients to one decimal: to check the decoding.
std::string equations(const Flow& f) {
  static const char* const names[10] = {"", "x", "x^2", "x*y", "x*z", "y", "y^2", "y*z", "z", "z^2"};
  static const char* const lhs[3] = {"dx", "dy", "dz"};
  std::string out;
  for (int e = 0; e < 3; ++e) {
    out += std::string(e ? "; " : "") + lhs[e] + " =";
    bool any = false;
    for (int k = 0; k < 10; ++k) {
      const double c = f.a[10 * e + k];
      if (c == 0) continue;
      char buf[64];
      std::snprintf(buf, sizeof buf, " %s%.1f%s%s", c < 0 ? "-" : (any ? "+" : ""), std::fabs(c), k ? "*" : "", names[k]);
      out += buf;
      any = true;
    }
    if (!any) out += " 0";
  }
  return out;
}

int usage(const char* why) {
  if (why) std::fprintf(stderr, "independent_lyapunov: %s\n", why);
  std::fprintf(stderr,
               "Usage: independent_lyapunov [--time T] [--transient T] [--steps H1,H2] [--threads N] [FILE]\n"
               "       independent_lyapunov --equations [FILE]    (the decoded equations only)\n"
               "Lines of FILE (or standard input): CODE [x y z] | hex:HEX62 [x y z] | c1 ... c30 [x y z]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings set;
  std::string path;
  bool print_equations = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](double& out) {
      if (i + 1 >= argc || !parse_double(argv[i + 1], out) || out < 0) return false;
      ++i;
      return true;
    };
    double v = 0;
    if (arg == "--time") {
      if (!value(set.time) || set.time <= 0) return usage("--time needs a positive number");
    } else if (arg == "--transient") {
      if (!value(set.transient)) return usage("--transient needs a number >= 0");
    } else if (arg == "--threads") {
      if (!value(v) || v < 1) return usage("--threads needs a count");
      set.threads = static_cast<unsigned>(v);
    } else if (arg == "--steps") {
      if (i + 1 >= argc) return usage("--steps needs H1,H2");
      const std::string s = argv[++i];
      const auto comma = s.find(',');
      if (comma == std::string::npos || !parse_double(s.substr(0, comma), set.steps[0]) ||
          !parse_double(s.substr(comma + 1), set.steps[1]) || set.steps[0] <= 0 || set.steps[1] <= 0)
        return usage("--steps needs two positive steps H1,H2");
    } else if (arg == "--equations") {
      print_equations = true;
    } else if (arg == "--help") {
      usage(nullptr);
      return 0;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return usage(("unknown option " + arg).c_str());
    } else if (path.empty()) {
      path = arg;
    } else {
      return usage("one input file only");
    }
  }
  std::ifstream file;
  if (!path.empty() && path != "-") {
    file.open(path, std::ios::binary);
    if (!file) return usage(("cannot open " + path).c_str());
  }
  std::istream& in = (path.empty() || path == "-") ? std::cin : file;
  std::vector<Flow> flows;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    Flow f;
    std::string error;
    if (!parse_line(line, f, error)) {
      std::fprintf(stderr, "independent_lyapunov: line %d: %s\n", number, error.c_str());
      return 2;
    }
    flows.push_back(f);
  }
  if (print_equations) {
    for (const Flow& f : flows) std::printf("%s\t%s\n", f.name.c_str(), equations(f).c_str());
    return 0;
  }

  // One task per flow and step, the finer steps first (they take longest).
  std::vector<Run> runs(2 * flows.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t k; (k = next++) < runs.size();) {
      const int step = k < flows.size() ? 1 : 0;
      const std::size_t n = k % flows.size();
      runs[2 * n + step] = integrate(flows[n], set.steps[step], set);
    }
  };
  unsigned threads = set.threads ? set.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, runs.size())));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();

  std::printf("# transient %g, time %g, steps %g and %g\n", set.transient, set.time, set.steps[0], set.steps[1]);
  std::printf(
      "# n\tverdict\tlambda1@h1\tse@h1\tlambda1@h2\tse@h2\tlambda2@h2\tlambda3@h2\tdivergence@h2\tflatness@h2\tflow\tstart"
      "\treason\n");
  for (std::size_t n = 0; n < flows.size(); ++n) {
    const Run* r = &runs[2 * n];
    const Verdict v = classify(r, set);
    const Run& b = r[1];
    const double flatness = b.extents[0] > 0 ? b.extents[2] / b.extents[0] : 0;
    if (r[0].unbounded || r[1].unbounded) {
      std::printf("%zu\t%s\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan", n + 1, v.name.c_str());
    } else {
      std::printf("%zu\t%s\t%.5f\t%.5f\t%.5f\t%.5f\t%.5f\t%.5f\t%.5f\t%.3g", n + 1, v.name.c_str(), r[0].exponents[0],
                  r[0].errors[0], b.exponents[0], b.errors[0], b.exponents[1], b.exponents[2], b.divergence, flatness);
    }
    std::printf("\t%s\t%.17g,%.17g,%.17g\t%s\n", flows[n].name.c_str(), flows[n].start[0], flows[n].start[1],
                flows[n].start[2], v.reason.c_str());
  }
  return 0;
}

// The yardstick of the density look: a density picture as a competent user would write it,
// sharing no code with the program. One std::thread per usable processor, each with a
// trajectory of its own from a slightly different start, a transient, then its share of
// the points: a plain double RK4 step over all 30 terms of the quadratic flow, the point
// seen from the front (x across, y up), splatted bilinearly into a float histogram of the
// thread's own. The histograms are added, the densities mapped to grey by log(1 + d) over
// log(1 + the densest), and the picture written as an 8-bit RGB PNG by libpng with its
// default settings.
//
//   plain_density WIDTH HEIGHT POINTS CODE OUT.png
//
// CODE is a flow's 31-letter code (coefficient i is (letter i - 77) / 10). It prints the
// seconds of the points (integration and histograms, added) and of the picture (tone and
// PNG) on standard error.
#include <png.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct State {
  double x, y, z;
};

double c[30];

State derivative(const State& p) {
  const double m[10] = {1, p.x, p.x * p.x, p.x * p.y, p.x * p.z, p.y, p.y * p.y, p.y * p.z, p.z, p.z * p.z};
  double d[3] = {0, 0, 0};
  for (int e = 0; e < 3; ++e) {
    for (int i = 0; i < 10; ++i) d[e] += c[10 * e + i] * m[i];
  }
  return State{d[0], d[1], d[2]};
}

State step(const State& p, double h) {
  const State k1 = derivative(p);
  const State k2 = derivative({p.x + h / 2 * k1.x, p.y + h / 2 * k1.y, p.z + h / 2 * k1.z});
  const State k3 = derivative({p.x + h / 2 * k2.x, p.y + h / 2 * k2.y, p.z + h / 2 * k2.z});
  const State k4 = derivative({p.x + h * k3.x, p.y + h * k3.y, p.z + h * k3.z});
  return State{p.x + h / 6 * (k1.x + 2 * k2.x + 2 * k3.x + k4.x), p.y + h / 6 * (k1.y + 2 * k2.y + 2 * k3.y + k4.y),
               p.z + h / 6 * (k1.z + 2 * k2.z + 2 * k3.z + k4.z)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 || std::strlen(argv[4]) != 31) {
    std::fprintf(stderr, "usage: plain_density WIDTH HEIGHT POINTS CODE OUT.png\n");
    return 2;
  }
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  // A count as the program takes it, 100000000 or 1e8 (atoll read 1e8 as one point).
  const long long points = std::llround(std::strtod(argv[3], nullptr));
  if (points < 1) {
    std::fprintf(stderr, "plain_density: bad point count %s\n", argv[3]);
    return 2;
  }
  for (int i = 0; i < 30; ++i) c[i] = (static_cast<int>(argv[4][i + 1]) - 77) / 10.0;
  cpu_set_t cpus;
  sched_getaffinity(0, sizeof cpus, &cpus);
  const int threads = std::max(1, CPU_COUNT(&cpus));
  const double h = 0.001;
  const auto started = std::chrono::steady_clock::now();

  // The frame: the bounding box of a short run after a transient, with a 5 % margin.
  State p{0.05, 0.05, 0.05};
  for (int i = 0; i < 20000; ++i) p = step(p, 0.01);
  double x0 = p.x, x1 = p.x, y0 = p.y, y1 = p.y;
  for (int i = 0; i < 80000; ++i) {
    p = step(p, 0.01);
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  const double scale = 0.9 * std::min(width / (x1 - x0), height / (y1 - y0));
  const double cx = width / 2.0 - scale * (x0 + x1) / 2, cy = height / 2.0 + scale * (y0 + y1) / 2;
  const State first = p;

  std::vector<std::vector<float>> histograms(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<float>& hist = histograms[t];
      hist.assign(static_cast<std::size_t>(width) * height, 0.0f);
      State q{first.x + 1e-6 * t, first.y, first.z};
      for (int i = 0; i < 20000; ++i) q = step(q, h);
      const long long mine = points / threads + (t < points % threads ? 1 : 0);
      for (long long i = 0; i < mine; ++i) {
        q = step(q, h);
        const double px = cx + scale * q.x, py = cy - scale * q.y;
        const double fx = std::floor(px), fy = std::floor(py);
        if (!(fx >= 0 && fy >= 0 && fx < width - 1 && fy < height - 1)) continue;
        const float ax = static_cast<float>(px - fx), ay = static_cast<float>(py - fy);
        float* cell = hist.data() + static_cast<std::size_t>(fy) * width + static_cast<std::size_t>(fx);
        cell[0] += (1 - ax) * (1 - ay);
        cell[1] += ax * (1 - ay);
        cell[width] += (1 - ax) * ay;
        cell[width + 1] += ax * ay;
      }
    });
  }
  for (auto& w : workers) w.join();
  std::vector<float>& total = histograms[0];
  for (int t = 1; t < threads; ++t) {
    for (std::size_t i = 0; i < total.size(); ++i) total[i] += histograms[t][i];
  }
  const auto splatted = std::chrono::steady_clock::now();

  const float densest = *std::max_element(total.begin(), total.end());
  const double top = std::log1p(std::max(densest, 1e-6f));
  std::FILE* out = std::fopen(argv[5], "wb");
  if (!out) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto v = static_cast<png_byte>(std::lround(255 * std::log1p(total[static_cast<std::size_t>(y) * width + x]) / top));
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
  const auto written = std::chrono::steady_clock::now();
  std::fprintf(stderr, "threads %d, points %.3f s, picture %.3f s\n", threads,
               std::chrono::duration<double>(splatted - started).count(),
               std::chrono::duration<double>(written - splatted).count());
  return 0;
}

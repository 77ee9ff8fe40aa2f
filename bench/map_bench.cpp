// A 200 x 200 map of case B at the map's defaults (dx:yz from 0.2 to 1.6 against dy:y from
// -1.6 to -0.2; step 0.02, transient 200, time 1000), side by side in one run with its
// yardstick, the plain double loop of one spectrum per point on one std::thread per
// processor (bench/plain_map.cpp): the library's map (analysis::lyapunov_map) and the
// program as users run it (quadflow analyze --map, PNG and CSV written). Medians of
// alternating runs; prints the ratios to the yardstick (target: the map at most 0.25).
//   build/bench/map_bench [RUNS] [SIZE]       (defaults 3 and 200)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/lyapunov_map.h"
#include "analysis/sweep.h"
#include "flow/case_catalogue.h"
#include "parallel/task_group.h"
#include "child_run.h"
#include "plain_map.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double program_seconds(const std::vector<std::string>& args) {
  const bench::ChildRun run = bench::run_child(QUADFLOW_BINARY, args);
  return run.ok ? run.seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int size = argc > 2 ? std::max(2, std::atoi(argv[2])) : 200;
  flow::CoefficientTable b{};
  flow::decode_case_code(flow::catalogue_code("B"), b);
  analysis::MapSettings s;
  s.x = {*analysis::parse_coefficient("dx", "yz"), 0.2, 1.6, size};
  s.y = {*analysis::parse_coefficient("dy", "y"), -1.6, -0.2, size};
  const std::array<double, 3> start{0.05000000074505806, 0.05000000074505806, 0.05000000074505806};
  double base[31] = {};
  for (int k = 1; k <= 30; ++k) base[k] = static_cast<double>(b[static_cast<std::size_t>(k)]);
  const unsigned threads = static_cast<unsigned>(parallel::usable_processors());
  const std::string axes = "dx:yz=0.2:1.6:" + std::to_string(size) + ",dy:y=-1.6:-0.2:" + std::to_string(size);
  char dir[] = "/tmp/map_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::vector<double> plain, library, program;
  double plain_mean = 0, library_mean = 0;
  for (int r = 0; r < runs; ++r) {
    Clock::time_point t = Clock::now();
    const std::vector<double> p = bench::plain_map(base, start[0], start[1], start[2],
                                                   {static_cast<int>(s.x.coefficient.index()), 0.2, 1.6, size},
                                                   {static_cast<int>(s.y.coefficient.index()), -1.6, -0.2, size}, 0.02,
                                                   0.1, 200, 1000, threads);
    plain.push_back(seconds_since(t));
    t = Clock::now();
    const std::vector<analysis::MapPoint> m = analysis::lyapunov_map(b, start, s, threads);
    library.push_back(seconds_since(t));
    program.push_back(program_seconds({"analyze", "--map", axes, "--out", dir, "B"}));
    plain_mean = library_mean = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
      plain_mean += p[k];
      library_mean += m[k].exponent;
    }
    plain_mean /= static_cast<double>(p.size());
    library_mean /= static_cast<double>(m.size());
  }
  std::printf("map of case B, %d x %d points, step 0.02, t = 1000 after 200, %u threads, medians of %d runs:\n", size,
              size, threads, runs);
  std::printf("  yardstick (plain loop, one spectrum per point)  %8.3f s  1\n", median(plain));
  std::printf("  library: analysis::lyapunov_map                 %8.3f s  %.3f\n", median(library),
              median(library) / median(plain));
  std::printf("  program: quadflow analyze --map (PNG and CSV)   %8.3f s  %.3f   (target <= 0.25)\n", median(program),
              median(program) / median(plain));
  std::printf("  mean largest exponent over the map: yardstick %.4f, map %.4f (different starts: the map\n"
              "  continues each row's attractor, the yardstick starts every point afresh)\n",
              plain_mean, library_mean);
  std::string cleanup = std::string("rm -rf ") + dir;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}

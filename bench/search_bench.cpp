// The speed of the search against its yardstick, over the classes of the default space
// (five terms, coefficients -1 and 1), on every core the process may use (run it under
// `taskset -c 0,1` for two):
//   BM_Yardstick  a plain double-precision RK4 screener, one class per thread task, the
//                 tangent vector renormalised every 0.1, t = 1000 at step 0.05 (it stops
//                 only when the trajectory leaves the bound); /1 from a code's run start
//                 only (the yardstick of the search that screened one start), /8 from
//                 each of its 8 sign images in turn, stopping at the first that looks
//                 chaotic (the same starts as the search's: like for like);
//   BM_Screen     the search's screen and rechecks alone, by blocks, on as many threads;
//   BM_Search     the whole search: screen, recheck, confirmation, written to a new
//                 SQLite catalogue (/0: the default confirmation window; /W: a window of
//                 W time units).
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "catalogue/catalogue.h"
#include "parallel/task_group.h"
#include "search/driver.h"

namespace {

int cores() { return parallel::usable_processors(); }

// The canonical flows of the default space, in block order.
const std::vector<search::Flow>& classes() {
  static const std::vector<search::Flow> all = [] {
    const auto space = std::get<search::Space>(search::Space::make(search::SpaceSpec{}));
    std::vector<search::Flow> out;
    space.for_each_flow(0, static_cast<std::int64_t>(space.size()), [&](const search::Flow& f) {
      if (space.is_canonical(f)) out.push_back(f);
    });
    return out;
  }();
  return all;
}

// The yardstick's screener for one flow: returns the largest exponent's estimate over
// the whole run (0 after an escape).
double plain_screen(const search::Flow& flow, const search::Start& start) {
  double c[3][10];
  for (int e = 0; e < 3; ++e) {
    for (int t = 0; t < 10; ++t) c[e][t] = flow.units[10 * e + t] / 10.0;
  }
  auto rates = [&](const double* s, double* r) {
    const double x = s[0], y = s[1], z = s[2], u = s[3], v = s[4], w = s[5];
    const double m[10] = {1, x, x * x, x * y, x * z, y, y * y, y * z, z, z * z};
    const double d[10] = {0, u, 2 * x * u, x * v + y * u, x * w + z * u, v, 2 * y * v, y * w + z * v, w, 2 * z * w};
    for (int e = 0; e < 3; ++e) {
      double f = 0, g = 0;
      for (int t = 0; t < 10; ++t) {
        f += c[e][t] * m[t];
        g += c[e][t] * d[t];
      }
      r[e] = f;
      r[3 + e] = g;
    }
  };
  const double h = 0.05;
  double s[6] = {start[0], start[1], start[2], 1, 0, 0};
  double logs = 0;
  for (int interval = 0; interval < 10000; ++interval) {
    for (int step = 0; step < 2; ++step) {
      double k1[6], k2[6], k3[6], k4[6], t[6];
      rates(s, k1);
      for (int i = 0; i < 6; ++i) t[i] = s[i] + h / 2 * k1[i];
      rates(t, k2);
      for (int i = 0; i < 6; ++i) t[i] = s[i] + h / 2 * k2[i];
      rates(t, k3);
      for (int i = 0; i < 6; ++i) t[i] = s[i] + h * k3[i];
      rates(t, k4);
      for (int i = 0; i < 6; ++i) s[i] += h / 6 * (k1[i] + 2 * (k2[i] + k3[i]) + k4[i]);
    }
    if (!(std::fabs(s[0]) <= 1e8 && std::fabs(s[1]) <= 1e8 && std::fabs(s[2]) <= 1e8)) return 0;
    const double n = std::sqrt(s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
    logs += std::log(n);
    for (int i = 3; i < 6; ++i) s[i] /= n;
  }
  return logs / 1000;
}

// One task per index on the shared worker pool, `threads` threads.
template <typename Task>
void on_threads(int threads, std::size_t tasks, Task task) {
  parallel::TaskGroup group(static_cast<int>(tasks), threads, [&](int i) { task(static_cast<std::size_t>(i)); });
  group.wait();
}

void BM_Yardstick(benchmark::State& state) {
  const auto& all = classes();
  const auto starts = search::search_starts(search::SearchParameters{});
  const std::size_t tried = static_cast<std::size_t>(state.range(0));
  std::vector<double> out(all.size());
  for (auto _ : state) {
    on_threads(cores(), all.size(), [&](std::size_t i) {
      for (std::size_t k = 0; k < tried; ++k) {
        out[i] = plain_screen(all[i], starts[k]);
        if (out[i] > search::ScreenSettings{}.chaos_threshold) break;
      }
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["classes"] = static_cast<double>(all.size());
  state.counters["classes/s/thread"] =
      benchmark::Counter(static_cast<double>(all.size()) / cores(), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::to_string(cores()) + " threads");
}
BENCHMARK(BM_Yardstick)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Screen(benchmark::State& state) {
  const auto& all = classes();
  const search::SearchParameters p;
  constexpr std::size_t chunk = 96;  // about the classes of one block
  const std::size_t tasks = (all.size() + chunk - 1) / chunk;
  std::atomic<std::size_t> candidates{0};
  for (auto _ : state) {
    candidates = 0;
    on_threads(cores(), tasks, [&](std::size_t k) {
      const std::vector<search::Flow> part(all.begin() + k * chunk, all.begin() + std::min(all.size(), (k + 1) * chunk));
      candidates += search::screen_classes(part, p).candidates.size();
    });
  }
  state.counters["classes"] = static_cast<double>(all.size());
  state.counters["to_confirm"] = static_cast<double>(candidates.load());
  state.SetLabel(std::to_string(cores()) + " threads");
}
BENCHMARK(BM_Screen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Search(benchmark::State& state) {
  const std::string dir = std::filesystem::temp_directory_path() / ("search_bench_" + std::to_string(::getpid()));
  std::int64_t classes_done = 0, found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    state.ResumeTiming();
    auto opened = catalogue::Catalogue::open(dir + "/bench.db", catalogue::Catalogue::Access::read_write);
    if (!std::holds_alternative<std::unique_ptr<catalogue::Catalogue>>(opened)) {
      state.SkipWithError("cannot open the catalogue");
      break;
    }
    search::SearchParameters p;
    if (state.range(0) > 0) p.confirm.spectrum.time = static_cast<long double>(state.range(0));
    const auto out = search::run_search(p, *std::get<std::unique_ptr<catalogue::Catalogue>>(opened));
    if (out.error) {
      state.SkipWithError(out.error->c_str());
      break;
    }
    classes_done = out.summary.classes;
    found = out.summary.counts[static_cast<int>(search::Verdict::chaotic)];
  }
  std::filesystem::remove_all(dir);
  state.counters["classes"] = static_cast<double>(classes_done);
  state.counters["chaotic"] = static_cast<double>(found);
  state.SetLabel(std::to_string(cores()) + " threads");
}
// The argument: the confirmation's averaging window (0: the search's default), to show
// what the window costs.
BENCHMARK(BM_Search)->Arg(0)->Arg(200000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

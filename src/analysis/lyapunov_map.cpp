/*
 * Fills a grid of map points by cutting the requested rows into groups of four and walking each
 * group column by column, with its four lanes at the same x value. One plan and one term mask
 * serve all groups, while each group keeps its own job, tables and next starts and writes only the
 * result slots of its own rows. The kernel's output goes through the spectrum's closing figures to
 * map_verdict, whose answer also picks the lane's start for the next column. Columns must
 * therefore run in order, but groups need not. The byte functions turn single points into
 * fixed-size records and back.
 */
#include "analysis/lyapunov_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/spectrum_detail.h"
#include "analysis/sweep.h"
#include "analysis/work_progress.h"
#include "base/simd.h"
#include "flow/vector_field.h"
#include "parallel/task_group.h"

namespace analysis {

namespace {

constexpr int max_axis_values = 100000;

double axis_value(const MapAxis& a, int i) { return range_value(a.low, a.high, a.count, i); }

// The kernel mask that covers every table of the map: the base's terms and both axes'.
std::uint32_t map_mask(const flow::CoefficientTable& base, const MapSettings& s) {
  std::uint32_t used = 0;
  for (int i = 0; i < 30; ++i) {
    // The coefficients sit at table indexes 1 to 30 and the mask bits at 0 to 29, so index 7 sets
    // bit 6.
    if (base[static_cast<std::size_t>(i + 1)] != 0) used |= 1u << i;
  }
  // Both axes' bits are set even where the base holds 0, because other points of the grid put
  // nonzero values there and one mask serves them all.
  used |= 1u << (s.x.coefficient.index() - 1);
  used |= 1u << (s.y.coefficient.index() - 1);
  return detail::kernel_mask(used);
}

}  // namespace

flow::LyapunovSettings map_defaults() {
  flow::LyapunovSettings s;
  s.step = 0.02L;
  s.transient = 200;
  s.time = 1000;
  return s;
}

std::optional<std::string> check_map_settings(const MapSettings& s) {
  for (const MapAxis* a : {&s.x, &s.y}) {
    const char* name = a == &s.x ? "the first axis" : "the second axis";
    if (a->count < 1 || a->count > max_axis_values) {
      return std::string(name) + " needs 1 to " + std::to_string(max_axis_values) + " values";
    }
    if (a->coefficient.equation < 0 || a->coefficient.equation > 2 || a->coefficient.term < 1 ||
        a->coefficient.term > 10) {
      return std::string(name) + ": no such coefficient";
    }
    // Finite ends do not ensure finite values between them: from -1e308 to 1e308 the width alone,
    // 2e308, exceeds the largest double.
    for (int i = 0; i < a->count; ++i) {
      if (!std::isfinite(axis_value(*a, i))) {
        return std::string(name) + "'s values are not all finite: the range or the step is beyond a double's range";
      }
    }
  }
  // With one coefficient on both axes, map_table's second write would replace the first and x
  // would have no effect.
  if (s.x.coefficient.index() == s.y.coefficient.index()) return "the two axes vary the same coefficient";
  return flow::check_settings(s.lyapunov);
}

flow::CoefficientTable map_table(const flow::CoefficientTable& base, const MapSettings& s, int i, int j) {
  flow::CoefficientTable a = base;
  a[s.x.coefficient.index()] = axis_value(s.x, i);
  a[s.y.coefficient.index()] = axis_value(s.y, j);
  return a;
}

flow::Verdict map_verdict(const flow::CoefficientTable& a, double exponent, double standard_error,
                          const std::array<double, 3>& end) {
  // This test comes first because comparisons with NaN are false: a NaN exponent would otherwise
  // fall through to periodic.
  if (!std::isfinite(exponent) || !std::isfinite(standard_error)) return flow::Verdict::doubtful;
  // A standard error of 0.008 gives a tolerance of 0.032; one of 0.0001 gives the floor, 0.001.
  const double tolerance = std::max(0.001, 4 * standard_error);
  const long double x = end[0], y = end[1], z = end[2];
  const long double speed = std::sqrt(std::pow(flow::flow_dx(a, x, y, z), 2) + std::pow(flow::flow_dy(a, x, y, z), 2) +
                                      std::pow(flow::flow_dz(a, x, y, z), 2));
  const long double size = std::max({1.0L, std::fabs(x), std::fabs(y), std::fabs(z)});
  // Rest is tested before a positive exponent, since a trajectory sitting exactly on an unstable
  // equilibrium has one too. The limit grows with the largest coordinate: 5e-10 for an end at
  // (500, 0, 0), and never below 1e-12.
  if (speed <= 1e-12L * size || exponent < -tolerance) return flow::Verdict::equilibrium;
  if (exponent > tolerance) {
    return exponent >= flow::CheckLimits{}.least_chaos ? flow::Verdict::chaotic : flow::Verdict::doubtful;
  }
  return flow::Verdict::periodic;
}

std::vector<MapPoint> map_rows(const flow::CoefficientTable& base, const std::array<double, 3>& start,
                               const MapSettings& settings, const std::vector<int>& rows, unsigned threads,
                               const flow::LyapunovProgress& progress) {
  const int columns = settings.x.count;
  std::vector<MapPoint> points(rows.size() * static_cast<std::size_t>(columns));
  const detail::Plan plan = detail::plan_of(settings.lyapunov);
  const double window = static_cast<double>(plan.window_steps) * plan.step;
  const std::uint32_t mask = map_mask(base, settings);
  // The kernel is chosen on the first call and kept for later ones.
  static const auto run_largest = base::simd::widest(&detail::avx2::run_largest, &detail::sse2::run_largest);
  // Rounds up so that leftover rows get a group: 10 rows make 3 groups, the last with two live
  // lanes.
  const int groups = static_cast<int>((rows.size() + 3) / 4);
  if (threads == 0) threads = static_cast<unsigned>(parallel::usable_processors());
  run_with_progress(
      groups, static_cast<int>(threads),
      [&](int g, const ProgressSlot& slot) {
        // Lane l walks row rows[4 g + l] along x.
        detail::LaneJob job;
        job.mask = mask;
        std::array<std::array<double, 3>, 4> next_start{};
        std::array<flow::CoefficientTable, 4> tables{};
        for (int l = 0; l < 4; ++l) {
          const std::size_t r = 4 * static_cast<std::size_t>(g) + static_cast<std::size_t>(l);
          // Lanes past the last row stay dead for the whole walk, and the loops below skip them,
          // so `rows` is not read beyond its end.
          job.live[l] = r < rows.size();
          next_start[l] = start;
        }
        for (int i = 0; i < columns; ++i) {
          for (int l = 0; l < 4; ++l) {
            if (!job.live[l]) continue;
            tables[l] = map_table(base, settings, i, rows[4 * static_cast<std::size_t>(g) + l]);
            job.forms[l] = detail::forms_of(tables[l]);
            job.starts[l] = next_start[l];
          }
          // Half of column i = 3 out of 10 reports 0.35 of this group's work.
          const auto raw = run_largest(job, plan, [&](double f) { slot((i + f) / columns); });
          for (int l = 0; l < 4; ++l) {
            if (!job.live[l]) continue;
            const std::size_t r = 4 * static_cast<std::size_t>(g) + static_cast<std::size_t>(l);
            MapPoint& p = points[r * static_cast<std::size_t>(columns) + static_cast<std::size_t>(i)];
            p.start = job.starts[l];
            p.end = raw[l].final_point;
            if (raw[l].escaped) {
              p.verdict = flow::Verdict::unbounded;
            } else {
              // The closing figures of the spectrum, vector 0 in all three places.
              flow::LyapunovResult figures;
              // The closing figures take three values per entry but the kernel follows one vector,
              // so its value is repeated and only index 0 is read back.
              const std::array<double, 3> logs{raw[l].total_log, raw[l].total_log, raw[l].total_log};
              std::vector<std::array<double, 3>> rates;
              rates.reserve(raw[l].batch_rates.size());
              for (const double b : raw[l].batch_rates) rates.push_back({b, b, b});
              flow::set_closing_figures(figures, logs, rates, window, 0.0);
              p.exponent = static_cast<double>(figures.exponents[0]);
              p.standard_error = static_cast<double>(figures.standard_errors[0]);
              p.verdict = map_verdict(tables[l], p.exponent, p.standard_error, p.end);
            }
            const bool continues = p.verdict != flow::Verdict::unbounded && p.verdict != flow::Verdict::equilibrium;
            // The choice is made per lane, so a row that falls back to the map's start leaves the
            // other three undisturbed.
            next_start[l] = continues ? p.end : start;
          }
        }
      },
      progress);
  return points;
}

std::vector<MapPoint> lyapunov_map(const flow::CoefficientTable& base, const std::array<double, 3>& start,
                                   const MapSettings& settings, unsigned threads,
                                   const flow::LyapunovProgress& progress) {
  std::vector<int> rows(static_cast<std::size_t>(settings.y.count));
  for (int j = 0; j < settings.y.count; ++j) rows[static_cast<std::size_t>(j)] = j;
  return map_rows(base, start, settings, rows, threads, progress);
}

std::string map_point_bytes(const MapPoint& p) {
  const double values[9] = {p.exponent, p.standard_error, static_cast<double>(static_cast<int>(p.verdict)),
                            p.start[0], p.start[1], p.start[2], p.end[0], p.end[1], p.end[2]};
  std::string bytes(sizeof values, '\0');
  // The doubles are copied in the machine's own representation, so writer and reader must share
  // it.
  std::memcpy(bytes.data(), values, sizeof values);
  return bytes;
}

std::optional<MapPoint> map_point_from_bytes(std::string_view bytes) {
  double v[9];
  // The length must match exactly: a caller holding several points has to cut them apart first.
  if (bytes.size() != sizeof v) return std::nullopt;
  // Copying avoids reading doubles in place from a view that may not be aligned for them.
  std::memcpy(v, bytes.data(), sizeof v);
  const int verdict = static_cast<int>(v[2]);
  if (!(v[2] >= 0 && v[2] <= static_cast<double>(flow::Verdict::doubtful)) || verdict != v[2]) return std::nullopt;
  MapPoint p;
  // The positions must mirror the order in map_point_bytes; a change to one needs the same change
  // in the other.
  p.exponent = v[0];
  p.standard_error = v[1];
  p.verdict = static_cast<flow::Verdict>(verdict);
  p.start = {v[3], v[4], v[5]};
  p.end = {v[6], v[7], v[8]};
  return p;
}

}  // namespace analysis

/*
 * Builds CSV text in memory from sweep, section and map results, one function per table. Each
 * starts with a fixed header line and appends rows whose fields must stay in that header's order.
 * Floating-point fields share one formatter, so a value reads the same in the sweep and orbit
 * tables and can join them.
 */
#include "analysis/csv.h"

#include "base/number_text.h"

namespace analysis {

namespace {

// The shortest text that reads back as v ("0.1", not "0.10000000000000001").
std::string number(double v) { return base::round_trip_text(v); }

}  // namespace

std::string sweep_csv(const std::vector<SweepPoint>& points) {
  std::string out = "value,exponent1,exponent2,exponent3,standard_error1,verdict,maxima\n";
  for (const SweepPoint& p : points) {
    const auto& s = p.spectrum;
    out += number(p.value);
    for (int i = 0; i < 3; ++i) out += "," + number(static_cast<double>(s.exponents[i]));
    out += "," + number(static_cast<double>(s.standard_errors[0]));
    out += std::string(",") + flow::verdict_name(s.verdict);
    out += "," + std::to_string(p.maxima.size()) + "\n";
  }
  return out;
}

std::string orbit_csv(const std::vector<SweepPoint>& points) {
  std::string out = "value,maximum\n";
  for (const SweepPoint& p : points) {
    // A value without maxima adds no line here; sweep_csv still lists it, with a count of 0.
    for (double m : p.maxima) out += number(p.value) + "," + number(m) + "\n";
  }
  return out;
}

std::string section_csv(const Section& section) {
  std::string out = "x,y,z\n";
  for (const Vec3& p : section.points) out += number(p[0]) + "," + number(p[1]) + "," + number(p[2]) + "\n";
  return out;
}

std::string map_csv(const MapSettings& settings, const std::vector<MapPoint>& points) {
  std::string out = "i,j,x,y,exponent,standard_error,verdict,start_x,start_y,start_z\n";
  for (int j = 0; j < settings.y.count; ++j) {
    const std::string y = number(range_value(settings.y.low, settings.y.high, settings.y.count, j));
    for (int i = 0; i < settings.x.count; ++i) {
      // Points lie row by row: with x.count 4, j = 2 and i = 1 give k = 9. Widening before
      // multiplying keeps a large grid from overflowing int.
      const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(settings.x.count) + static_cast<std::size_t>(i);
      // Fewer points than the grid holds end the table early, with complete lines only.
      if (k >= points.size()) return out;
      const MapPoint& p = points[k];
      out += std::to_string(i) + "," + std::to_string(j) + "," +
             number(range_value(settings.x.low, settings.x.high, settings.x.count, i)) + "," + y + "," +
             number(p.exponent) + "," + number(p.standard_error) + "," + flow::verdict_name(p.verdict) + "," +
             number(p.start[0]) + "," + number(p.start[1]) + "," + number(p.start[2]) + "\n";
    }
  }
  return out;
}

}  // namespace analysis

// Parameter planes: the largest Lyapunov exponent of a flow over a grid of two of its
// coefficients, with a verdict for every point. Pure computation; the picture is drawn by
// plot/, the numbers written by analysis/csv.h, the rows kept by catalogue/map_store.h.
//
// Speed: four points of the grid run side by side in the lanes of one SIMD register, each
// with its point and a single tangent vector (the largest exponent needs no more), by the
// kernel of the fast spectrum compiled for the flow's pattern of terms; the groups of
// four run on every processor through the worker pool.
//
// Continuation: a row of the map (one value of the second coefficient) is walked along
// the first coefficient, and each point starts from the end state of the point before
// it in its row. A neighbour's end lies on (or next to) the attractor the point
// continues, so the transient only has to follow a small shift of it, and the map shows
// one attractor followed across the plane instead of a speckle of whichever attractor
// each default start happens to fall into where two coexist. A neighbour that left the
// bound or came to rest at an equilibrium gives no such state (an equilibrium that has
// just lost its stability would hold a start placed on it for a long time): the point
// then starts from the map's start, as does the first point of every row. A row
// therefore depends only on its own coefficients, not on which rows ran beside it, which
// process or rank computed it, or when: a resumed or spread map gives the same values.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/coefficient.h"
#include "flow/coefficients.h"
#include "flow/lyapunov.h"

namespace analysis {

// One axis of a map: a coefficient over `count` values from low to high (range_value).
struct MapAxis {
  Coefficient coefficient;
  double low = 0, high = 1;
  int count = 100;
};

// The spectrum settings of a map: those of the analysis (step 0.02, 20 batches, ...) but
// for a transient of 200 and an averaging time of 1000, so that `quadflow analyze --start
// X,Y,Z --time 1000 --transient 200` of a point gives the map's exponent. With the
// neighbour's end as the start, 200 time units settle a point (case B's slowest motions
// take some tens); 1000 give case B's chaos a standard error of about 0.008 against its
// exponent of 0.2 (along case B's row, the map's exponents are within a median 0.004 of
// the sweep's at the analysis's t = 200000), at about 1/170 of the analysis's work.
flow::LyapunovSettings map_defaults();

struct MapSettings {
  MapAxis x, y;  // x varies along a row, y from row to row
  flow::LyapunovSettings lyapunov = map_defaults();
};

// A message when the settings cannot be used (an axis with fewer than 1 value or more
// than 100000, values not all finite, both axes on one coefficient, or spectrum settings
// flow::check_settings refuses); nullopt otherwise.
std::optional<std::string> check_map_settings(const MapSettings& settings);

struct MapPoint {
  // The largest exponent (0 when unbounded) and its standard error (batch means).
  double exponent = 0;
  double standard_error = 0;
  // chaotic, periodic, equilibrium, unbounded or doubtful (see map_verdict).
  flow::Verdict verdict = flow::Verdict::periodic;
  std::array<double, 3> start{};  // where the point's trajectory started
  std::array<double, 3> end{};    // where it ended (or left the bound)
  friend bool operator==(const MapPoint&, const MapPoint&) = default;
};

// The table of point (i, j): `base` with the x coefficient at its value i and the y
// coefficient at its value j.
flow::CoefficientTable map_table(const flow::CoefficientTable& base, const MapSettings& settings, int i, int j);

// The verdict of a point from its largest exponent alone, by the rules of the spectrum's
// verdict (flow::with_verdict) where one exponent can decide: with the tolerance
// max(0.001, 4 standard errors), an end where the field vanishes (speed below 10^-12 of
// its size) or an exponent below minus the tolerance is an equilibrium; an exponent above
// it chaotic when at least CheckLimits::least_chaos, doubtful below that (too weak to
// tell chaos from a motion still settling) or when not finite; otherwise periodic.
flow::Verdict map_verdict(const flow::CoefficientTable& table, double exponent, double standard_error,
                          const std::array<double, 3>& end);

// Computes the rows `rows` (indexes of y values, each below settings.y.count) of the map
// of `base` from `start`, on up to `threads` threads (0: one per processor this process
// may use). Returns rows.size() * settings.x.count points, row by row in the order of
// `rows`, each row in the order of its x values. `progress` is called on the calling
// thread about ten times a second with the fraction done.
std::vector<MapPoint> map_rows(const flow::CoefficientTable& base, const std::array<double, 3>& start,
                               const MapSettings& settings, const std::vector<int>& rows, unsigned threads = 0,
                               const flow::LyapunovProgress& progress = {});

// The whole map: map_rows of every row, row 0 first.
std::vector<MapPoint> lyapunov_map(const flow::CoefficientTable& base, const std::array<double, 3>& start,
                                   const MapSettings& settings, unsigned threads = 0,
                                   const flow::LyapunovProgress& progress = {});

// A point as 72 bytes (nine doubles: exponent, standard error, verdict, start, end) and
// back, for keeping rows in a file or sending them between processes; nullopt when the
// bytes are not such a point.
std::string map_point_bytes(const MapPoint& point);
std::optional<MapPoint> map_point_from_bytes(std::string_view bytes);
constexpr std::size_t map_point_size = 72;

}  // namespace analysis

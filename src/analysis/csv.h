// The numbers of the sweeps and sections as CSV text (RFC 4180: comma-separated, a header
// line, lines ended by "\n"; numbers with 17 significant digits so they read back
// exactly). Pure: returns the text, the caller writes it.
#pragma once
#include <string>
#include <vector>

#include "analysis/lyapunov_map.h"
#include "analysis/section.h"
#include "analysis/sweep.h"

namespace analysis {

// One line per value: value,exponent1,exponent2,exponent3,standard_error1,verdict,maxima
// (the number of orbit maxima).
std::string sweep_csv(const std::vector<SweepPoint>& points);

// The orbit diagram: one line per maximum, value,maximum.
std::string orbit_csv(const std::vector<SweepPoint>& points);

// One line per point of a map, row by row (row 0 first), each row along the first axis:
// i,j,x,y,exponent,standard_error,verdict,start_x,start_y,start_z (i, j the point's
// indexes on the axes; x, y its coefficients; the start its trajectory had).
std::string map_csv(const MapSettings& settings, const std::vector<MapPoint>& points);

// One line per crossing: x,y,z.
std::string section_csv(const Section& section);

}  // namespace analysis

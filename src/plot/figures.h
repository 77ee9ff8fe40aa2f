// Plots of the analysis as PNG: the sweep picture (the largest Lyapunov exponent against
// the parameter above the orbit diagram, on one parameter axis) and the scatter plot of a
// Poincare section. Drawn with Cairo (axes, ticks, labels, title; text in DejaVu Sans);
// knows nothing of flows, only numbers. Returns the PNG bytes; the caller writes them.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace plot {

// The PNG file's bytes, or an error message (ok() false).
struct Png {
  std::vector<unsigned char> bytes;
  std::string error;
  bool ok() const { return error.empty(); }
};

struct SweepFigure {
  std::string title;            // e.g. "Case B: dx:y*z from 0.5 to 1.5"
  std::string parameter_label;  // the horizontal axis, e.g. "coefficient of y*z in dx/dt"
  std::string orbit_label;      // the lower panel's vertical axis, e.g. "local maxima of z"
  // One entry per parameter value, ascending or descending. A non-finite exponent (an
  // unbounded flow) leaves a gap in the line.
  std::vector<double> values;
  std::vector<double> largest_exponent;
  std::vector<std::vector<double>> maxima;  // maxima[i] belong to values[i]
};

// Two aligned panels on one parameter axis, `width` x `height` pixels (at least 300 x 300).
Png sweep_png(const SweepFigure& figure, int width = 1200, int height = 900);

struct ScatterFigure {
  std::string title;
  std::string x_label, y_label;
  std::vector<std::pair<double, double>> points;
};

// A scatter plot with axes, `width` x `height` pixels (at least 200 x 200).
Png scatter_png(const ScatterFigure& figure, int width = 900, int height = 900);

struct MapFigure {
  std::string title;     // the first line, e.g. the flow's equations
  std::string subtitle;  // a second line, e.g. the settings
  std::string x_label, y_label, value_label;
  double x_low = 0, x_high = 1, y_low = 0, y_high = 1;  // the first and last values
  int columns = 0, rows = 0;
  // Row by row, row 0 at y_low (the bottom), each row from x_low to x_high.
  std::vector<double> values;
  // Per cell: -1 coloured by its value, k >= 0 in the flat colour of categories[k].
  std::vector<int> category;
  struct Category {
    std::string label;
    double r, g, b;
  };
  std::vector<Category> categories;
};

// A grid of values as cells over two axes in a diverging colour map, white at zero, blue
// below and red above (both sides on one scale, the larger 99th percentile of
// the two sides' magnitudes among the coloured cells, the few beyond in the full colour), flat colours for the categories, a colour bar and the categories' legend
// beside it; `width` x `height` pixels (at least 400 x 300).
Png map_png(const MapFigure& figure, int width = 1100, int height = 900);

// Frees the caches Cairo and fontconfig keep for the life of the process (fonts, glyphs,
// configuration). Only for a process that draws no more plots afterwards (the program
// after its last plot), so that a leak checker sees no memory left at exit.
void release_caches();

// Tick positions for an axis from lo to hi: multiples of 1, 2 or 5 times a power of ten,
// as close to `target` of them as such steps allow, all within [lo, hi].
std::vector<double> nice_ticks(double lo, double hi, int target = 6);

}  // namespace plot

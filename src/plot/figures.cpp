/*
 * Draws the plots as PNG bytes held in memory. Each figure function checks its input, gets a
 * surface from canvas(), which also loads Cairo, paints it white, fits ranges to the data, draws
 * axes and marks through a Panel, and hands the surface to encode(). A Panel turns data values
 * into pixels, so axes, marks and clipping agree on one mapping. Failures come back as text in the
 * Png's error, and the figure function itself destroys the surfaces and the context it made. Sizes
 * of text and margins are multiples of one font size derived from the picture's height.
 */
#include "plot/figures.h"

#include "plot/cairo_library.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace plot {

namespace {

constexpr const char* font = "DejaVu Sans";

// Valid only once load_cairo() has succeeded; the figure functions meet this by calling canvas()
// before they draw.
const CairoLibrary& cairo() { return cairo_library(); }

// Starts inverted (lo above hi), so the first value added sets both ends and lo > hi means that
// nothing has been added.
struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    // A single NaN or infinity would make the whole axis unusable, so such values don't count
    // towards the range.
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Empty or zero-width ranges widened so an axis can still be drawn; a margin of
  // `pad` of the width on both sides keeps marks off the frame.
  Range padded(double pad) const {
    Range r = *this;
    // An empty range, still inverted, becomes -1 to 1.
    if (!(r.lo <= r.hi)) {
      r.lo = -1;
      r.hi = 1;
    }
    // Too narrow is judged relative to the size of hi, as rounding noise grows with it. A lone
    // value 20 gives w = 2 and the range 18 to 22; with pad 0.04 the margin is 0.16, so the axis
    // runs from 17.84 to 22.16. A lone 0 gets w = 0.5.
    if (r.hi - r.lo < 1e-12 * std::max(1.0, std::fabs(r.hi))) {
      const double w = std::max(std::fabs(r.hi) * 0.1, 0.5);
      r.lo -= w;
      r.hi += w;
    }
    const double m = (r.hi - r.lo) * pad;
    r.lo -= m;
    r.hi += m;
    return r;
  }
};

// A rectangle of the picture and the data range it shows.
struct Panel {
  // Pixels and data are related linearly. Both ranges must have a width before px() or py() is
  // used, since each divides by it. Picture rows count downwards, so py() subtracts from the
  // bottom edge: with top 10, height 100 and y from 0 to 4, the value 1 lands at 10 + 100 - 25 =
  // 85.
  double left, top, width, height;
  Range x, y;
  double px(double v) const { return left + (v - x.lo) / (x.hi - x.lo) * width; }
  double py(double v) const { return top + height - (v - y.lo) / (y.hi - y.lo) * height; }
};

// The number of decimals follows the step, not the value, so that the labels of one axis match.
std::string tick_text(double v, double step) {
  char buffer[32];
  // A remainder of rounding near zero would otherwise be printed as a tiny power of ten or as a
  // negative zero.
  if (std::fabs(v) < step * 1e-6) v = 0;
  // A step of 0.05 gives -log10 = 1.3 and so 2 decimals; 20 gives a negative number and so 0. The
  // 1e-9 keeps a step of 0.1 at 1 decimal when its logarithm comes out a hair above 1.
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  // Very large and very small values go to the short form, 250000 as 2.5e+05, which also bounds
  // the length of the fixed form to well within the buffer.
  if (std::fabs(v) >= 1e5 || (v != 0 && std::fabs(v) < 1e-4)) {
    std::snprintf(buffer, sizeof buffer, "%.3g", v);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.*f", std::min(decimals, 6), v);
  }
  return buffer;
}

// Places the inked box of the text by an anchor: ax and ay are the fractions of its width and
// height that lie before (x, y), so 0, 0 hangs it from its top left corner and 1, 0.5 ends it
// there, centred in height. The text turns about that anchor, and -pi/2 makes it read upwards. It
// takes the colour that is current.
void text_at(cairo_t* cr, const std::string& s, double x, double y, double ax, double ay, double size,
             bool bold = false, double angle = 0) {
  cairo().select_font_face(cr, font, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo().set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo().text_extents(cr, s.c_str(), &e);
  cairo().save(cr);
  cairo().translate(cr, x, y);
  cairo().rotate(cr, angle);
  // The bearings lead from the text's origin to its ink, so they are taken off too: with x_bearing
  // 1, width 40 and ax 0.5 the origin goes to -21 and the ink spans -20 to 20.
  cairo().move_to(cr, -e.x_bearing - e.width * ax, -e.y_bearing - e.height * ay);
  cairo().show_text(cr, s.c_str());
  cairo().restore(cr);
}

// Frame, grid, ticks and tick labels; x labels only when `x_labels`.
void draw_axes(cairo_t* cr, const Panel& p, bool x_labels, double size) {
  const auto xt = nice_ticks(p.x.lo, p.x.hi, 8);
  const auto yt = nice_ticks(p.y.lo, p.y.hi, 6);
  cairo().set_line_width(cr, 1);
  cairo().set_source_rgb(cr, 0.91, 0.91, 0.91);
  for (double v : xt) {
    // A line one pixel wide centred on a half coordinate fills exactly one column of pixels; on a
    // whole coordinate it would smear over two.
    cairo().move_to(cr, std::round(p.px(v)) + 0.5, p.top);
    cairo().line_to(cr, std::round(p.px(v)) + 0.5, p.top + p.height);
  }
  for (double v : yt) {
    cairo().move_to(cr, p.left, std::round(p.py(v)) + 0.5);
    cairo().line_to(cr, p.left + p.width, std::round(p.py(v)) + 0.5);
  }
  cairo().stroke(cr);
  cairo().set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo().rectangle(cr, std::round(p.left) + 0.5, std::round(p.top) + 0.5, std::round(p.width), std::round(p.height));
  cairo().stroke(cr);
  // The step is recovered from the ticks themselves, for tick_text(); with fewer than two ticks
  // there is no spacing to read and 1 stands in.
  const double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1;
  const double ystep = yt.size() > 1 ? yt[1] - yt[0] : 1;
  for (double v : xt) {
    const double x = std::round(p.px(v)) + 0.5;
    cairo().move_to(cr, x, p.top + p.height);
    cairo().line_to(cr, x, p.top + p.height + 6);
    cairo().stroke(cr);
    if (x_labels) text_at(cr, tick_text(v, xstep), x, p.top + p.height + 10, 0.5, 0, size);
  }
  for (double v : yt) {
    const double y = std::round(p.py(v)) + 0.5;
    cairo().move_to(cr, p.left - 6, y);
    cairo().line_to(cr, p.left, y);
    cairo().stroke(cr);
    text_at(cr, tick_text(v, ystep), p.left - 10, y, 1, 0.5, size);
  }
}

// Cairo's write callback, called with one piece of the PNG after another; closure is the byte
// vector that encode() passes along.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<unsigned char>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// The result holds either bytes or an error: pieces already received are dropped when the encoding
// fails. The surface stays the caller's to destroy.
Png encode(cairo_surface_t* surface) {
  Png png;
  cairo().surface_flush(surface);
  const cairo_status_t status = cairo().surface_write_to_png_stream(surface, append, &png.bytes);
  if (status != CAIRO_STATUS_SUCCESS) {
    png.bytes.clear();
    png.error = std::string("cannot encode the plot: ") + cairo().status_to_string(status);
  }
  return png;
}

// A white picture of the given size, or an error.
cairo_surface_t* canvas(int width, int height, Png& failure) {
  // This has to come before the first use of cairo(), and it makes a missing library an ordinary
  // error of the plot.
  if (auto why = load_cairo()) {
    failure.error = "cannot draw the plot: " + *why;
    return nullptr;
  }
  // The pixels start at zero, which is black in this format; the figure functions paint the white
  // background, and map_png() writes every pixel of its grid.
  cairo_surface_t* surface = cairo().image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // Cairo reports a failure through the status of the surface, not by a null pointer; the callers
  // test for null, so it is translated here.
  if (cairo().surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    failure.error = std::string("cannot make the plot: ") + cairo().status_to_string(cairo().surface_status(surface));
    cairo().surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

}  // namespace

// Gives ascending whole multiples of one round step that lie within lo to hi, ends included. The
// target is a wish: the count may be above or below it.
std::vector<double> nice_ticks(double lo, double hi, int target) {
  std::vector<double> ticks;
  // Written as a negation so that NaN is caught along with empty and reversed ranges; the
  // logarithm below needs a positive width.
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || target < 1) return ticks;
  // Of the round steps near the range over the target, the one whose count of ticks is
  // closest to the target (the smaller step on a tie).
  const double raw = (hi - lo) / target;
  // For 0 to 10 with target 8, raw is 1.25 and magnitude 1. Step 1 gives 11 ticks, 3 off the
  // target; step 2 gives 6, 2 off; step 5 gives 3, 5 off. So 2 wins, with ticks at 0, 2, 4, 6, 8
  // and 10.
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double step = magnitude;
  double best = std::numeric_limits<double>::infinity();
  for (double m : {1.0, 2.0, 5.0, 10.0, 20.0}) {
    const double candidate = m * magnitude;
    // The 1e-9 saves a multiple that sits right on an end: 0.3 / 0.1 comes out just below 3 and
    // would be floored to 2.
    const double n = std::floor(hi / candidate + 1e-9) - std::ceil(lo / candidate - 1e-9) + 1;
    if (std::fabs(n - target) < best) {
      best = std::fabs(n - target);
      step = candidate;
    }
  }
  const double first = std::ceil(lo / step - 1e-9);
  // Each tick is computed as k * step rather than by adding up steps, so rounding errors don't
  // accumulate along the axis.
  for (double k = first;; ++k) {
    const double v = k * step;
    if (v > hi + step * 1e-9) break;
    ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    // A backstop that also ends the loop when k is so large that adding 1 no longer changes it.
    if (ticks.size() > 100) break;
  }
  return ticks;
}

// Stacks two panels over one shared parameter axis: the largest exponent above, the orbit's maxima
// below. The points are joined in the order of f.values, with no sorting here.
Png sweep_png(const SweepFigure& f, int width, int height) {
  Png out;
  if (width < 300 || height < 300) {
    out.error = "a sweep plot needs at least 300 x 300 pixels";
    return out;
  }
  // The loops below index all three lists with the same i.
  if (f.values.size() != f.largest_exponent.size() || f.values.size() != f.maxima.size()) {
    out.error = "a sweep plot needs as many exponents and maxima lists as values";
    return out;
  }
  cairo_surface_t* surface = canvas(width, height, out);
  if (!surface) return out;
  cairo_t* cr = cairo().create(surface);
  cairo().set_source_rgb(cr, 1, 1, 1);
  cairo().paint(cr);
  // A height of 900 gives 15; the clamp holds at 11 below 660 pixels and at 18 above 1080.
  const double size = std::clamp(height / 60.0, 11.0, 18.0);

  Range xr, er, mr;
  for (double v : f.values) xr.add(v);
  // Zero always belongs to the exponent's range, so the zero line drawn later falls inside the
  // panel.
  er.add(0);
  for (double v : f.largest_exponent) er.add(v);
  for (const auto& list : f.maxima)
    for (double v : list) mr.add(v);
  // The parameter axis runs exactly over the values, a little margin for the end dots.
  const Range x = xr.padded(0.01);
  const double left = 7.5 * size, right = 2 * size, top = 3.4 * size, bottom = 4.2 * size, gap = 1.2 * size;
  // At height 900 (size 15) inner is 900 - 51 - 63 - 18 = 768. The upper panel takes 291.84 of it,
  // the lower one starts at 360.84 and is 476.16 high, ending at 837, just where the bottom margin
  // begins.
  const double inner = height - top - bottom - gap;
  Panel upper{left, top, width - left - right, inner * 0.38, x, er.padded(0.08)};
  Panel lower{left, top + inner * 0.38 + gap, width - left - right, inner * 0.62, x, mr.padded(0.04)};

  cairo().set_source_rgb(cr, 0.1, 0.1, 0.1);
  text_at(cr, f.title, width / 2.0, 1.2 * size, 0.5, 0, size * 1.25, true);
  // Ticks without labels: the lower panel has the same x range and carries the numbers for both.
  draw_axes(cr, upper, false, size);
  draw_axes(cr, lower, true, size);

  // Zero line of the exponent panel.
  cairo().save(cr);
  cairo().rectangle(cr, upper.left, upper.top, upper.width, upper.height);
  cairo().clip(cr);
  const double dash[] = {6, 4};
  cairo().set_dash(cr, dash, 2, 0);
  cairo().set_source_rgb(cr, 0.45, 0.45, 0.45);
  cairo().set_line_width(cr, 1.2);
  cairo().move_to(cr, upper.left, upper.py(0));
  cairo().line_to(cr, upper.left + upper.width, upper.py(0));
  cairo().stroke(cr);
  // Back to a solid line; the exponent's curve would otherwise be dashed as well.
  cairo().set_dash(cr, nullptr, 0, 0);
  // The exponent as a line, broken where it is not finite, with a dot per value when
  // the values are few enough to tell apart.
  cairo().set_source_rgb(cr, 0.11, 0.33, 0.64);
  cairo().set_line_width(cr, 1.8);
  cairo().set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // True while the last value was finite. After a gap the next finite value starts a new piece
  // with move_to, so no line bridges the gap.
  bool drawing = false;
  for (std::size_t i = 0; i < f.values.size(); ++i) {
    const double v = f.largest_exponent[i];
    if (!std::isfinite(v)) {
      drawing = false;
      continue;
    }
    if (drawing) cairo().line_to(cr, upper.px(f.values[i]), upper.py(v));
    else cairo().move_to(cr, upper.px(f.values[i]), upper.py(v));
    drawing = true;
  }
  cairo().stroke(cr);
  if (f.values.size() <= 120) {
    for (std::size_t i = 0; i < f.values.size(); ++i) {
      const double v = f.largest_exponent[i];
      if (!std::isfinite(v)) continue;
      cairo().arc(cr, upper.px(f.values[i]), upper.py(v), 2.6, 0, 2 * M_PI);
      cairo().fill(cr);
    }
  }
  cairo().restore(cr);

  // The orbit diagram: small translucent dots, so dense bands read as darker.
  cairo().save(cr);
  cairo().rectangle(cr, lower.left, lower.top, lower.width, lower.height);
  cairo().clip(cr);
  // The dots shrink with the room each value has: 100 values over 800 pixels give 8 a column and
  // the upper limit 2.2, 400 give 2 and the lower limit 0.7. The max avoids a division by zero
  // when there are no values.
  const double column = lower.width / std::max<std::size_t>(1, f.values.size());
  const double radius = std::clamp(column * 0.3, 0.7, 2.2);
  // Fainter when the values are many, so that the structure of the bands shows.
  cairo().set_source_rgba(cr, 0.05, 0.05, 0.12, f.values.size() > 100 ? 0.28 : 0.45);
  for (std::size_t i = 0; i < f.values.size(); ++i) {
    const double x0 = lower.px(f.values[i]);
    for (double m : f.maxima[i]) {
      if (!std::isfinite(m)) continue;
      // Each dot is filled on its own so that overlapping ones add up; one fill of all the dots
      // together would give a flat tone.
      cairo().arc(cr, x0, lower.py(m), radius, 0, 2 * M_PI);
      cairo().fill(cr);
    }
  }
  cairo().restore(cr);

  cairo().set_source_rgb(cr, 0.1, 0.1, 0.1);
  text_at(cr, "largest exponent", 1.3 * size, upper.top + upper.height / 2, 0.5, 0.5, size * 1.05, false, -M_PI / 2);
  text_at(cr, f.orbit_label, 1.3 * size, lower.top + lower.height / 2, 0.5, 0.5, size * 1.05, false, -M_PI / 2);
  text_at(cr, f.parameter_label, lower.left + lower.width / 2, height - 1.5 * size, 0.5, 0.5, size * 1.05);

  cairo().destroy(cr);
  out = encode(surface);
  cairo().surface_destroy(surface);
  return out;
}

// One panel of dots. With no finite points the axes still appear, from -1.08 to 1.08.
Png scatter_png(const ScatterFigure& f, int width, int height) {
  Png out;
  if (width < 200 || height < 200) {
    out.error = "a scatter plot needs at least 200 x 200 pixels";
    return out;
  }
  cairo_surface_t* surface = canvas(width, height, out);
  if (!surface) return out;
  cairo_t* cr = cairo().create(surface);
  cairo().set_source_rgb(cr, 1, 1, 1);
  cairo().paint(cr);
  const double size = std::clamp(height / 55.0, 10.0, 18.0);
  Range xr, yr;
  // The coordinates count separately: a point with a finite x and a NaN y still widens the x axis,
  // though it is not drawn.
  for (const auto& [x, y] : f.points) {
    xr.add(x);
    yr.add(y);
  }
  const double left = 6.5 * size, right = 2 * size, top = 3.4 * size, bottom = 4.2 * size;
  Panel p{left, top, width - left - right, height - top - bottom, xr.padded(0.04), yr.padded(0.04)};
  cairo().set_source_rgb(cr, 0.1, 0.1, 0.1);
  text_at(cr, f.title, width / 2.0, 1.2 * size, 0.5, 0, size * 1.25, true);
  draw_axes(cr, p, true, size);
  cairo().save(cr);
  cairo().rectangle(cr, p.left, p.top, p.width, p.height);
  cairo().clip(cr);
  // Above 5000 points the dots get smaller and fainter, so that dense regions keep their
  // structure.
  const double radius = f.points.size() > 5000 ? 1.1 : 1.8;
  cairo().set_source_rgba(cr, 0.55, 0.08, 0.12, f.points.size() > 5000 ? 0.5 : 0.8);
  for (const auto& [x, y] : f.points) {
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    cairo().arc(cr, p.px(x), p.py(y), radius, 0, 2 * M_PI);
    cairo().fill(cr);
  }
  cairo().restore(cr);
  cairo().set_source_rgb(cr, 0.1, 0.1, 0.1);
  text_at(cr, f.x_label, p.left + p.width / 2, height - 1.5 * size, 0.5, 0.5, size * 1.05);
  text_at(cr, f.y_label, 1.3 * size, p.top + p.height / 2, 0.5, 0.5, size * 1.05, false, -M_PI / 2);
  cairo().destroy(cr);
  out = encode(surface);
  cairo().surface_destroy(surface);
  return out;
}

// No figure may be in the making during this call, as it tears down state that Cairo's live
// objects use.
void release_caches() {
  // A value here is the reason for a failed load, so there are no functions to call.
  if (load_cairo()) return;
  // Cairo's font caches hold on to fontconfig's objects, so they must go before fontconfig itself
  // is shut down.
  cairo().debug_reset_static_data();
  if (cairo().fontconfig_fini) cairo().fontconfig_fini();
}

}  // namespace plot

namespace plot {

namespace {

struct Rgb {
  double r, g, b;
};

// The diverging map: white at 0, to deep blue at -1 and deep red at +1.
Rgb diverging(double t) {
  // Mixes linearly from white to the far colour; magnitudes above 1 stay at the full colour. For t
  // = -0.5 the result is halfway to blue: 0.515, 0.595, 0.74.
  const Rgb white{0.97, 0.97, 0.96}, blue{0.06, 0.22, 0.52}, red{0.62, 0.03, 0.08};
  const Rgb& far = t < 0 ? blue : red;
  const double a = std::clamp(std::fabs(t), 0.0, 1.0);
  return {white.r + (far.r - white.r) * a, white.g + (far.g - white.g) * a, white.b + (far.b - white.b) * a};
}

// Packs a colour as the 32-bit word of an RGB24 surface, red in bits 16 to 23 and blue lowest: 1,
// 0.5, 0 becomes 0xFF8000.
std::uint32_t pixel(const Rgb& c) {
  auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

}  // namespace

// Paints the cells into a small image of one pixel per cell, then scales that image into the
// panel. A cell with a category of 0 or more takes that category's flat colour; a negative
// category means that its value decides the colour.
Png map_png(const MapFigure& f, int width, int height) {
  Png out;
  if (width < 400 || height < 300) {
    out.error = "a map plot needs at least 400 x 300 pixels";
    return out;
  }
  // Widened before multiplying, so a large grid can't overflow int; negative counts become 0 and
  // are refused below.
  const std::size_t cells = static_cast<std::size_t>(std::max(0, f.columns)) * static_cast<std::size_t>(std::max(0, f.rows));
  if (f.columns < 1 || f.rows < 1 || f.values.size() != cells || f.category.size() != cells) {
    out.error = "a map plot needs a value and a category for each of its columns x rows cells";
    return out;
  }
  for (int k : f.category) {
    if (k >= static_cast<int>(f.categories.size())) {
      out.error = "a map plot's cell names a category it does not have";
      return out;
    }
  }
  cairo_surface_t* surface = canvas(width, height, out);
  if (!surface) return out;
  cairo_surface_t* grid = canvas(f.columns, f.rows, out);
  // From here on two surfaces are owned, and the first must be released when the second can't be
  // made.
  if (!grid) {
    cairo().surface_destroy(surface);
    return out;
  }
  // Scaled to the 99th percentile of the magnitudes on either side of zero, so that a few
  // outlying cells do not wash out the rest; cells beyond it take the full colour.
  std::vector<double> below, above;
  for (std::size_t c = 0; c < cells; ++c) {
    // Only cells coloured by value shape the scale.
    if (f.category[c] >= 0 || !std::isfinite(f.values[c])) continue;
    (f.values[c] < 0 ? below : above).push_back(std::fabs(f.values[c]));
  }
  auto percentile = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    // For 250 magnitudes k is 247, so two larger ones may lie beyond the scale; for 50 it is 49,
    // the largest itself.
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(v.size())));
    // This reorders the vector, which is harmless here: afterwards only its emptiness is asked
    // for.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
  };
  // One scale for both sides, so that equal colours mean equal magnitudes.
  const double scale = std::max(percentile(below), percentile(above));
  // A side without cells gets the limit 0, which leaves it off the colour bar.
  const double low = below.empty() ? 0 : -scale, high = above.empty() ? 0 : scale;
  // With low = -4 the value -2 becomes -0.5. The tests for zero limits avoid dividing by zero when
  // all values are 0; these come out white.
  auto colour_of = [&](double v) { return diverging(v < 0 ? (low < 0 ? v / -low : 0) : (high > 0 ? v / high : 0)); };
  // Writing pixels directly needs this flush before and the mark_dirty call after, so that Cairo
  // finishes its own drawing first and then notices the change.
  cairo().surface_flush(grid);
  unsigned char* data = cairo().image_surface_get_data(grid);
  const int stride = cairo().image_surface_get_stride(grid);
  for (int j = 0; j < f.rows; ++j) {
    auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(f.rows - 1 - j) * stride);
    for (int i = 0; i < f.columns; ++i) {
      const std::size_t c = static_cast<std::size_t>(j) * static_cast<std::size_t>(f.columns) + static_cast<std::size_t>(i);
      const int k = f.category[c];
      const double v = f.values[c];
      // The category wins over the value; a value that is not finite shows as mid grey.
      line[i] = k >= 0 ? pixel({f.categories[k].r, f.categories[k].g, f.categories[k].b})
                       : pixel(std::isfinite(v) ? colour_of(v) : Rgb{0.5, 0.5, 0.5});
    }
  }
  cairo().surface_mark_dirty(grid);

  cairo_t* cr = cairo().create(surface);
  cairo().set_source_rgb(cr, 1, 1, 1);
  cairo().paint(cr);
  const double size = std::clamp(height / 60.0, 11.0, 16.0);
  const double left = 6.5 * size, right = 13 * size, top = 4.6 * size, bottom = 4.2 * size;
  // The cells' edges: half a step beyond the first and last values.
  const double dx = f.columns > 1 ? (f.x_high - f.x_low) / (f.columns - 1) : std::max(1e-9, std::fabs(f.x_low) * 0.01);
  // Eleven rows from 0 to 10 give a step of 1 and edges at -0.5 and 10.5. A single row has no
  // step, so it gets 1% of its value, at least 1e-9, as its height.
  const double dy = f.rows > 1 ? (f.y_high - f.y_low) / (f.rows - 1) : std::max(1e-9, std::fabs(f.y_low) * 0.01);
  Range xr, yr;
  // Range sorts the ends, so an axis given from high to low still yields lo below hi; its step is
  // negative, which keeps the edges on the outer side.
  xr.add(f.x_low - dx / 2);
  xr.add(f.x_high + dx / 2);
  yr.add(f.y_low - dy / 2);
  yr.add(f.y_high + dy / 2);
  Panel p{left, top, width - left - right, height - top - bottom, xr, yr};
  // Equal ends over several columns give a step of 0 and no width, and px() would divide by zero.
  if (!(p.x.hi > p.x.lo)) p.x = p.x.padded(0);
  if (!(p.y.hi > p.y.lo)) p.y = p.y.padded(0);

  cairo().set_source_rgb(cr, 0.1, 0.1, 0.1);
  text_at(cr, f.title, width / 2.0, 0.9 * size, 0.5, 0, size * 1.2, true);
  text_at(cr, f.subtitle, width / 2.0, 2.6 * size, 0.5, 0, size);

  // The grid lines and ticks first, the cells over them (the frame drawn again on top);
  // the cells one pixel each of the grid, scaled without smoothing; an axis that runs
  // from high to low flips them.
  draw_axes(cr, p, true, size);
  cairo().save(cr);
  cairo().rectangle(cr, p.left, p.top, p.width, p.height);
  cairo().clip(cr);
  // The edges are taken by the cells' order, not by position: on a reversed axis x0 lies right of
  // x1 and the scale below turns negative.
  const double x0 = p.px(f.x_low - dx / 2), x1 = p.px(f.x_high + dx / 2);
  const double y0 = p.py(f.y_high + dy / 2), y1 = p.py(f.y_low - dy / 2);
  cairo().translate(cr, x0, y0);
  // One unit now spans one cell: 150 columns over 600 pixels are 4 pixels each.
  cairo().scale(cr, (x1 - x0) / f.columns, (y1 - y0) / f.rows);
  cairo().set_source_surface(cr, grid, 0, 0);
  // The filter belongs to the current source, so it must be set after set_source_surface.
  cairo().pattern_set_filter(cairo().get_source(cr), CAIRO_FILTER_NEAREST);
  cairo().rectangle(cr, 0, 0, f.columns, f.rows);
  cairo().fill(cr);
  cairo().restore(cr);
  cairo().set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo().set_line_width(cr, 1);
  cairo().rectangle(cr, std::round(p.left) + 0.5, std::round(p.top) + 0.5, std::round(p.width), std::round(p.height));
  cairo().stroke(cr);

  // The colour bar: the value from the lowest to the highest, zero marked.
  const double bar_left = p.left + p.width + 2.2 * size, bar_width = 1.6 * size;
  const double bar_top = p.top, bar_height = p.height * 0.62;
  // The bar always includes zero; with no side to show it runs from 0 to 1.
  const double span_low = low < 0 ? low : 0, span_high = high > 0 ? high : (low < 0 ? 0 : 1);
  // Used only for py(); its x range stays empty, so px() must not be called on it.
  Panel bar{bar_left, bar_top, bar_width, bar_height, Range{}, Range{}};
  bar.y.lo = span_low;
  bar.y.hi = span_high > span_low ? span_high : span_low + 1;
  for (int k = 0; k < static_cast<int>(bar_height); ++k) {
    // Strips one pixel high, from the bottom up, each coloured for the value at its middle: with
    // -3 to 3 over 300 pixels the lowest one stands for -2.99. Using colour_of() keeps the bar and
    // the cells in step.
    const double v = bar.y.lo + (bar.y.hi - bar.y.lo) * (k + 0.5) / bar_height;
    const Rgb c = colour_of(v);
    cairo().set_source_rgb(cr, c.r, c.g, c.b);
    cairo().rectangle(cr, bar_left, bar_top + bar_height - k - 1, bar_width, 1);
    cairo().fill(cr);
  }
  cairo().set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo().set_line_width(cr, 1);
  cairo().rectangle(cr, std::round(bar_left) + 0.5, std::round(bar_top) + 0.5, std::round(bar_width), std::round(bar_height));
  cairo().stroke(cr);
  const auto ticks = nice_ticks(bar.y.lo, bar.y.hi, 6);
  const double tick_step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  for (double v : ticks) {
    const double y = std::round(bar.py(v)) + 0.5;
    cairo().move_to(cr, bar_left + bar_width, y);
    cairo().line_to(cr, bar_left + bar_width + 5, y);
    cairo().stroke(cr);
    text_at(cr, tick_text(v, tick_step), bar_left + bar_width + 8, y, 0, 0.5, size * 0.95);
  }
  // At either end of the bar zero coincides with the frame and needs no mark.
  if (bar.y.lo < 0 && bar.y.hi > 0) {
    const double y = std::round(bar.py(0)) + 0.5;
    cairo().set_line_width(cr, 2);
    cairo().move_to(cr, bar_left - 4, y);
    cairo().line_to(cr, bar_left + bar_width, y);
    cairo().stroke(cr);
    cairo().set_line_width(cr, 1);
  }
  text_at(cr, f.value_label, bar_left - 0.7 * size, bar_top + bar_height / 2, 0.5, 0.5, size, false, -M_PI / 2);
  // The flat colours' legend under the bar.
  double y = bar_top + bar_height + 2 * size;
  for (const auto& c : f.categories) {
    cairo().set_source_rgb(cr, c.r, c.g, c.b);
    cairo().rectangle(cr, bar_left, y, bar_width, size * 1.1);
    cairo().fill(cr);
    cairo().set_source_rgb(cr, 0.15, 0.15, 0.15);
    cairo().rectangle(cr, std::round(bar_left) + 0.5, std::round(y) + 0.5, std::round(bar_width), std::round(size * 1.1));
    cairo().stroke(cr);
    text_at(cr, c.label, bar_left + bar_width + 8, y + size * 0.55, 0, 0.5, size * 0.95);
    // The boxes are 1.1 sizes high, which leaves 0.7 between entries.
    y += size * 1.8;
  }

  cairo().set_source_rgb(cr, 0.1, 0.1, 0.1);
  text_at(cr, f.x_label, p.left + p.width / 2, height - 1.5 * size, 0.5, 0.5, size * 1.05);
  text_at(cr, f.y_label, 1.3 * size, p.top + p.height / 2, 0.5, 0.5, size * 1.05, false, -M_PI / 2);
  // The context goes first, as it still refers to both surfaces; the picture itself must live
  // until it is encoded.
  cairo().destroy(cr);
  cairo().surface_destroy(grid);
  out = encode(surface);
  cairo().surface_destroy(surface);
  return out;
}

}  // namespace plot

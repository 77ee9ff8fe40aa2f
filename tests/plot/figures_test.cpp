// The plots: valid PNGs of the requested size (read back with libpng), with marks where
// the data puts them, refusals of unusable input, and the tick rule.
#include "plot/figures.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Cairo and fontconfig keep their font caches for the life of the process; they are
// released at the end so that the leak checker of the sanitizer build sees only leaks.
class ReleaseFontCaches : public ::testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
const auto* const release_font_caches = ::testing::AddGlobalTestEnvironment(new ReleaseFontCaches);

struct Rgba {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // 4 bytes a pixel, rows from the top
  const unsigned char* at(int x, int y) const { return &pixels[4 * (static_cast<std::size_t>(y) * width + x)]; }
};

std::optional<Rgba> decode(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

bool white(const unsigned char* p) { return p[0] > 245 && p[1] > 245 && p[2] > 245; }
// The scatter plot's marks are red, the sweep's exponent line blue.
bool reddish(const unsigned char* p) { return p[0] > p[2] + 60 && p[0] > p[1] + 60; }
bool bluish(const unsigned char* p) { return p[2] > p[0] + 60; }

// Pixels of a kind in a box.
int count(const Rgba& img, int x0, int y0, int x1, int y1, bool (*kind)(const unsigned char*)) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) n += kind(img.at(x, y));
  return n;
}

plot::SweepFigure sweep_figure(int n) {
  plot::SweepFigure f;
  f.title = "Sweep";
  f.parameter_label = "a";
  f.orbit_label = "maxima of z";
  for (int i = 0; i < n; ++i) {
    const double v = -1 + 2.0 * i / (n - 1);
    f.values.push_back(v);
    f.largest_exponent.push_back(i == n / 2 ? std::nan("") : 0.2 * v);
    f.maxima.push_back({v, 2 * v, 3 + v});
  }
  return f;
}

TEST(Plot, SweepIsAPngOfTheRequestedSizeWithItsMarks) {
  static const struct {
    int width, height;
  } sizes[] = {{1200, 900}, {640, 480}, {300, 300}};
  for (const auto& s : sizes) {
    const auto png = plot::sweep_png(sweep_figure(50), s.width, s.height);
    ASSERT_TRUE(png.ok()) << png.error;
    const auto img = decode(png.bytes);
    ASSERT_TRUE(img.has_value()) << s.width;
    EXPECT_EQ(img->width, s.width);
    EXPECT_EQ(img->height, s.height);
    // The exponent line is blue and lies in the upper part, the orbit dots below it.
    const int blue_top = count(*img, 0, 0, s.width, s.height * 2 / 5, bluish);
    const int blue_bottom = count(*img, 0, s.height / 2, s.width, s.height, bluish);
    EXPECT_GT(blue_top, s.width / 4) << s.width;
    EXPECT_EQ(blue_bottom, 0) << s.width;
    // Rising line: its leftmost pixels lie lower than its rightmost ones.
    int left_x = s.width, right_x = -1, left_y = -1, right_y = -1;
    for (int y = 0; y < s.height / 2; ++y)
      for (int x = 0; x < s.width; ++x) {
        if (!bluish(img->at(x, y))) continue;
        if (x < left_x) left_x = x, left_y = y;
        if (x > right_x) right_x = x, right_y = y;
      }
    EXPECT_GT(right_x - left_x, s.width / 2) << s.width;
    EXPECT_GT(left_y, right_y + s.height / 20) << s.width;
    // Dark orbit dots fill the lower panel.
    EXPECT_GT(count(*img, 0, s.height / 2, s.width, s.height, [](const unsigned char* p) { return p[0] < 150 && p[2] < 170; }), 100);
  }
}

TEST(Plot, ScatterPutsItsPointWhereTheDataSays) {
  plot::ScatterFigure f;
  f.title = "Section z=0";
  f.x_label = "x";
  f.y_label = "y";
  // Corners of the range, and one point at a quarter from the left, three quarters up.
  f.points = {{0, 0}, {4, 4}, {1, 3}};
  const auto png = plot::scatter_png(f, 800, 700);
  ASSERT_TRUE(png.ok()) << png.error;
  const auto img = decode(png.bytes);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 800);
  EXPECT_EQ(img->height, 700);
  // Find the red marks' bounding box; the middle mark lies at its quarter and three quarters.
  int x0 = 800, x1 = -1, y0 = 700, y1 = -1;
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 800; ++x)
      if (reddish(img->at(x, y))) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  ASSERT_GT(x1, x0 + 100);
  ASSERT_GT(y1, y0 + 100);
  const int mx = x0 + (x1 - x0) / 4, my = y0 + (y1 - y0) / 4;  // y grows downwards
  EXPECT_GT(count(*img, mx - 3, my - 3, mx + 4, my + 4, reddish), 4);
  EXPECT_EQ(count(*img, (x0 + x1) / 2 - 3, (y0 + y1) / 2 - 3, (x0 + x1) / 2 + 4, (y0 + y1) / 2 + 4, reddish), 0);
  // An empty section still makes a picture with axes.
  const auto empty = plot::scatter_png(plot::ScatterFigure{"empty", "x", "y", {}}, 300, 300);
  ASSERT_TRUE(empty.ok());
  const auto blank = decode(empty.bytes);
  ASSERT_TRUE(blank.has_value());
  EXPECT_GT(300 * 300 - count(*blank, 0, 0, 300, 300, white), 300);
}

TEST(Plot, RefusesUnusableInput) {
  EXPECT_FALSE(plot::sweep_png(sweep_figure(10), 200, 900).ok());
  auto uneven = sweep_figure(10);
  uneven.maxima.pop_back();
  EXPECT_FALSE(plot::sweep_png(uneven).ok());
  EXPECT_FALSE(plot::scatter_png(plot::ScatterFigure{}, 100, 100).ok());
}

TEST(Plot, TicksAreRoundNumbersInsideTheRange) {
  static const struct {
    double lo, hi;
    std::vector<double> ticks;
  } rows[] = {
      {0, 1, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
      {-0.37, 2.2, {0, 0.5, 1, 1.5, 2}},
      {0.5, 1.5, {0.6, 0.8, 1.0, 1.2, 1.4}},
      {-1200, 300, {-1200, -1000, -800, -600, -400, -200, 0, 200}},
      {1, 1, {}},
  };
  for (const auto& r : rows) {
    const auto t = plot::nice_ticks(r.lo, r.hi, 6);
    ASSERT_EQ(t.size(), r.ticks.size()) << r.lo << ".." << r.hi << " first " << (t.empty() ? 0 : t[0]);
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], r.ticks[i], 1e-12) << r.lo << ".." << r.hi;
  }
}

}  // namespace

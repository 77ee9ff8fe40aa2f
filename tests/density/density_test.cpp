// The density look: its survey is the exact run's, its pictures line up with the exact
// ones, several trajectories give the picture of one, its PNGs are valid at both depths,
// and a stop leaves no file.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "density/density.h"
#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "platform/files.h"
#include "render/plotting.h"
#include "render/trajectory.h"
#include "support/image_decoding.h"
#include "support/test_support.h"

namespace {

flow::CoefficientTable table_of(const char* letter) {
  flow::CoefficientTable a{};
  flow::decode_case_code(flow::catalogue_code(letter), a);
  return a;
}

// The exact run's view and its picture at angle k of 24 (colour indexes, 320 x 200).
struct ExactPicture {
  render::View view{};
  std::vector<std::uint8_t> pixels;
};

ExactPicture exact_picture(const char* letter, int k) {
  struct Draw final : render::TrajectoryListener {
    ExactPicture picture;
    render::Canvas canvas{};
    int k = 0;
    bool keep_going() override { return true; }
    void view_ready(const render::View& v) override {
      picture.view = v;
      picture.pixels.assign(320 * 200, 0);
      const long double angle = render::view_angle(k, 24);
      canvas = render::Canvas{picture.pixels.data(), 320, 200, 1, v, std::cos(angle), std::sin(angle)};
    }
    void draw(std::span<const render::DrawPoint> points) override {
      for (const auto& p : points) render::plot_point(canvas, p.p, p.fault);
    }
  } draw;
  draw.k = k;
  render::integrate(table_of(letter), render::start_point(letter), draw);
  return draw.picture;
}

// The picture's colours as 8-bit values, 3 per pixel.
std::vector<int> colours(const density::DensityField& field, const density::Options& o) {
  const density::Colouring colouring(field, o.colormap, o.tone, o.gamma);
  std::vector<int> out;
  std::vector<double> row;
  for (int y = 0; y < field.height; ++y) {
    colouring.row(y, row);
    for (double v : row) out.push_back(static_cast<int>(std::lround(v * 255)));
  }
  return out;
}

double mean_absolute_difference(const std::vector<int>& a, const std::vector<int>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

density::Options small(int width, int height, std::int64_t points) {
  density::Options o;
  o.width = width;
  o.height = height;
  o.points = points;
  return o;
}

TEST(DensitySurvey, ViewBoxIsTheExactRunsAndStartsLieOnTheAttractor) {
  for (const char* letter : {"A", "E", "J", "S"}) {
    const ExactPicture exact = exact_picture(letter, 0);
    const density::Survey s =
        density::survey_attractor(table_of(letter), render::start_point(letter), 15);
    EXPECT_EQ(s.box.x_mid, double(exact.view.x_mid)) << letter;
    EXPECT_EQ(s.box.y_mid, double(exact.view.y_mid)) << letter;
    EXPECT_EQ(s.box.z_mid, double(exact.view.z_mid)) << letter;
    EXPECT_EQ(s.box.y_range, double(exact.view.y_range)) << letter;
    ASSERT_EQ(s.starts.size(), 15u) << letter;
    // Distinct points inside the view box (|u|, |v|, |w| <= 0.8 / 1.2 of half the range).
    for (std::size_t i = 0; i < s.starts.size(); ++i) {
      const auto& p = s.starts[i];
      EXPECT_LT(std::abs(p[1] - s.box.y_mid) / s.box.y_range, 0.5) << letter << " start " << i;
      EXPECT_LT(std::abs(p[0] - s.box.x_mid) / s.box.y_range, 0.8) << letter << " start " << i;
      if (i > 0) {
        EXPECT_NE(p, s.starts[i - 1]) << letter << " start " << i;
      }
    }
  }
}

// The lit pixels of the exact 320 x 200 picture (colour 2..15: the attractor, not its
// shadow) and of the density picture at 320 x 200 are nearly the same set; a picture of
// another angle overlaps far less, so the bound tells alignment apart.
TEST(DensityPicture, LinesUpWithTheExactPictureOfTheSameAngle) {
  struct {
    const char* letter;
    int k;
  } cases[] = {{"S", 0}, {"S", 8}, {"E", 3}, {"J", 17}};
  for (const auto& c : cases) {
    const ExactPicture exact = exact_picture(c.letter, c.k);
    const flow::CoefficientTable a = table_of(c.letter);
    // Two long trajectories: a flow that mixes slowly (B) needs long ones to fill in.
    const density::Survey survey = density::survey_attractor(a, render::start_point(c.letter), 2);
    density::Options o = small(320, 200, 4'000'000);
    o.trajectories = 2;
    o.fit = density::Fit::exact;  // the exact pictures' framing
    auto overlap = [&](int density_k) {
      const density::ViewAngle angle{density::run_view_angle(density_k, 24), 0, 1};
      const density::ViewField v = density::render_field(a, survey, o, angle);
      int both = 0, either = 0;
      for (std::size_t i = 0; i < exact.pixels.size(); ++i) {
        const bool e = exact.pixels[i] >= 2, d = v.field.weight[i] > 0.5f;
        both += e && d;
        either += e || d;
      }
      return static_cast<double>(both) / either;
    };
    const double same = overlap(c.k), other = overlap((c.k + 1) % 24);
    std::printf("%s%d: overlap %.3f, with the next angle %.3f\n", c.letter, c.k, same, other);
    EXPECT_GT(same, 0.9) << c.letter << c.k;
    EXPECT_LT(other, same - 0.1) << c.letter << c.k;
  }
}

// Measured at 320 x 200 with 6 * 10^6 points: 1 against 15 trajectories differ by a mean
// of about 0.9 of 255 a channel (case S), two runs 15 degrees apart by about 15.
TEST(DensityPicture, OneAndFifteenTrajectoriesGiveTheSamePicture) {
  constexpr double bound = 2.0;
  const flow::CoefficientTable a = table_of("S");
  const density::ViewAngle angle{density::run_view_angle(8, 24), 0, 1};
  density::Options o = small(320, 200, 6'000'000);
  o.fit = density::Fit::exact;  // one framing for both (a fit is of each one's own points)
  auto picture = [&](int trajectories, const density::ViewAngle& view) {
    o.trajectories = trajectories;
    const density::Survey survey = density::survey_attractor(a, render::start_point("S"), trajectories);
    return colours(density::render_field(a, survey, o, view).field, o);
  };
  const auto one = picture(1, angle), fifteen = picture(15, angle);
  const double difference = mean_absolute_difference(one, fifteen);
  EXPECT_LT(difference, bound);
  const density::ViewAngle turned{density::run_view_angle(9, 24), 0, 1};
  EXPECT_GT(mean_absolute_difference(fifteen, picture(15, turned)), 3 * bound);
  std::printf("mean absolute difference, 1 against 15 trajectories: %.3f\n", difference);
}

// The trajectory count the renderer picks (eight per worker from 80000 points each: 100
// for 8 * 10^6 points) against the two long trajectories it used to pick, both beside a
// reference of ten trajectories of 4 * 10^6 points: the many are as near the reference as
// the two (case B, which wanders between its parts over thousands of time units, has a
// noise floor of about 5 of 255 a channel at this count; started along a short orbit the
// many were at 7.7 against 3.7), and for S the two pictures are the same within the bound
// of one against fifteen trajectories above (measured: about 0.4).
TEST(DensityPicture, ManyShortTrajectoriesGiveThePictureOfTwoLongOnes) {
  for (const char* letter : {"B", "S"}) {
    const flow::CoefficientTable a = table_of(letter);
    density::Options o = small(320, 200, 8'000'000);
    o.fit = density::Fit::exact;
    o.threads = 15;
    const density::ViewAngle angle{density::run_view_angle(5, 24), 0, 1};
    auto picture = [&](int trajectories, std::int64_t points) {
      o.trajectories = trajectories;
      o.points = points;
      const int count = density::start_count(o);
      const density::Survey survey = density::survey_attractor(a, render::start_point(letter), count);
      return colours(density::render_field(a, survey, o, angle).field, o);
    };
    o.trajectories = 0;
    ASSERT_EQ(density::start_count(o), 100) << letter;
    const auto many = picture(0, 8'000'000), two = picture(2, 8'000'000), reference = picture(10, 40'000'000);
    const double from_many = mean_absolute_difference(many, reference);
    const double from_two = mean_absolute_difference(two, reference);
    const double between = mean_absolute_difference(many, two);
    std::printf("%s: from the reference, 100 trajectories %.3f, 2 trajectories %.3f; between %.3f\n", letter,
                from_many, from_two, between);
    EXPECT_LT(from_many, from_two + 0.5) << letter;
    if (std::string(letter) == "S") {
      EXPECT_LT(between, 2.0) << letter;
    }
  }
}

// A view of fewer than there are threads is splatted in row bands, its points binned by
// band (positions rounded to float); one of as many views as threads is splatted whole by
// one task. Both give the same field up to the rounding and order of the float additions,
// the bands' seams (the spill rows) included, and with the same fitted framing.
TEST(DensityPicture, BandedAndWholeFieldSplattingGiveTheSameField) {
  const flow::CoefficientTable a = table_of("S");
  const density::Survey survey = density::survey_attractor(a, render::start_point("S"), 4);
  density::Options o = small(320, 200, 2'000'000);
  o.trajectories = 4;
  o.threads = 4;
  const density::ViewAngle angle{0.3, 0.2, 1.5};
  const density::ViewField banded = density::render_field(a, survey, o, angle);
  const density::ViewFields whole =
      density::render_fields(a, survey, o, {angle, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}});
  EXPECT_EQ(banded.result.fields, 1);
  EXPECT_EQ(whole.result.fields, 4);
  EXPECT_EQ(banded.result.points, 2'000'000);
  EXPECT_EQ(whole.result.points, 2'000'000);
  double worst = 0, sum = 0;
  for (std::size_t i = 0; i < banded.field.weight.size(); ++i) {
    worst = std::max(worst, double(std::abs(banded.field.weight[i] - whole.fields[0].weight[i])));
    sum += banded.field.weight[i];
  }
  EXPECT_LT(worst, 0.01);
  EXPECT_GT(sum, 1'000'000);  // most points fall in the picture
  double shadow_worst = 0;
  for (std::size_t i = 0; i < banded.field.shadow.size(); ++i) {
    shadow_worst = std::max(shadow_worst, double(std::abs(banded.field.shadow[i] - whole.fields[0].shadow[i])));
  }
  EXPECT_LT(shadow_worst, 0.01);
  // The largest pictures come two a pass with the default budget, within it.
  density::Options largest;
  largest.width = 7680;
  largest.height = 4800;
  largest.threads = 15;
  EXPECT_EQ(density::views_per_pass(largest, 24, 120), 2);
  EXPECT_LE(density::DensityField::bytes_for(7680, 4800) * 2 + density::buffer_bytes(120, 2, 15),
            largest.memory_budget);
  density::Options run;
  run.threads = 15;
  EXPECT_EQ(density::views_per_pass(run, 24, 120), 24);
  EXPECT_LE(density::DensityField::bytes_for(1920, 1200) * 24 + density::buffer_bytes(120, 24, 15),
            run.memory_budget);
}

// The default framing over every case and the 24 views of each: no lit pixel on a border
// row or column, and the lit pixels' bounding box filling at least 60 % of the picture one
// way (which is more than 60 % of its smaller side). Small pictures of few points, so
// that the 456 views take a few seconds. The same checks find the views of the exact
// framing magnified 1.4 times, which run off the picture.
TEST(DensityFraming, EveryCaseAndViewFitsInsideTheBorder) {
  constexpr int w = 160, h = 100;
  std::vector<density::ViewAngle> views = density::run_views();
  int framed_again = 0;  // cases whose sample missed points at some view
  // The views of a case that light a border pixel or fill less than 60 %.
  auto faults = [&](const char* letter, const flow::CoefficientTable& a, const density::Options& o) {
    const density::Survey survey =
        density::survey_attractor(a, render::start_point(letter), density::start_count(o));
    const density::ViewFields pass = density::render_fields(a, survey, o, views);
    EXPECT_EQ(pass.result.points, o.points) << letter;
    framed_again += pass.result.passes == 2;
    std::vector<int> out;
    for (int k = 0; k < static_cast<int>(pass.fields.size()); ++k) {
      const density::DensityField& f = pass.fields[static_cast<std::size_t>(k)];
      int border = 0, left = w, right = -1, top = h, bottom = -1;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (!(f.weight[static_cast<std::size_t>(y) * w + x] > 0)) continue;
          border += x == 0 || y == 0 || x == w - 1 || y == h - 1;
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
      const double fill = std::max((right - left + 1) / double(w), (bottom - top + 1) / double(h));
      if (border > 0 || !(fill >= 0.6)) out.push_back(k);
    }
    return out;
  };
  density::Options fitted = small(w, h, 200'000);
  for (const auto& entry : flow::case_catalogue) {
    flow::CoefficientTable a{};
    flow::decode_case_code(entry.code, a);
    EXPECT_EQ(faults(entry.letter, a, fitted), std::vector<int>{}) << entry.letter;
  }
  std::printf("cases framed again on all their points: %d\n", framed_again);
  EXPECT_GT(framed_again, 0);  // the second pass is among what is checked
  density::Options exact = fitted;
  exact.fit = density::Fit::exact;
  for (auto& v : views) v.zoom = 1.4;
  for (const char* letter : {"B", "S"}) {
    EXPECT_GE(faults(letter, table_of(letter), exact).size(), 12u) << letter;
  }
}

TEST(DensityFiles, PngsAreValidAtBothDepthsAndHoldTheColours) {
  const flow::CoefficientTable a = table_of("S");
  const density::ViewAngle angle{density::run_view_angle(5, 24), 0, 1};
  for (int depth : {8, 16}) {
    for (density::Colormap map : {density::Colormap::viridis, density::Colormap::ink}) {
      const std::string label = std::to_string(depth) + " bit " + density::colormap_name(map);
      density::Options o = small(96, 60, 300'000);
      o.bit_depth = depth;
      o.colormap = map;
      o.trajectories = 3;
      o.views = {angle};
      platform::MemoryFileSystem files;
      density::FileSink sink(files, [](int k) { return "out/p" + std::to_string(k) + ".png"; });
      const auto result = density::render_pictures(a, render::start_point("S"), o, sink);
      ASSERT_TRUE(std::holds_alternative<density::Report>(result)) << label;
      EXPECT_EQ(std::get<density::Report>(result).pictures, 1) << label;
      ASSERT_EQ(files.files().count("out/p0.png"), 1u) << label;
      const auto png = test_support::decode_png_samples(files.files().at("out/p0.png"));
      ASSERT_TRUE(png) << label;
      EXPECT_EQ(png->width, 96u) << label;
      EXPECT_EQ(png->height, 60u) << label;
      EXPECT_EQ(png->bit_depth, depth) << label;
      EXPECT_EQ(png->colour_type, PNG_COLOR_TYPE_RGB) << label;
      ASSERT_EQ(png->samples.size(), 96u * 60 * 3) << label;
      // The corner is background; the picture holds the colours of the field.
      const density::Survey survey = density::survey_attractor(a, render::start_point("S"), 3);
      const density::ViewField v = density::render_field(a, survey, o, angle);
      const std::vector<int> expected = colours(v.field, o);
      const double top = depth == 16 ? 65535 : 255;
      const base::RgbLevels bg = density::colormap_background(map);
      EXPECT_EQ(png->samples[0], unsigned(std::lround(bg.red * top))) << label;
      double worst = 0;
      int lit = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, std::abs(png->samples[i] / top * 255 - expected[i]));
        lit += png->samples[i] != png->samples[i % 3];
      }
      EXPECT_LE(worst, 0.51) << label;
      EXPECT_GT(lit, 1000) << label;
    }
  }
}

// The picture in memory is the file's: the samples of the 8-bit PNG of the same view, for
// a view of its own and for the run's first view when none is given; a stop gives no
// picture.
TEST(DensityFiles, ThePictureInMemoryIsTheFilesPixels) {
  const flow::CoefficientTable a = table_of("S");
  for (const bool own_view : {true, false}) {
    density::Options o = small(80, 50, 200'000);
    o.trajectories = 2;
    o.colormap = density::Colormap::ember;
    if (own_view) o.views = {density::view_from_degrees(40, 15, 1.3)};
    density::Options file_options = o;
    if (!own_view) file_options.views = {density::run_views().front()};
    platform::MemoryFileSystem files;
    density::FileSink sink(files, [](int k) { return "p" + std::to_string(k) + ".png"; });
    ASSERT_TRUE(std::holds_alternative<density::Report>(
        density::render_pictures(a, render::start_point("S"), file_options, sink)));
    const auto png = test_support::decode_png_samples(files.files().at("p0.png"));
    ASSERT_TRUE(png);
    const auto made = density::render_rgb(a, render::start_point("S"), o);
    ASSERT_TRUE(std::holds_alternative<density::RgbPicture>(made));
    const auto& picture = std::get<density::RgbPicture>(made);
    EXPECT_EQ(picture.width, 80);
    EXPECT_EQ(picture.height, 50);
    ASSERT_EQ(picture.rgb.size(), png->samples.size());
    EXPECT_TRUE(std::equal(picture.rgb.begin(), picture.rgb.end(), png->samples.begin())) << "own view " << own_view;
    EXPECT_GT(std::count_if(picture.rgb.begin(), picture.rgb.end(), [&](std::uint8_t v) { return v != picture.rgb[0]; }), 1000);
  }
  density::Control stop;
  stop.stop = [] { return true; };
  const auto stopped = density::render_rgb(a, render::start_point("S"), small(80, 50, 200'000), stop);
  ASSERT_TRUE(std::holds_alternative<platform::Error>(stopped));
  EXPECT_EQ(std::get<platform::Error>(stopped).number, platform::program_break);
}

// A stop at any point of a picture leaves no file of it, in memory and on disk; pictures
// committed before stay. The two views are made in one pass, or (with a budget of one
// field) in two.
TEST(DensityFiles, StopLeavesNoPartialFile) {
  struct {
    const char* label;
    bool one_view_a_pass;
    int opened;              // files opened when the stop comes
    bool while_encoding;     // the stop comes once the points are in, else during them
    std::size_t kept;        // files left
  } cases[] = {
      {"during the points of both", false, 0, false, 0},
      {"while encoding both", false, 0, true, 0},
      {"before writing the second", false, 1, true, 1},
      {"during the points of the first pass", true, 0, false, 0},
      {"during the points of the second pass", true, 1, false, 1},
      {"while encoding the second of two passes", true, 1, true, 1},
  };
  const flow::CoefficientTable a = table_of("S");
  for (const auto& c : cases) {
    density::Options o = small(160, 100, 20'000'000);
    o.views = {density::ViewAngle{0, 0, 1}, density::ViewAngle{1, 0, 1}};
    if (c.one_view_a_pass) {
      o.memory_budget = density::round_bytes(density::start_count(o)) +
                        density::DensityField::bytes_for(160, 100) * 3 / 2;
      ASSERT_EQ(density::views_per_pass(o, 2, density::start_count(o)), 1) << c.label;
    } else {
      ASSERT_EQ(density::views_per_pass(o, 2, density::start_count(o)), 2) << c.label;
    }
    if (c.while_encoding) o.points = 200'000;
    // Counts the files opened, and passes them on.
    struct CountingSink final : density::Sink {
      density::Sink* to = nullptr;
      int opened = 0;
      std::variant<std::unique_ptr<platform::OutputFile>, platform::Error> open(int index) override {
        ++opened;
        return to->open(index);
      }
    } counting;
    double done = 0;
    density::Control control;
    control.progress = [&](double f) { done = f; };
    control.stop = [&] {
      if (counting.opened != c.opened) return false;
      // During the points: once the pass has begun; in the encoding: once they are in.
      const double points_in = c.one_view_a_pass ? 0.5 * (c.opened + 1) : 1.0;
      return c.while_encoding ? done >= points_in : done > 0.5 * c.opened + 0.01 && done < points_in;
    };
    for (bool disk : {false, true}) {
      const std::string label = std::string(c.label) + (disk ? " (disk)" : " (memory)");
      done = 0;
      counting.opened = 0;
      test_support::TempDir dir;
      platform::MemoryFileSystem memory;
      auto real = platform::make_disk_file_system();
      platform::FileSystem& files = disk ? *real : memory;
      density::FileSink sink(files, [&](int k) { return dir / ("p" + std::to_string(k) + ".png"); });
      counting.to = &sink;
      const auto result = density::render_pictures(a, render::start_point("S"), o, counting, control);
      ASSERT_TRUE(std::holds_alternative<platform::Error>(result)) << label;
      EXPECT_EQ(std::get<platform::Error>(result).number, platform::program_break) << label;
      EXPECT_EQ(counting.opened, c.opened) << label;
      if (disk) {
        const auto names = test_support::TempDir::list(dir.path());
        EXPECT_EQ(names.size(), c.kept) << label;
        if (c.kept == 1 && names.size() == 1) {
          EXPECT_EQ(names[0], "p0.png") << label;
        }
      } else {
        EXPECT_EQ(memory.files().size(), c.kept) << label;
        EXPECT_EQ(memory.open_count(), 0) << label;
      }
    }
  }
}

TEST(DensityOptions, BadOptionsAreRefusedWithTheirName) {
  struct {
    const char* label;
    void (*change)(density::Options&);
    const char* named;
  } cases[] = {
      {"too wide", [](density::Options& o) { o.width = 7681; }, "--size"},
      {"too small", [](density::Options& o) { o.height = 8; }, "--size"},
      {"no points", [](density::Options& o) { o.points = 0; }, "--points"},
      {"depth 12", [](density::Options& o) { o.bit_depth = 12; }, "--depth"},
      {"gamma 0", [](density::Options& o) { o.gamma = 0; }, "--gamma"},
      {"zoom 0", [](density::Options& o) { o.views = {density::ViewAngle{0, 0, 0}}; }, "--view"},
      {"pitch past the pole", [](density::Options& o) { o.views = {density::ViewAngle{0, 1.6, 1}}; }, "--view"},
  };
  EXPECT_FALSE(density::check_options(density::Options{}));
  density::Options largest;
  largest.width = 7680;
  largest.height = 4800;
  EXPECT_FALSE(density::check_options(largest));
  for (const auto& c : cases) {
    density::Options o;
    c.change(o);
    const auto error = density::check_options(o);
    ASSERT_TRUE(error) << c.label;
    EXPECT_NE(error->reason.find(c.named), std::string::npos) << c.label << ": " << error->reason;
  }
}

TEST(DensityOptions, ViewsAndSizesParse) {
  const double degree = density::run_view_angle(1, 24) / 15;
  struct {
    const char* text;
    bool ok;
    double yaw, pitch, zoom;  // yaw and pitch in degrees
  } cases[] = {
      {"120", true, 120, 0, 1},     {"120,30", true, 120, 30, 1}, {"-15,-10,2.5", true, -15, -10, 2.5},
      {"", false, 0, 0, 0},         {"1,2,3,4", false, 0, 0, 0},  {"a", false, 0, 0, 0},
      {"120,", false, 0, 0, 0},     {"1.5x", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto v = density::parse_view(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!v) continue;
    EXPECT_NEAR(v->yaw, c.yaw * degree, 1e-12) << c.text;
    EXPECT_NEAR(v->pitch, c.pitch * degree, 1e-12) << c.text;
    EXPECT_EQ(v->zoom, c.zoom) << c.text;
  }
  // The run's picture 8 is at yaw 120 exactly as the run computes it.
  EXPECT_NEAR(density::parse_view("120")->yaw, density::run_view_angle(8, 24), 1e-15);
  EXPECT_EQ(density::parse_size("1920x1200"), (std::pair{1920, 1200}));
  EXPECT_FALSE(density::parse_size("1920"));
  EXPECT_FALSE(density::parse_size("1920x"));
  EXPECT_FALSE(density::parse_size("x1200"));
  EXPECT_FALSE(density::parse_size("19 20x1200"));
}

}  // namespace

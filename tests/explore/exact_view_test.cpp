// The views that are the run's pictures: bit for bit the run's own pictures, at scale 1
// and 2 for short integrations, and the recorded digests of full ones.
#include "explore/exact_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "bitmap/bitmap_export.h"
#include "flow/case_catalogue.h"
#include "platform/files.h"
#include "render/pictures.h"
#include "render/trajectory.h"
#include "support/image_decoding.h"

namespace {

using explore::Picture;
using explore::ViewAngles;

// The survey steps come first, then the total. The expected pictures and the views under test must
// be integrated with the same counts, or their pixels would not be comparable.
constexpr render::StepCounts short_steps{2000, 40000};

flow::CoefficientTable table_of(const char* letter) {
  flow::CoefficientTable t{};
  flow::decode_case_code(flow::catalogue_code(letter), t);
  return t;
}

// The run's 24 pictures of a case, drawn as a run draws them.
std::vector<std::vector<std::uint8_t>> run_pictures(const char* letter, int scale, render::StepCounts steps) {
  render::PictureSet set(24, scale, 0);
  // Passes the integrator's callbacks on to the picture set. It holds the set by reference, so the
  // pictures are still there once the integration is over, and its keep_going never asks for a
  // stop.
  struct Feed final : render::TrajectoryListener {
    render::PictureSet& set;
    explicit Feed(render::PictureSet& s) : set(s) {}
    bool keep_going() override { return true; }
    void view_ready(const render::View& v) override { set.set_view(v); }
    void draw(std::span<const render::DrawPoint> p) override { set.draw(p); }
  } feed(set);
  EXPECT_TRUE(render::integrate(table_of(letter), render::start_point(letter), feed, 4096, steps));
  // Comes after the last drawn point and before the first image is copied out.
  set.finish();
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int k = 0; k < 24; ++k) pictures.push_back(set.image(k));
  return pictures;
}

// Digests the whole bitmap file, header included, and not just the pixels, because the recorded
// digests are those of .bmp files.
std::string bitmap_digest(const Picture& p) {
  platform::MemoryFileSystem files;
  auto opened = files.open_for_output("p.bmp", "test");
  // std::get throws if the open gave an error instead of a file. The reference points into
  // `opened`, which has to stay alive until the commit.
  auto& out = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
  // Both calls return something that tests true on failure, hence EXPECT_FALSE for success.
  EXPECT_FALSE(bitmap::save_bitmap(bitmap::Image{p.width, p.height, p.pixels.data()}, out));
  EXPECT_FALSE(out.commit());
  return test_support::sha256_hex(files.files().at("p.bmp"));
}

// Reads pairs of digest and name and keys them by name. A file that cannot be opened gives an
// empty map, which the callers notice through their size check or through at(), which throws.
std::map<std::string, std::string> known_digests(const char* file) {
  std::ifstream in(std::string(QUADFLOW_DATA_DIR "/") + file);
  std::map<std::string, std::string> digests;
  std::string digest, name;
  while (in >> digest >> name) digests[name] = digest;
  return digests;
}

// Pads the number to two digits: A and 7 give CaseA07.bmp, S and 15 give CaseS15.bmp.
std::string picture_name(const char* letter, int k) {
  return std::string("Case") + letter + (k < 10 ? "0" : "") + std::to_string(k) + ".bmp";
}

TEST(RunPictureOf, TellsTheViewsThatAreTheRunsPictures) {
  // A yaw counts after reduction to one turn: -735 + 3 * 360 = 345, and 345 / 15 = 23. The size
  // must be the same whole multiple of 320 and 200 in both directions, so 960 x 600 is scale 3,
  // while 640 x 200 is refused.
  static const struct {
    ViewAngles angles;
    int width, height;
    int index, scale;  // index -1: not a run's picture
  } cases[] = {
      {{0, 0, 1}, 320, 200, 0, 1},
      {{15, 0, 1}, 320, 200, 1, 1},
      {{345, 0, 1}, 640, 400, 23, 2},
      {{360, 0, 1}, 320, 200, 0, 1},
      {{-15, 0, 1}, 320, 200, 23, 1},
      {{-735, 0, 1}, 960, 600, 23, 3},
      {{7200 + 45, 0, 1}, 320, 200, 3, 1},
      {{7.5, 0, 1}, 320, 200, -1, 0},
      {{15, 0.5, 1}, 320, 200, -1, 0},
      {{15, 0, 1.01}, 320, 200, -1, 0},
      {{15, 0, 1}, 321, 200, -1, 0},
      {{15, 0, 1}, 640, 200, -1, 0},
      {{15, 0, 1}, 1280, 800, 1, 4},
      {{15, 0, 1}, 1280, 801, -1, 0},
  };
  for (const auto& c : cases) {
    const auto got = explore::run_picture_of(c.angles, c.width, c.height);
    const std::string row = std::to_string(c.angles.yaw) + " " + std::to_string(c.width) + "x" +
                            std::to_string(c.height);
    if (c.index < 0) {
      EXPECT_FALSE(got) << row;
      continue;
    }
    // Stops the test here, since the next lines dereference the result.
    ASSERT_TRUE(got) << row;
    EXPECT_EQ(got->index, c.index) << row;
    EXPECT_EQ(got->scale, c.scale) << row;
  }
}

// Pitch and zoom may be left out and then are 0 and 1. Pitch may reach 90 either way but not 91,
// zoom must be above 0, and a leading plus, a trailing blank, an empty field or a non-finite
// number spoils the whole text.
TEST(ParseViewAngles, ReadsYawPitchAndZoom) {
  static const struct {
    const char* text;
    bool valid;
    ViewAngles angles;
  } cases[] = {
      {"15", true, {15, 0, 1}},
      {"-30.5,20", true, {-30.5, 20, 1}},
      {"0,0,2.5", true, {0, 0, 2.5}},
      {"720,-90,0.1", true, {720, -90, 0.1}},
      {"1e1,9e1,1e-1", true, {10, 90, 0.1}},
      {"", false, {}},
      {"15,", false, {}},
      {",10", false, {}},
      {"15,0,1,4", false, {}},
      {"15 ", false, {}},
      {"+15", false, {}},
      {"abc", false, {}},
      {"0,91", false, {}},
      {"0,0,0", false, {}},
      {"0,0,-1", false, {}},
      {"inf", false, {}},
      {"nan,0", false, {}},
  };
  for (const auto& c : cases) {
    const auto got = explore::parse_view_angles(c.text);
    EXPECT_EQ(got.has_value(), c.valid) << '"' << c.text << '"';
    // A row whose validity came out wrong has already failed above; the angles are compared only
    // when there is a result and one was expected.
    if (got && c.valid) {
      EXPECT_EQ(*got, c.angles) << c.text;
    }
  }
}

TEST(RenderView, AtTheRunsAnglesIsTheRunsPicture) {
  static const struct {
    const char* letter;
    int scale;
  } cases[] = {{"S", 1}, {"A", 2}, {"J", 1}};
  explore::RenderSettings settings;
  settings.steps = short_steps;
  for (const auto& c : cases) {
    const auto expected = run_pictures(c.letter, c.scale, short_steps);
    // Starting from the default angles, 24 frames advance by 15 degrees each, so frame k has to
    // equal the run's picture k.
    const auto frames = explore::render_turntable(table_of(c.letter), render::start_point(c.letter),
                                                  ViewAngles{}, 320 * c.scale, 200 * c.scale, 24, settings);
    ASSERT_TRUE(frames) << c.letter;
    ASSERT_EQ(frames->size(), 24u);
    for (int k = 0; k < 24; ++k) {
      // Comparing inside EXPECT_TRUE keeps a failure down to the case and picture, instead of
      // printing at least 64,000 pixel values.
      EXPECT_TRUE((*frames)[k].pixels == expected[k]) << c.letter << " picture " << k;
    }
    // One view alone, given by a turn that is not in 0..359.
    for (const double yaw : {-15.0, 375.0, 720.0 + 150}) {
      const auto one = explore::render_view(table_of(c.letter), render::start_point(c.letter),
                                            ViewAngles{yaw, 0, 1}, 320 * c.scale, 200 * c.scale, settings);
      ASSERT_TRUE(one);
      // Only the index is wanted, so the size can be 320 x 200 whatever the case's scale. The yaws
      // -15, 375 and 870 give pictures 23, 1 and 10.
      const int k = explore::run_picture_of({yaw, 0, 1}, 320, 200)->index;
      EXPECT_TRUE(one->pixels == expected[k]) << c.letter << " yaw " << yaw;
    }
  }
}

TEST(RenderView, FullRunsGiveTheRecordedPictures) {
  // Case S at --scale 4, every picture, starting the turntable at picture 5; and case A at
  // scale 1.
  const auto scale4 = known_digests("scale4_digests.txt");
  ASSERT_EQ(scale4.size(), 24u);
  // No settings are passed, so the default step counts apply instead of the short ones used
  // elsewhere here.
  const auto frames = explore::render_turntable(table_of("S"), render::start_point("S"),
                                                ViewAngles{75, 0, 1}, 1280, 800);
  ASSERT_TRUE(frames);
  for (int j = 0; j < 24; ++j) {
    // Yaw 75 is picture 5, so frame 0 is picture 5, frame 18 is picture 23 and frame 19 wraps
    // round to picture 0.
    const int k = (5 + j) % 24;
    EXPECT_EQ(bitmap_digest((*frames)[j]), scale4.at(picture_name("S", k))) << "S picture " << k;
  }
  const auto scale1 = known_digests("picture_digests.txt");
  // Yaw 105 is picture 7, as 7 * 15 = 105.
  const auto a = explore::render_view(table_of("A"), render::start_point("A"), ViewAngles{105, 0, 1}, 320, 200);
  ASSERT_TRUE(a);
  EXPECT_EQ(bitmap_digest(*a), scale1.at(picture_name("A", 7)));
}

TEST(RenderView, RefusesSizesOutOfRangeAndStopsWhenAsked) {
  explore::RenderSettings settings;
  settings.steps = short_steps;
  const auto table = table_of("S");
  EXPECT_FALSE(explore::render_view(table, render::start_point("S"), {}, 8, 200, settings));
  EXPECT_FALSE(explore::render_view(table, render::start_point("S"), {}, 320, 20000, settings));
  // Refuses to go on from the first time it is asked. The two views that follow cover both kinds:
  // the default angles at 320 x 200 are a run's picture, while {10, 20, 2} is not.
  settings.keep_going = [] { return false; };
  EXPECT_FALSE(explore::render_view(table, render::start_point("S"), {}, 320, 200, settings));
  EXPECT_FALSE(explore::render_view(table, render::start_point("S"), {10, 20, 2}, 320, 200, settings));
}

TEST(RenderView, OtherViewsAreTheReprojectionOfTheKeptPoints) {
  explore::RenderSettings settings;
  settings.steps = short_steps;
  const auto table = table_of("S");
  // Integrated with the same table, start point and step counts as the views below, so a
  // difference in pixels can only come from how the points are projected.
  const auto cloud = explore::integrate_points(table, render::start_point("S"), {}, short_steps);
  ASSERT_TRUE(cloud);
  explore::Projector projector(2);
  // Each view misses the run's angles in one way: a yaw between two pictures, a pitch, or a zoom.
  // The 500 x 300 size fits no run's picture either.
  for (const ViewAngles a : {ViewAngles{10, 0, 1}, ViewAngles{15, 30, 1}, ViewAngles{0, 0, 2.5}}) {
    const auto view = explore::render_view(table, render::start_point("S"), a, 500, 300, settings);
    ASSERT_TRUE(view);
    Picture expected;
    projector.render(*cloud, a, 500, 300, expected);
    EXPECT_TRUE(view->pixels == expected.pixels) << a.yaw << " " << a.pitch << " " << a.zoom;
  }
}

}  // namespace

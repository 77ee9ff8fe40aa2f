// The encoder of PNGs and GIF frames on worker threads.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/gif_export.h"
#include "bitmap/png_export.h"
#include "flow/vector_field.h"
#include "render/picture_encoder.h"
#include "render/pictures.h"
#include "render/plotting.h"
#include "support/image_decoding.h"

namespace render {
namespace {

// ---- Encoding PNGs and GIF frames on worker threads ----

// Pictures that differ from angle to angle: a few points drawn around the view centre.
std::unique_ptr<PictureSet> small_pictures(int count) {
  auto pictures = std::make_unique<PictureSet>(count, 1);
  Bounds bounds = initial_bounds();
  // These two corners alone fix the view: each axis spans -1 to 1, and compute_view adds a tenth
  // of that range (0.2) on both sides, so the whole line below fits.
  for (const flow::Point& p : {flow::Point{-1, -1, -1}, flow::Point{1, 1, 1}}) update_bounds(p, bounds);
  pictures->set_view(compute_view(bounds));
  std::vector<DrawPoint> points;
  for (int i = 0; i < 400; ++i) {
    // t runs from 0 to 0.9975, so the line goes from (-0.5, -0.4, 0.6) to about (0.5, 0.4, -0.4);
    // x and z change in opposite directions, so turning the view moves its pixels.
    const long double t = i / 400.0L;
    points.push_back(DrawPoint{flow::Point{t - 0.5L, 0.8L * t - 0.4L, 0.6L - t}, false});
  }
  pictures->draw(points);
  return pictures;
}

// Delays and PNG labels are held per picture, so both lists need count entries, in picture order.
EncodingRequest request_for(int count) {
  EncodingRequest request;
  request.png = true;
  request.gif = true;
  request.gif_delays = bitmap::frame_delays(count, 12);
  for (int k = 0; k < count; ++k) request.png_where.push_back("save_png p" + std::to_string(k));
  request.gif_where = "save_gif g";
  return request;
}

TEST(PictureEncoder, EachPictureGetsItsOwnEncodingsWhateverTheThreads) {
  const int count = 6;
  const auto set = small_pictures(count);
  const PictureSet& pictures = *set;
  // If the pictures were equal, an encoding handed out for the wrong index would pass unnoticed.
  ASSERT_NE(pictures.image(0), pictures.image(1)) << "the test pictures must differ";
  const auto delays = bitmap::frame_delays(count, 12);
  // One thread does all six pictures, three share them, and 64 is far more than there are
  // pictures.
  for (int threads : {1, 3, 64}) {
    PictureEncoder encoder(pictures, request_for(count), threads);
    for (int k = 0; k < count; ++k) {
      const bitmap::Image image{pictures.width(), pictures.height(), pictures.image(k).data()};
      const EncodedPicture encoded = encoder.take(k);
      EXPECT_FALSE(encoded.error) << threads << " threads, picture " << k;
      // The expected bytes are encoded on this thread with another label, so the label must not
      // affect them; std::get throws if encoding gave an error instead.
      EXPECT_EQ(encoded.png, std::get<std::string>(bitmap::encode_png(image, "x")))
          << threads << " threads, picture " << k;
      EXPECT_EQ(encoded.gif_frame,
                std::get<std::string>(bitmap::encode_gif_frame(image, delays[k], "x")))
          << threads << " threads, picture " << k;
    }
  }
}

TEST(PictureEncoder, OnlyWhatIsAskedForIsEncoded) {
  const auto set = small_pictures(3);
  const PictureSet& pictures = *set;
  EncodingRequest request = request_for(3);
  // The GIF delays and label stay filled in, so the flag alone has to suppress the frames.
  request.gif = false;
  PictureEncoder encoder(pictures, request, 2);
  for (int k = 0; k < 3; ++k) {
    const EncodedPicture encoded = encoder.take(k);
    EXPECT_FALSE(encoded.png.empty()) << "picture " << k;
    EXPECT_TRUE(encoded.gif_frame.empty()) << "picture " << k;
  }
}

TEST(PictureEncoder, DroppedBeforeItsPicturesAreTakenItStops) {
  const auto set = small_pictures(24);
  const PictureSet& pictures = *set;
  for (int taken : {0, 1, 5}) {
    // Declared inside the loop, so each encoder is gone before the pictures it refers to.
    PictureEncoder encoder(pictures, request_for(24), 4);
    for (int k = 0; k < taken; ++k) EXPECT_FALSE(encoder.take(k).error) << "picture " << k;
  }  // each encoder is destroyed here with pictures left; the test ends only if it stops
}

TEST(EncodingThreads, OnePerUsableProcessorAtMostOnePerPicture) {
  EXPECT_EQ(encoding_threads(1), 1);
  // Even no pictures at all gives one thread, not zero.
  EXPECT_EQ(encoding_threads(0), 1);
  // The exact number depends on the machine, so only its limits are checked.
  EXPECT_GE(encoding_threads(24), 1);
  EXPECT_LE(encoding_threads(24), 24);
}

}  // namespace
}  // namespace render

// Writing pictures of colour indexes as one animated GIF that loops forever, with the
// file colour table of the bitmaps: every frame holds the picture's indexes unchanged.
// Frames are encoded one at a time, on any thread, and streamed into the output in order,
// so neither the encoder nor the animation keeps a picture.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bitmap/bitmap_export.h"
#include "bitmap/block_writer.h"
#include "platform/error.h"
#include "platform/files.h"

namespace bitmap {

// Frames per second a GIF can show: its delays are whole hundredths of a second, and
// viewers slow down delays below 2 hundredths.
constexpr int min_fps = 1;
constexpr int max_fps = 50;

// Delays in hundredths of a second for `count` frames at `fps` frames per second
// (min_fps..max_fps). Frame k ends at round(100 * (k + 1) / fps), so the delays differ by
// at most one and the whole loop lasts count / fps seconds to the hundredth: at 12 fps
// they run 8, 9, 8, 8, 9, 8, ... and 24 frames take exactly 2 s.
std::vector<int> frame_delays(int count, int fps);

// The bytes of one frame as it stands in an animation of the image's size: its graphics
// control block (shown for `delay` hundredths of a second, then left in place for the next
// frame, which covers it completely; no transparency), its image descriptor for the whole
// screen with the global colour table, and its LZW data. Each frame's data is complete in
// itself, so frames may be encoded on several threads at once and added in order.
// Errors name `where`.
std::variant<std::string, platform::Error> encode_gif_frame(const Image& image, int delay,
                                                            const std::string& where);

class GifAnimation {
 public:
  // Starts an animation of `width` x `height` frames (1..65535 each) in `out`: the GIF89a
  // header with `colours` (by default the file colour table) as its global colour table, and the loop
  // extension (NETSCAPE2.0, loop count 0: forever). Errors that do not come from `out`
  // name `where`. Bytes reach `out` in large blocks.
  static std::variant<std::unique_ptr<GifAnimation>, platform::Error> start(
      platform::OutputFile& out, int width, int height, const std::string& where,
      const ColourTable& colours = file_colour_table);

  // Appends one frame: a picture of the animation's size, indexes 0..15.
  platform::Status add_frame(const Image& image, int delay);
  // Appends a frame made by encode_gif_frame for a picture of the animation's size.
  platform::Status add_encoded_frame(std::string_view frame);

  // Writes the trailer and hands every byte to `out`; the caller then commits it. An
  // animation dropped before this never writes its trailer, and `out` must not be
  // committed.
  platform::Status finish();

 private:
  GifAnimation(platform::OutputFile& out, int width, int height, std::string where,
               std::string trailer);
  BlockWriter writer_;
  int width_, height_;
  std::string where_;
  std::string trailer_;
};

}  // namespace bitmap

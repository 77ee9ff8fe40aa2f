// Writing pictures of colour indexes as one animated GIF that loops forever, with the
// file colour table of the bitmaps: every frame holds the picture's indexes unchanged.
// Frames are streamed into the output as they are given, so no frame is kept here.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bitmap/bitmap_export.h"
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

class GifAnimation {
 public:
  // Starts an animation of `width` x `height` frames (1..65535 each) in `out`: the GIF89a
  // header with the 16-entry file colour table as its global colour table, and the loop
  // extension (NETSCAPE2.0, loop count 0: forever). Errors that do not come from `out`
  // name `where`.
  static std::variant<std::unique_ptr<GifAnimation>, platform::Error> start(
      platform::OutputFile& out, int width, int height, std::string where);

  // An animation not finished is abandoned: nothing more is written, and `out` must not
  // be committed.
  ~GifAnimation();
  GifAnimation(const GifAnimation&) = delete;
  GifAnimation& operator=(const GifAnimation&) = delete;

  // Appends one frame, the whole picture (of the animation's size, indexes 0..15), shown
  // for `delay` hundredths of a second. Each frame is left in place for the next, which
  // covers it completely.
  platform::Status add_frame(const Image& image, int delay);

  // Writes the trailer and hands every byte to `out`; the caller then commits it.
  platform::Status finish();

 private:
  struct State;
  explicit GifAnimation(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace bitmap

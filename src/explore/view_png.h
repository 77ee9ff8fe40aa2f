// A view saved as a file: the picture as a 4-bit PNG with the bitmaps' colour table (the
// bytes of bitmap::encode_png), plus text chunks that say how it was seen, so that the
// same view can be asked for again. And the GIF of a turntable.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bitmap/gif_export.h"
#include "explore/projection.h"
#include "platform/error.h"
#include "platform/files.h"

namespace explore {

// What the text chunks hold: keywords "yaw", "pitch", "zoom" (shortest decimal that reads
// back as the same double) and "code" (the 31-character case code).
struct ViewRecord {
  ViewAngles angles;
  std::string code;
  friend bool operator==(const ViewRecord&, const ViewRecord&) = default;
};

// The PNG's bytes: encode_png's, with one tEXt chunk per field after the pixels, in the
// order yaw, pitch, zoom, code. Errors name `where`.
std::variant<std::string, platform::Error> encode_view_png(const Picture& picture,
                                                           const ViewRecord& record,
                                                           const std::string& where);

// The record of a PNG written by encode_view_png (its texts by base::read_png_text);
// nullopt when the bytes are no PNG, a field is missing or does not read as a number.
std::optional<ViewRecord> read_view_record(std::string_view png);

// A GIF that loops, at 12 frames per second like a run's animation, written frame by frame:
// start(), one add() per frame (all of the first one's size), then finish(); the caller
// commits `out` after finish().
class TurntableGif {
 public:
  TurntableGif(platform::OutputFile& out, int frame_count, std::string where)
      : out_(out), delays_(frame_delays(frame_count)), where_(std::move(where)) {}
  platform::Status add(const Picture& frame);
  platform::Status finish();

 private:
  static std::vector<int> frame_delays(int frame_count);
  platform::OutputFile& out_;
  std::vector<int> delays_;
  std::string where_;
  std::unique_ptr<bitmap::GifAnimation> gif_;
  std::size_t added_ = 0;
};

// Writes the frames (all of one size) as a TurntableGif; the caller commits `out`.
platform::Status save_turntable_gif(const std::vector<Picture>& frames, platform::OutputFile& out,
                                    const std::string& where);

}  // namespace explore

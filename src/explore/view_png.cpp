/*
 * Turns a view into PNG bytes and back into its angles and code, and writes turntable frames as a
 * looping GIF. The angles travel as decimal text beside the pixels, so reading needs only the text
 * chunks and never decodes the picture. The GIF side is incremental: the first add opens the
 * animation, later ones append, and finish closes it. Errors are returned, and saving stops at the
 * first one.
 */
#include "explore/view_png.h"

#include <charconv>

#include "base/number_text.h"
#include "base/png.h"
#include "bitmap/gif_export.h"
#include "bitmap/png_export.h"

namespace explore {

namespace {

std::optional<double> number_of(const std::string& text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end is checked too: "15x" yields
  // 15 with "x" left over and is refused, as is empty text.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::variant<std::string, platform::Error> encode_view_png(const Picture& picture,
                                                           const ViewRecord& record,
                                                           const std::string& where) {
  const std::vector<base::PngText> texts = {{"yaw", base::round_trip_text(record.angles.yaw)},
                                            {"pitch", base::round_trip_text(record.angles.pitch)},
                                            {"zoom", base::round_trip_text(record.angles.zoom)},
                                            {"code", record.code}};
  return bitmap::encode_png(bitmap::Image{picture.width, picture.height, picture.pixels.data()}, where, texts);
}

std::optional<ViewRecord> read_view_record(std::string_view png) {
  const auto texts = base::read_png_text(png);
  if (!texts) return std::nullopt;
  const auto field = [&](std::string_view key) -> const std::string* {
    // The first chunk with the keyword wins if it is repeated. The pointer returned points into
    // texts, so it is valid only inside this function.
    for (const auto& [k, text] : *texts)
      if (k == key) return &text;
    return nullptr;
  };
  const std::string *yaw = field("yaw"), *pitch = field("pitch"), *zoom = field("zoom"),
                    *code = field("code");
  if (!yaw || !pitch || !zoom || !code) return std::nullopt;
  const auto y = number_of(*yaw), p = number_of(*pitch), z = number_of(*zoom);
  if (!y || !p || !z) return std::nullopt;
  return ViewRecord{ViewAngles{*y, *p, *z}, *code};
}

std::vector<int> TurntableGif::frame_delays(int frame_count) {
  return bitmap::frame_delays(frame_count, 12);
}

platform::Status TurntableGif::add(const Picture& frame) {
  // The animation needs a size, known only once a frame arrives. If starting fails, gif_ stays
  // null and the next add tries again.
  if (!gif_) {
    auto started = bitmap::GifAnimation::start(out_, frame.width, frame.height, where_);
    if (auto* err = std::get_if<platform::Error>(&started)) return std::move(*err);
    gif_ = std::move(std::get<std::unique_ptr<bitmap::GifAnimation>>(started));
  }
  // Frames beyond the planned count repeat the last delay: with 24 delays, the 25th frame (added_
  // is 24) takes delays_[23].
  const int delay = added_ < delays_.size() ? delays_[added_] : delays_.back();
  ++added_;
  return gif_->add_frame(bitmap::Image{frame.width, frame.height, frame.pixels.data()}, delay);
}

platform::Status TurntableGif::finish() {
  if (!gif_) return platform::Error{platform::illegal_function_call, where_, "no frames"};
  return gif_->finish();
}

platform::Status save_turntable_gif(const std::vector<Picture>& frames, platform::OutputFile& out,
                                    const std::string& where) {
  if (frames.empty()) return platform::Error{platform::illegal_function_call, where, "no frames"};
  TurntableGif gif(out, static_cast<int>(frames.size()), where);
  for (const Picture& f : frames) {
    if (auto err = gif.add(f)) return err;
  }
  return gif.finish();
}

}  // namespace explore

/*
 * Stores a picture together with the angles and code it was seen with, reads that record back, and
 * writes turntable frames to a GIF. Encoding splices text chunks into a finished PNG. Reading
 * first walks and checks the chunks up to IEND, then looks up the four keywords and parses the
 * numbers, giving up at the first thing that does not fit. The GIF side opens its animation on the
 * first frame, so finish needs at least one add before it.
 */
#include "explore/view_png.h"

#include <zlib.h>

#include <charconv>
#include <cstring>

#include "bitmap/gif_export.h"
#include "bitmap/png_export.h"

namespace explore {

namespace {

constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);

// Most significant byte first, the order PNG uses for lengths and CRCs: 258 becomes 0, 0, 1, 2.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
  // bits. The caller makes sure that four bytes are there.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t chunk_crc(std::string_view type_and_data) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(type_and_data.data()), static_cast<uInt>(type_and_data.size())));
}

// A tEXt chunk: length, type, keyword, a zero byte, the text, the CRC of type and data.
std::string text_chunk(std::string_view keyword, std::string_view text) {
  std::string body = "tEXt";
  body.append(keyword);
  body.push_back('\0');
  body.append(text);
  std::string chunk;
  // The length field counts the data without the 4 type bytes: "yaw" with the text "15" makes a
  // body of 10 and a length of 6. The CRC below does cover the type.
  put_u32(chunk, static_cast<std::uint32_t>(body.size() - 4));
  chunk += body;
  put_u32(chunk, chunk_crc(body));
  return chunk;
}

std::string number_text(double value) {
  char buffer[64];
  // Without a precision or format, to_chars gives the shortest text that reads back as the same
  // double, whatever the locale; 64 characters are ample for it.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::optional<double> number_of(const std::string& text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be used up, so "15x" and an empty text are both refused.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::variant<std::string, platform::Error> encode_view_png(const Picture& picture,
                                                           const ViewRecord& record,
                                                           const std::string& where) {
  auto encoded = bitmap::encode_png(bitmap::Image{picture.width, picture.height, picture.pixels.data()}, where);
  if (auto* err = std::get_if<platform::Error>(&encoded)) return std::move(*err);
  std::string png = std::move(std::get<std::string>(encoded));
  // IEND is the last chunk: 4 bytes of length, its type and its CRC.
  const std::size_t iend = png.size() - 12;
  const std::string chunks = text_chunk("yaw", number_text(record.angles.yaw)) +
                             text_chunk("pitch", number_text(record.angles.pitch)) +
                             text_chunk("zoom", number_text(record.angles.zoom)) +
                             text_chunk("code", record.code);
  // The text chunks carry their own CRCs, so the chunks around them stay valid as they are.
  png.insert(iend, chunks);
  return png;
}

std::optional<std::vector<std::pair<std::string, std::string>>> read_png_text(std::string_view png) {
  if (png.substr(0, png_signature.size()) != png_signature) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> texts;
  std::size_t at = png_signature.size();
  while (at < png.size()) {
    // An empty chunk still takes 12 bytes: length, type and CRC. This check also keeps the
    // subtraction in the next test from wrapping below zero.
    if (png.size() - at < 12) return std::nullopt;
    const std::uint32_t length = get_u32(png, at);
    // Compares with what is left rather than adding to the length, so a huge length cannot run
    // past the end in the reads below.
    if (length > png.size() - at - 12) return std::nullopt;
    const std::string_view body = png.substr(at + 4, 4 + length);
    if (chunk_crc(body) != get_u32(png, at + 8 + length)) return std::nullopt;
    const std::string_view type = body.substr(0, 4);
    if (type == "tEXt") {
      const std::string_view data = body.substr(4);
      const std::size_t zero = data.find('\0');
      if (zero == std::string_view::npos) return std::nullopt;
      texts.emplace_back(std::string(data.substr(0, zero)), std::string(data.substr(zero + 1)));
    }
    at += 12 + length;
    // Only reaching IEND counts as success; bytes after it are not looked at.
    if (type == "IEND") return texts;
  }
  return std::nullopt;  // no IEND
}

std::optional<ViewRecord> read_view_record(std::string_view png) {
  const auto texts = read_png_text(png);
  if (!texts) return std::nullopt;
  // Gives a pointer into texts, valid while that lives. When a keyword occurs twice, the first one
  // counts.
  const auto field = [&](std::string_view key) -> const std::string* {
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
  if (!gif_) {
    auto started = bitmap::GifAnimation::start(out_, frame.width, frame.height, where_);
    if (auto* err = std::get_if<platform::Error>(&started)) return std::move(*err);
    gif_ = std::move(std::get<std::unique_ptr<bitmap::GifAnimation>>(started));
  }
  // Frames beyond the announced count repeat the last delay.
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
    // A status that holds an error ends the export at once, without finish.
    if (auto err = gif.add(f)) return err;
  }
  return gif.finish();
}

}  // namespace explore

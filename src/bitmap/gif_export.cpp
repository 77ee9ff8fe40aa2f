#include "bitmap/gif_export.h"

#include <gif_lib.h>

#include <cassert>

#include "bitmap/block_writer.h"

namespace bitmap {

std::vector<int> frame_delays(int count, int fps) {
  assert(fps >= min_fps && fps <= max_fps);
  // round(100 * k / fps), halves rounded up, in integers.
  auto end_of = [fps](int k) { return (200 * k + fps) / (2 * fps); };
  std::vector<int> delays;
  for (int k = 0; k < count; ++k) delays.push_back(end_of(k + 1) - end_of(k));
  return delays;
}

struct GifAnimation::State {
  State(platform::OutputFile& out, std::string where_text, int w, int h)
      : writer(out), where(std::move(where_text)), width(w), height(h),
        row(static_cast<std::size_t>(w)) {}
  // An animation left unfinished is only freed: its trailer is not written.
  ~State() {
    if (gif) {
      writer.discard();
      int ignored = 0;
      EGifCloseFile(gif, &ignored);
    }
  }

  // The error of a giflib call that failed: the file's own error when a write failed.
  platform::Error failure(int code) const {
    if (writer.error()) return *writer.error();
    return platform::Error{platform::device_io_error, where, GifErrorString(code)};
  }
  platform::Status check(int result) const {
    if (result == GIF_OK) return std::nullopt;
    return failure(gif->Error);
  }

  BlockWriter writer;
  std::string where;
  int width, height;
  std::vector<GifPixelType> row;  // giflib masks the line it is given, so it gets a copy
  GifFileType* gif = nullptr;
};

namespace {

int write_to_block_writer(GifFileType* gif, const GifByteType* data, int size) {
  auto* writer = static_cast<BlockWriter*>(gif->UserData);
  return writer->write(data, static_cast<std::size_t>(size)) ? size : 0;
}

}  // namespace

GifAnimation::GifAnimation(std::unique_ptr<State> state) : state_(std::move(state)) {}

GifAnimation::~GifAnimation() = default;

std::variant<std::unique_ptr<GifAnimation>, platform::Error> GifAnimation::start(
    platform::OutputFile& out, int width, int height, std::string where) {
  assert(width >= 1 && width <= 65535 && height >= 1 && height <= 65535);
  auto state = std::make_unique<State>(out, std::move(where), width, height);
  int code = 0;
  state->gif = EGifOpen(&state->writer, write_to_block_writer, &code);
  if (!state->gif) return state->failure(code);

  GifColorType colours[16];
  for (int i = 0; i < 16; ++i) {
    colours[i] = GifColorType{file_colour_table[i].red, file_colour_table[i].green,
                              file_colour_table[i].blue};
  }
  ColorMapObject* map = GifMakeMapObject(16, colours);
  if (!map) return state->failure(E_GIF_ERR_NOT_ENOUGH_MEM);
  EGifSetGifVersion(state->gif, true);
  // 8 bits per primary in the colour table; background index 0.
  const int screen = EGifPutScreenDesc(state->gif, width, height, 8, 0, map);
  GifFreeMapObject(map);
  if (auto err = state->check(screen)) return *err;

  static const char application[] = "NETSCAPE2.0";
  static const GifByteType loop_forever[] = {1, 0, 0};  // sub-block 1: loop count 0
  for (int result : {EGifPutExtensionLeader(state->gif, APPLICATION_EXT_FUNC_CODE),
                     EGifPutExtensionBlock(state->gif, 11, application),
                     EGifPutExtensionBlock(state->gif, 3, loop_forever),
                     EGifPutExtensionTrailer(state->gif)}) {
    if (auto err = state->check(result)) return *err;
  }
  return std::unique_ptr<GifAnimation>(new GifAnimation(std::move(state)));
}

platform::Status GifAnimation::add_frame(const Image& image, int delay) {
  State& s = *state_;
  assert(s.gif && image.width == s.width && image.height == s.height);
  GraphicsControlBlock control{DISPOSE_DO_NOT, false, delay, NO_TRANSPARENT_COLOR};
  GifByteType extension[4];
  const auto length = static_cast<int>(EGifGCBToExtension(&control, extension));
  if (auto err = s.check(EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, length, extension))) {
    return err;
  }
  if (auto err = s.check(EGifPutImageDesc(s.gif, 0, 0, s.width, s.height, false, nullptr))) {
    return err;
  }
  for (int y = 0; y < s.height; ++y) {
    const std::uint8_t* line = image.pixels + static_cast<std::size_t>(y) * s.width;
    s.row.assign(line, line + s.width);
    if (auto err = s.check(EGifPutLine(s.gif, s.row.data(), s.width))) return err;
  }
  return std::nullopt;
}

platform::Status GifAnimation::finish() {
  State& s = *state_;
  assert(s.gif);
  int code = 0;
  const int result = EGifCloseFile(s.gif, &code);  // frees the handle whatever happens
  s.gif = nullptr;
  if (result != GIF_OK) return s.failure(code);
  if (!s.writer.flush()) return s.writer.error();
  return std::nullopt;
}

}  // namespace bitmap

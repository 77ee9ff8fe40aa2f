/*
 * Encodes pictures as GIF frames and streams them into one looping animation. giflib writes only
 * into the string of a MemoryGif, and the pieces needed are cut from it: start takes the header
 * and loop extension of a GIF without frames and holds its trailer back, while encode_gif_frame
 * makes a one-frame GIF and keeps just the middle. A BlockWriter then carries the pieces to the
 * file. The order is start, the frames as they are to be shown, finish, and then the caller's
 * commit.
 */
#include "bitmap/gif_export.h"

#include <gif_lib.h>

#include <cassert>

namespace bitmap {

// Each delay is the difference of two rounded end times, so rounding errors do not add up. At 12
// fps the ends are 8, 17 and 25, giving delays of 8, 9 and 8.
std::vector<int> frame_delays(int count, int fps) {
  assert(fps >= min_fps && fps <= max_fps);
  // round(100 * k / fps), halves rounded up, in integers.
  auto end_of = [fps](int k) { return (200 * k + fps) / (2 * fps); };
  std::vector<int> delays;
  for (int k = 0; k < count; ++k) delays.push_back(end_of(k + 1) - end_of(k));
  return delays;
}

namespace {

// "GIF89a", the logical screen descriptor and a global colour table of 16 entries.
constexpr std::size_t header_size = 6 + 7 + 3 * 16;
constexpr char trailer_byte = ';';

// giflib takes a returned count other than `size` as a failed write. UserData is the string
// pointer that open() passed to EGifOpen.
int append_to_string(GifFileType* gif, const GifByteType* data, int size) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
  return size;
}

// A whole GIF made in memory with giflib: the header with the file colour table, whatever
// the caller puts after it, and the trailer on close(). Pieces of it are then written out.
class MemoryGif {
 public:
  explicit MemoryGif(std::string where) : where_(std::move(where)) {}
  // Frees the handle when an error return skipped close(), which clears gif_ itself. Closing may
  // still append to bytes_, which outlives this body.
  ~MemoryGif() {
    if (gif_) {
      int ignored = 0;
      EGifCloseFile(gif_, &ignored);
    }
  }
  // giflib holds the address of bytes_ and the handle has one owner, so the object may be neither
  // copied nor moved.
  MemoryGif(const MemoryGif&) = delete;
  MemoryGif& operator=(const MemoryGif&) = delete;

  platform::Status open(int width, int height, const ColourTable& table = file_colour_table) {
    assert(width >= 1 && width <= 65535 && height >= 1 && height <= 65535);
    int code = 0;
    gif_ = EGifOpen(&bytes_, append_to_string, &code);
    if (!gif_) return failure(code);
    GifColorType colours[16];
    for (int i = 0; i < 16; ++i) {
      colours[i] = GifColorType{table[i].red, table[i].green, table[i].blue};
    }
    ColorMapObject* map = GifMakeMapObject(16, colours);
    if (!map) return failure(E_GIF_ERR_NOT_ENOUGH_MEM);
    // The version has to be set before EGifPutScreenDesc, which writes the signature.
    EGifSetGifVersion(gif_, true);
    // 8 bits per primary in the colour table; background index 0.
    const int result = EGifPutScreenDesc(gif_, width, height, 8, 0, map);
    // giflib keeps its own copy of the map, so this one is freed whether or not the call
    // succeeded.
    GifFreeMapObject(map);
    return check(result);
  }

  platform::Status put_loop_extension() {
    static const char application[] = "NETSCAPE2.0";
    static const GifByteType loop_forever[] = {1, 0, 0};  // sub-block 1: loop count 0
    // The braced list is evaluated from left to right, which puts the four parts in file order;
    // all four calls have run before the first result is checked.
    for (int result : {EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE),
                       EGifPutExtensionBlock(gif_, 11, application),
                       EGifPutExtensionBlock(gif_, 3, loop_forever),
                       EGifPutExtensionTrailer(gif_)}) {
      if (auto err = check(result)) return err;
    }
    return std::nullopt;
  }

  platform::Status put_frame(const Image& image, int delay) {
    GraphicsControlBlock control{DISPOSE_DO_NOT, false, delay, NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    const auto length = static_cast<int>(EGifGCBToExtension(&control, extension));
    if (auto err = check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, length, extension))) {
      return err;
    }
    if (auto err = check(EGifPutImageDesc(gif_, 0, 0, image.width, image.height, false, nullptr))) {
      return err;
    }
    // giflib masks the line it is given, so it gets a copy.
    std::vector<GifPixelType> row(static_cast<std::size_t>(image.width));
    for (int y = 0; y < image.height; ++y) {
      const std::uint8_t* line = image.pixels + static_cast<std::size_t>(y) * image.width;
      row.assign(line, line + image.width);
      if (auto err = check(EGifPutLine(gif_, row.data(), image.width))) return err;
    }
    return std::nullopt;
  }

  // Writes the trailer; the bytes are then complete.
  platform::Status close() {
    int code = 0;
    const int result = EGifCloseFile(gif_, &code);  // frees the handle whatever happens
    gif_ = nullptr;
    if (result != GIF_OK) return failure(code);
    // The callers cut the string at fixed places, so the layout is checked here: more than the 6 +
    // 7 + 48 = 61 header bytes, and the trailer as the last byte.
    if (bytes_.size() <= header_size || bytes_.back() != trailer_byte) {
      return platform::Error{platform::device_io_error, where_, "unexpected GIF layout"};
    }
    return std::nullopt;
  }

  const std::string& bytes() const { return bytes_; }

 private:
  platform::Error failure(int code) const {
    return platform::Error{platform::device_io_error, where_, GifErrorString(code)};
  }
  // Reads the error from the handle, so it works only between open and close; where there is no
  // handle, the code goes to failure() directly.
  platform::Status check(int result) const {
    return result == GIF_OK ? std::nullopt : platform::Status(failure(gif_->Error));
  }

  std::string where_;
  std::string bytes_;
  GifFileType* gif_ = nullptr;
};

}  // namespace

std::variant<std::string, platform::Error> encode_gif_frame(const Image& image, int delay,
                                                            const std::string& where) {
  MemoryGif gif(where);
  if (auto err = gif.open(image.width, image.height)) return *err;
  if (auto err = gif.put_frame(image, delay)) return *err;
  if (auto err = gif.close()) return *err;
  // Everything between the header and the trailer is the frame.
  const std::string& bytes = gif.bytes();
  // With 500 bytes of frame data the GIF has 61 + 500 + 1 = 562 bytes, and the 500 from offset 61
  // are returned.
  return bytes.substr(header_size, bytes.size() - header_size - 1);
}

GifAnimation::GifAnimation(platform::OutputFile& out, int width, int height, std::string where,
                           std::string trailer)
    : writer_(out), width_(width), height_(height), where_(std::move(where)),
      trailer_(std::move(trailer)) {}

std::variant<std::unique_ptr<GifAnimation>, platform::Error> GifAnimation::start(
    platform::OutputFile& out, int width, int height, const std::string& where,
    const ColourTable& colours) {
  MemoryGif gif(where);
  if (auto err = gif.open(width, height, colours)) return *err;
  if (auto err = gif.put_loop_extension()) return *err;
  if (auto err = gif.close()) return *err;
  // The header and the loop extension go out now; the trailer waits for finish().
  const std::string& bytes = gif.bytes();
  // The constructor is private, so std::make_unique could not call it. The last byte, the trailer,
  // is kept for finish().
  std::unique_ptr<GifAnimation> animation(
      new GifAnimation(out, width, height, where, bytes.substr(bytes.size() - 1)));
  // The writer returns false only with its error set, so the dereference holds a value.
  if (!animation->writer_.write(bytes.data(), bytes.size() - 1)) return *animation->writer_.error();
  return animation;
}

platform::Status GifAnimation::add_frame(const Image& image, int delay) {
  assert(image.width == width_ && image.height == height_);
  auto frame = encode_gif_frame(image, delay, where_);
  if (auto* err = std::get_if<platform::Error>(&frame)) return *err;
  return add_encoded_frame(std::get<std::string>(frame));
}

// Frames are shown in the order of these calls. The writer has no lock, so calls must not overlap,
// even when the frames were encoded on several threads. Success may only mean that the bytes are
// held in memory.
platform::Status GifAnimation::add_encoded_frame(std::string_view frame) {
  if (!writer_.write(frame.data(), frame.size())) return writer_.error();
  return std::nullopt;
}

// Without the flush, the trailer and whatever else falls short of a full block would stay in the
// writer, and the caller would commit a truncated file. An earlier write error is returned here
// again.
platform::Status GifAnimation::finish() {
  if (!writer_.write(trailer_.data(), trailer_.size()) || !writer_.flush()) return writer_.error();
  return std::nullopt;
}

}  // namespace bitmap

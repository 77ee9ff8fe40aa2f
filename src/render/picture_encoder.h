// The PNG files and GIF frames of a run's finished pictures, encoded on worker threads
// ahead of the picture loop, which takes them in order and writes them. Encoding is the
// costly part of those formats (a bitmap is only repacked), and the pictures are
// independent, so they are encoded side by side. Knows nothing of files or the screen.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "parallel/task_group.h"
#include "bitmap/bitmap_export.h"
#include "platform/error.h"
#include "render/pictures.h"

namespace render {

// What is encoded for each picture, and the names errors carry.
struct EncodingRequest {
  bool png = false;
  bool gif = false;
  std::vector<int> gif_delays;         // one per picture when gif
  std::vector<std::string> png_where;  // one per picture when png, e.g. "save_png CaseS00.png"
  std::string gif_where;
  // The PNGs' colours; nullptr: the file colour table. Must outlive the encoder.
  const bitmap::ColourTable* png_colours = nullptr;
};

struct EncodedPicture {
  std::string png;        // the whole file; empty when not asked for
  std::string gif_frame;  // the frame's bytes in the animation; empty when not asked for
  platform::Status error; // the first failure; the other fields are then incomplete
};

class PictureEncoder {
 public:
  // Starts encoding every picture of `pictures`, lowest index first, on up to `threads`
  // workers of the pool (at least 1, at most one per picture); take() encodes a picture not
  // yet begun itself. The pictures are looked up here, on the caller's thread; they must
  // stay as they are while the encoder lives.
  PictureEncoder(const PictureSet& pictures, EncodingRequest request, int threads);
  // Lets the workers finish the pictures they are on, and waits for them.
  ~PictureEncoder();
  PictureEncoder(const PictureEncoder&) = delete;
  PictureEncoder& operator=(const PictureEncoder&) = delete;

  // Waits until picture k is encoded and hands its encodings over; once per picture.
  EncodedPicture take(int k);

 private:
  void work(int k);
  // Picture k's encodings; memory that cannot be had is the picture's error (7).
  EncodedPicture encode(int k) const;
  EncodedPicture encode_or_throw(int k) const;

  const int width_, height_;
  std::vector<const std::uint8_t*> images_;
  const EncodingRequest request_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<EncodedPicture>> done_;
  std::unique_ptr<parallel::TaskGroup> workers_;  // destroyed first: it waits for the tasks
};

// Pool workers for the encoder: one per processor the process may use (its affinity mask), at
// most one per picture.
int encoding_threads(int pictures);

}  // namespace render

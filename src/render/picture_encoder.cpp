#include "render/picture_encoder.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <new>

#include "bitmap/gif_export.h"
#include "bitmap/png_export.h"
#include "parallel/task_group.h"

namespace render {

// The inner max keeps the upper limit at 1 for 0 pictures, as clamp needs low <= high; 8
// processors and 3 pictures give 3.
int encoding_threads(int pictures) {
  return std::clamp(parallel::usable_processors(), 1, std::max(pictures, 1));
}

PictureEncoder::PictureEncoder(const PictureSet& pictures, EncodingRequest request, int threads)
    : width_(pictures.width()),
      height_(pictures.height()),
      request_(std::move(request)),
      done_(pictures.count()) {
  for (int k = 0; k < pictures.count(); ++k) images_.push_back(pictures.image(k).data());
  assert(!request_.gif || static_cast<int>(request_.gif_delays.size()) == pictures.count());
  assert(!request_.png || static_cast<int>(request_.png_where.size()) == pictures.count());
  // Comes last because a worker may enter work() at once and read images_.
  workers_ = std::make_unique<parallel::TaskGroup>(pictures.count(), threads,
                                                   [this](int k) { work(k); });
}

PictureEncoder::~PictureEncoder() {
  workers_->cancel();  // the pictures not yet begun are not wanted
}

void PictureEncoder::work(int k) {
  // Encoded before locking, so that workers hold each other up only for the move.
  EncodedPicture encoded = encode(k);
  {
    std::lock_guard lock(mutex_);
    done_[k] = std::move(encoded);
  }
  ready_.notify_all();
}

EncodedPicture PictureEncoder::encode(int k) const {
  try {
    return encode_or_throw(k);
  } catch (const std::bad_alloc&) {
    // The picture fails as a write would, with the name of the file it was for.
    EncodedPicture failed;
    failed.error = platform::error_from_errno(
        ENOMEM, request_.png ? request_.png_where[k] : request_.gif_where);
    return failed;
  }
}

EncodedPicture PictureEncoder::encode_or_throw(int k) const {
  const bitmap::Image image{width_, height_, images_[k], request_.png_colours};
  EncodedPicture encoded;
  if (request_.png) {
    auto png = bitmap::encode_png(image, request_.png_where[k]);
    if (auto* err = std::get_if<platform::Error>(&png)) {
      encoded.error = std::move(*err);
      return encoded;
    }
    encoded.png = std::move(std::get<std::string>(png));
  }
  if (request_.gif) {
    auto frame = bitmap::encode_gif_frame(image, request_.gif_delays[k], request_.gif_where);
    if (auto* err = std::get_if<platform::Error>(&frame)) {
      encoded.error = std::move(*err);
      return encoded;
    }
    encoded.gif_frame = std::move(std::get<std::string>(frame));
  }
  return encoded;
}

EncodedPicture PictureEncoder::take(int k) {
  std::unique_lock lock(mutex_);
  // A picture not yet begun is encoded here rather than waited for: the pool's workers may
  // all be busy (or there are none), and the pictures are taken in order.
  while (!done_[k].has_value()) {
    lock.unlock();
    const bool ran = workers_->run_one();
    lock.lock();
    if (!ran) ready_.wait(lock, [&] { return done_[k].has_value(); });
  }
  EncodedPicture encoded = std::move(*done_[k]);
  done_[k].reset();
  return encoded;
}

}  // namespace render

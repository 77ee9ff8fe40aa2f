/*
 * Encodes the pictures of a finished set as PNG, GIF frame or both on background threads, while
 * the caller collects the results by number. The workers draw picture numbers from one atomic
 * counter, encode without holding the lock, and put each result in its slot of done_ under the
 * mutex; take() waits for the slot it wants. The pixels are read through plain pointers, so the
 * picture set must outlive the encoder.
 */
#include "run/picture_encoder.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <new>
#include <system_error>

#include "bitmap/gif_export.h"
#include "bitmap/png_export.h"

namespace run {

// The count of processors may be reported as 0 when unknown, hence the lower limit of 1. With 8
// processors and 3 pictures the answer is 3; with no pictures it is 1, the inner max keeping the
// upper limit from falling below the lower.
int encoding_threads(int pictures) {
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(hardware, 1, std::max(pictures, 1));
}

PictureEncoder::PictureEncoder(const PictureSet& pictures, EncodingRequest request, int threads)
    : width_(pictures.width()),
      height_(pictures.height()),
      request_(std::move(request)),
      done_(pictures.count()) {
  // Filled before any worker starts, since the workers read images_ without the lock.
  for (int k = 0; k < pictures.count(); ++k) images_.push_back(pictures.image(k).data());
  assert(!request_.gif || static_cast<int>(request_.gif_delays.size()) == pictures.count());
  assert(!request_.png || static_cast<int>(request_.png_where.size()) == pictures.count());
  const int workers = std::clamp(threads, 0, std::max(pictures.count(), 1));
  try {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // No (more) threads to be had: those started work on, and take() encodes on the
    // calling thread whatever no worker has taken.
  } catch (const std::bad_alloc&) {
    // Nor the memory for one: the same.
  }
}

PictureEncoder::~PictureEncoder() {
  // A worker looks at this between pictures: the one in hand is finished, the rest are not begun.
  stopping_ = true;
  for (auto& worker : workers_) worker.join();
}

void PictureEncoder::work() {
  while (!stopping_) {
    const int k = next_.fetch_add(1);
    if (k >= static_cast<int>(images_.size())) return;
    EncodedPicture encoded = encode(k);
    {
      std::lock_guard lock(mutex_);
      done_[k] = std::move(encoded);
    }
    ready_.notify_all();
  }
}

// An exception leaving a worker's thread function would end the program, and take() would have no
// result to wait for; so running out of memory becomes an ordinary error in the result.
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
  const bitmap::Image image{width_, height_, images_[k]};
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
    // A PNG made above stays in the result beside this error, so the error must be looked at
    // first.
    if (auto* err = std::get_if<platform::Error>(&frame)) {
      encoded.error = std::move(*err);
      return encoded;
    }
    encoded.gif_frame = std::move(std::get<std::string>(frame));
  }
  return encoded;
}

// With workers running, a picture can be taken once: its slot is emptied here, and a second call
// for the same number would wait for a result that no worker makes again.
EncodedPicture PictureEncoder::take(int k) {
  if (workers_.empty()) return encode(k);
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return done_[k].has_value(); });
  EncodedPicture encoded = std::move(*done_[k]);
  done_[k].reset();
  return encoded;
}

}  // namespace run

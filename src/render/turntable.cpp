#include "render/turntable.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>

#include "parallel/task_group.h"
#include "render/pictures.h"

namespace render {

namespace {

// How often picture 0 is handed on while it is being drawn: about a display refresh, so
// a window shows it growing, at the cost of one image copy per refresh.
constexpr auto preview_interval = std::chrono::milliseconds(16);

// Feeds the drawing points of the one trajectory into every picture. The pictures are
// drawn by worker threads; this thread integrates and asks the sink whether to go on,
// also while it waits for the workers, so a stop takes effect within a few milliseconds.
class Drawing final : public TrajectoryListener {
 public:
  // The pictures, perhaps still being made on another thread: waited for when the view
  // is ready.
  Drawing(std::future<std::unique_ptr<PictureSet>> making, TurntableSink& sink)
      : making_(std::move(making)), sink_(sink) {}
  bool keep_going() override {
    if (!stopped_ && !sink_.keep_going()) stopped_ = true;
    return !stopped_;
  }
  void view_ready(const View& view) override {
    pictures().set_view(view);
    sink_.drawing_started();
    last_preview_ = std::chrono::steady_clock::now();
  }
  std::span<DrawPoint> draw_buffer() override { return pictures_->buffer(poll()); }
  void left_bounds(std::int32_t step) override { sink_.left_bounds(step); }
  void draw(std::span<const DrawPoint> points) override {
    // Traced before the points go to the workers, who may reuse their storage.
    if (!sink_.trace(points)) stopped_ = true;
    pictures_->draw(points, poll());
    const auto now = std::chrono::steady_clock::now();
    if (now - last_preview_ >= preview_interval) {
      if (pictures_->preview(preview_)) sink_.show_progress(preview_);
      last_preview_ = now;
    }
  }
  // Waits for the last points to be drawn; false when stopped.
  bool finish() { return pictures().finish(poll()); }

  // The pictures, once made (rethrowing what stopped their making).
  PictureSet& pictures() {
    if (!pictures_) {
      owned_ = making_.get();
      pictures_ = owned_.get();
    }
    return *pictures_;
  }

 private:
  PictureSet::KeepGoing poll() {
    return [this] { return keep_going(); };
  }

  std::future<std::unique_ptr<PictureSet>> making_;
  std::unique_ptr<PictureSet> owned_;
  PictureSet* pictures_ = nullptr;
  TurntableSink& sink_;
  std::chrono::steady_clock::time_point last_preview_{};
  std::vector<std::uint8_t> preview_;  // picture 0 as far as the workers have drawn it
  bool stopped_ = false;
};

}  // namespace

bool Turntable::run(TurntableSink& sink) {
  // Every picture repeats the same computation from the same start and differs only in
  // its angle, so one integration draws all of them.
  //
  // The pictures (and, the first time, the process's workers) are made on a thread of
  // their own while this one integrates the survey, which needs neither: the view is
  // known only at its end. Inside a task of the pool (pictures drawn side by side) they
  // are made here, to be drawn on this thread, and so they are where no thread can be
  // started.
  const int count = settings_.pictures, scale = settings_.scale;
  const auto make = [count, scale] { return std::make_unique<PictureSet>(count, scale); };
  std::future<std::unique_ptr<PictureSet>> making;
  if (!parallel::in_pool_task()) {
    try {
      making = std::async(std::launch::async, make);
    } catch (const std::system_error&) {
    }
  }
  if (!making.valid()) {
    std::promise<std::unique_ptr<PictureSet>> made;
    made.set_value(make());
    making = made.get_future();
  }
  Drawing drawing(std::move(making), sink);
  if (!integrate(settings_.coefficients, settings_.start, drawing, PictureSet::chunk_points,
                 settings_.steps) ||
      !drawing.finish()) {
    return false;
  }
  PictureSet& pictures = drawing.pictures();
  // PNGs and GIF frames are encoded side by side, ahead of the sink that takes them.
  std::optional<PictureEncoder> encoder;
  if (settings_.encoding.png || settings_.encoding.gif) {
    encoder.emplace(pictures, settings_.encoding, encoding_threads(settings_.pictures));
  }
  for (int k = 0; k < settings_.pictures; ++k) {
    const EncodedPicture encoded = encoder ? encoder->take(k) : EncodedPicture{};
    if (!sink.take_picture(k, pictures.image(k), encoded)) return false;
  }
  return true;
}

}  // namespace render

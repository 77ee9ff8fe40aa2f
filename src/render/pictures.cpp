#include "render/pictures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <system_error>

#include <emmintrin.h>

#include "parallel/task_group.h"

namespace render {

namespace {

// Chunks in the queue: enough for the workers to fall a few milliseconds behind without
// holding up the integration, about 4 MB of points.
constexpr std::size_t queue_slots = 16;

// Chunks that wait for a lane before it is woken: half the queue, so that a woken lane
// draws several chunks in a row and the queue still has room while it wakes.
constexpr std::uint64_t wake_batch = 8;

// A lane that has drawn what there was sleeps this long and looks again (parked), rather
// than waiting to be woken by the integration's thread: a thread woken by another is
// often placed on the waker's processor, and there it takes turns with the integration,
// which is the run's critical path. About two chunks are published in that time.
constexpr auto park_period = std::chrono::microseconds(300);
// A parked lane that has found nothing this many times in a row leaves its worker to the
// pool (the integration has stopped or is waiting on something else); the next chunks
// wake it again.
constexpr int park_rounds = 20;

// Four workers, six pictures each, keep up with the integration with room to spare; more
// only add wake-ups and redundant work, and compete with the integration for processors.
constexpr int most_workers = 4;

// How long a wait goes between two questions to keep_going: well inside the 50 ms in
// which ESC must take effect.
constexpr auto poll_period = std::chrono::milliseconds(5);

constexpr std::uintptr_t cache_line = 64;

// Takes the chunk's points out of every cache once their shared values are made (the
// lanes draw from those, and read a point again only where a picture needs the literal
// projection). The integration writes the chunk again 16 chunks later; a line that another
// processor still holds must first be taken back from it, and that slowed the integration
// by a tenth. A line in no cache costs it nothing: the writes run ahead of it.
void evict(std::span<const DrawPoint> points) {
  if (points.empty()) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(points.data()) & ~(cache_line - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(points.data() + points.size());
  for (std::uintptr_t line = begin; line < end; line += cache_line) {
    _mm_clflush(reinterpret_cast<const void*>(line));
  }
}

}  // namespace

int worker_threads_for(int processors) {
  if (processors <= 1) return 0;
  if (processors == 2) return 2;
  return std::min(processors - 1, most_workers);
}

PictureSet::PictureSet(int count, int scale, int threads)
    : width_(picture_width(scale)),
      height_(picture_height(scale)),
      scale_(scale),
      images_(count, std::vector<std::uint8_t>(static_cast<std::size_t>(width_) * height_, 0)) {
  if (threads == automatic_threads) threads = worker_threads_for(parallel::usable_processors());
  // Inside a task of the pool (pictures drawn side by side, as the gallery draws them) the
  // task's own thread draws: the other workers are busy with the other tasks, and one
  // waiting for them would hold its worker idle. Likewise when the pool has no worker.
  if (parallel::in_pool_task() || parallel::pool_threads() == 0) threads = 0;
  threads = std::clamp(threads, 0, count);
  slot_count_ = threads == 0 ? 1 : queue_slots;
  slots_ = std::make_unique<Chunk[]>(slot_count_);
  // One block for every chunk's points: each block of this size is mapped on its own, and
  // unmapping one in a process with many threads costs about 0.1 ms of interrupts to the
  // other processors (16 of them took 1.4 ms at the end of a run). It starts on a cache
  // line, so that a point (a line's size) shares no line with its neighbours.
  chunk_storage_.reset(new DrawPoint[slot_count_ * chunk_points + 1]);
  void* start = chunk_storage_.get();
  std::size_t room = (slot_count_ * chunk_points + 1) * sizeof(DrawPoint);
  DrawPoint* const first = static_cast<DrawPoint*>(std::align(cache_line, sizeof(DrawPoint), start, room));
  for (std::size_t i = 0; i < slot_count_; ++i) {
    slots_[i].points = first + i * chunk_points;
    reserve_shared_points(slots_[i].shared, chunk_points);  // no allocation while drawing
  }
  done_ = std::make_unique<std::atomic<std::uint64_t>[]>(static_cast<std::size_t>(threads));
  parked_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(threads));
  for (int j = 0; j < threads; ++j) {
    done_[j].store(0);
    parked_[j].store(false);
  }
  if (threads > 0) start_workers(threads);
}

PictureSet::~PictureSet() { stop_workers(); }

void PictureSet::start_workers(int threads) {
  worker_count_ = threads;
  last_preview_ = std::chrono::steady_clock::now();
  for (int j = 0; j < threads; ++j) {
    lanes_.push_back(std::make_unique<parallel::Strand>([this, j] { work(j); }));
  }
}

void PictureSet::stop_workers() {
  {
    std::lock_guard<std::mutex> lock(park_mutex_);
    stopping_.store(true);
  }
  park_.notify_all();
  for (auto& lane : lanes_) lane->wait_idle();
  lanes_.clear();
  worker_count_ = 0;
  stopping_.store(false);
}

void PictureSet::set_view(const View& view) {
  std::lock_guard<std::mutex> lock(mutex_);
  view_ = view;
  canvases_.clear();
  for (int k = 0; k < count(); ++k) {
    const long double angle = view_angle(k, count());
    canvases_.push_back(
        Canvas{images_[k].data(), width_, height_, scale_, view, std::cos(angle), std::sin(angle)});
  }
}

void PictureSet::draw_pictures(Chunk& chunk, int first, int stride) {
  if (canvases_.empty()) return;  // no view yet: nothing can be drawn
  const std::span<const DrawPoint> points(chunk.points, chunk.used);
  int state = 0;
  if (chunk.sharing.compare_exchange_strong(state, 1)) {
    share_points(view_, points, chunk.shared);
    evict(points);
    chunk.sharing.store(2);
    chunk.sharing.notify_all();
  } else {
    while ((state = chunk.sharing.load()) != 2) chunk.sharing.wait(state);
  }
  for (int k = first; k < count() && !stopping_.load(std::memory_order_relaxed); k += stride) {
    plot_points(canvases_[k], points, chunk.shared);
  }
}

std::uint64_t PictureSet::slowest_done() const {
  std::uint64_t slowest = published_.load();
  for (std::size_t j = 0; j < static_cast<std::size_t>(worker_count_); ++j) slowest = std::min(slowest, done_[j].load());
  return slowest;
}

bool PictureSet::wait_for_workers(const std::function<bool()>& ready,
                                  const KeepGoing& keep_going) const {
  if (ready()) return true;
  wake_all_lanes();
  std::unique_lock<std::mutex> lock(mutex_);
  producer_waiting_.store(true);
  while (!ready()) {
    // A lane that was asked for and has not begun (every worker busy, or not yet given a
    // processor by a busy machine) is drawn here rather than waited for.
    lock.unlock();
    bool drew = false;
    for (const auto& lane : lanes_) drew |= lane->run_here();
    lock.lock();
    if (!drew && !ready()) work_done_.wait_for(lock, poll_period, ready);
    // Drawing a lane here takes the time a wait would have: keep_going is asked after it
    // as after a wait, so that a stop is seen however the producer spent the time.
    if (keep_going) {
      lock.unlock();
      const bool go_on = keep_going();
      lock.lock();
      if (!go_on) {
        producer_waiting_.store(false);
        return false;
      }
    }
  }
  producer_waiting_.store(false);
  return true;
}

std::span<DrawPoint> PictureSet::buffer(const KeepGoing& keep_going) {
  const std::uint64_t next = published_.load();
  if (!worker_count_ == 0) {
    // The slot is free once every worker has drawn the chunk that last used it.
    const auto free = [&] { return next < slot_count_ || slowest_done() >= next - slot_count_ + 1; };
    if (!wait_for_workers(free, keep_going)) return {};
  }
  return std::span<DrawPoint>(slots_[next % slot_count_].points, chunk_points);
}

void PictureSet::publish(std::size_t used) {
  Chunk& chunk = slots_[published_.load() % slot_count_];
  chunk.used = used;
  chunk.sharing.store(0);
  if (worker_count_ == 0) {
    draw_pictures(chunk, 0, 1);
    published_.fetch_add(1);
    return;
  }
  finishing_.store(false);
  const std::uint64_t published = published_.fetch_add(1) + 1;
  // A lane is woken once a few chunks wait for it, not for each: a wake-up is a system call
  // on the integration's thread, and a lane woken for every chunk drains it and sleeps
  // again before the next one is ready. A lane still drawing, or parked, sees the new
  // chunk anyway.
  for (int j = 0; j < worker_count_; ++j) {
    if (!parked_[j].load() && published - done_[j].load() >= wake_batch) lanes_[j]->request();
  }
}

void PictureSet::wake_all_lanes() const {
  {
    std::lock_guard<std::mutex> lock(park_mutex_);
    finishing_.store(true);
  }
  park_.notify_all();
  for (int j = 0; j < worker_count_; ++j) {
    if (done_[j].load() < published_.load()) lanes_[j]->request();
  }
}

bool PictureSet::draw(std::span<const DrawPoint> points, const KeepGoing& keep_going) {
  const DrawPoint* slot_start = slots_[published_.load() % slot_count_].points;
  if (!points.empty() && points.data() == slot_start && points.size() <= chunk_points) {
    publish(points.size());
    return true;
  }
  while (!points.empty()) {
    const std::span<DrawPoint> room = buffer(keep_going);
    if (room.empty()) return false;
    const std::size_t n = std::min(points.size(), room.size());
    std::copy_n(points.begin(), n, room.begin());
    publish(n);
    points = points.subspan(n);
  }
  return true;
}

bool PictureSet::finish(const KeepGoing& keep_going) {
  if (worker_count_ == 0) return true;
  return wait_for_workers([this] { return all_drawn(); }, keep_going);
}

const std::vector<std::uint8_t>& PictureSet::image(int k) const {
  if (!worker_count_ == 0) wait_for_workers([this] { return all_drawn(); }, {});
  return images_[k];
}

bool PictureSet::preview(std::vector<std::uint8_t>& out) {
  if (worker_count_ == 0) {
    out = images_[0];
    return true;
  }
  std::lock_guard<std::mutex> lock(preview_mutex_);
  if (previews_taken_ == previews_made_) return false;
  out = preview_;
  previews_taken_ = previews_made_;
  return true;
}

void PictureSet::work(int worker) {
  // Picture 0 is drawn by lane 0, which alone may read it while the points come. A lane
  // draws every chunk published so far, then parks: it looks for new chunks every
  // park_period until it has found none park_rounds times in a row, or the producer
  // waits for the drawing to end, and then returns its worker to the pool; the next
  // publish asks for it again.
  for (int empty_rounds = 0;;) {
    bool drew = false;
    for (std::uint64_t c = done_[worker].load(); c < published_.load() && !stopping_.load(); ++c) {
      draw_pictures(slots_[c % slot_count_], worker, worker_count_);
      if (worker == 0 && std::chrono::steady_clock::now() - last_preview_ >= preview_period) {
        std::lock_guard<std::mutex> lock(preview_mutex_);
        preview_ = images_[0];
        ++previews_made_;
        last_preview_ = std::chrono::steady_clock::now();
      }
      done_[worker].store(c + 1);
      drew = true;
      if (producer_waiting_.load()) {
        std::lock_guard<std::mutex> lock(mutex_);
        work_done_.notify_all();
      }
    }
    empty_rounds = drew ? 0 : empty_rounds + 1;
    if (empty_rounds > park_rounds) return;
    std::unique_lock<std::mutex> lock(park_mutex_);
    if (stopping_.load() || finishing_.load()) return;
    parked_[worker].store(true);
    park_.wait_for(lock, park_period, [&] { return stopping_.load() || finishing_.load(); });
    parked_[worker].store(false);
  }
}

}  // namespace render

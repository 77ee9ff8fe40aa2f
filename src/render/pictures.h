// The pictures of a run, all drawn at once from the one trajectory: one canvas per viewing
// angle, each fed every drawing point in order. The drawing runs in lanes on the process's
// worker pool, each lane owning some of the pictures, fed through a queue of chunks, so that
// the integration never waits for the projection unless the queue is full. Every picture still receives its
// points one by one in trajectory order, so the pixels are those of drawing on one thread.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "parallel/task_group.h"
#include "render/fast_projection.h"
#include "render/plotting.h"
#include "render/trajectory.h"

namespace render {

class PictureSet {
 public:
  // Asked every few milliseconds while a call waits for the workers; false abandons the wait.
  using KeepGoing = std::function<bool()>;

  // Worker count meaning: as many as suit the processors this process may run on.
  static constexpr int automatic_threads = -1;
  // Points per chunk of the queue.
  static constexpr std::size_t chunk_points = 4096;

  // `count` pictures of (320 * scale) x (200 * scale) pixels, all background. `threads`
  // lanes of the worker pool draw them (at most one per picture); 0 draws on the calling
  // thread, inside draw(), and so does a set made inside a task of the pool or when the
  // pool has no worker.
  PictureSet(int count, int scale, int threads = automatic_threads);
  ~PictureSet();
  PictureSet(const PictureSet&) = delete;
  PictureSet& operator=(const PictureSet&) = delete;

  int count() const { return static_cast<int>(images_.size()); }
  int width() const { return width_; }
  int height() const { return height_; }
  // Lanes drawing on the pool (0 when drawing on the calling thread).
  int threads() const { return worker_count_; }

  // Fixes the view of every picture; picture k is seen at view_angle(k, count). Call once,
  // before the first draw().
  void set_view(const View& view);

  // Room for the next chunk of points, to be filled and handed to draw() (which then takes
  // it without a copy). May wait for the workers to free a chunk; returns an empty span when
  // keep_going said stop.
  std::span<DrawPoint> buffer(const KeepGoing& keep_going = {});

  // Queues the points for every picture, in order after those queued before. A span from
  // buffer() is taken as it is; other points are copied (waiting for room if needed).
  // Returns false when keep_going said stop while waiting; the points not queued by then
  // are dropped.
  bool draw(std::span<const DrawPoint> points, const KeepGoing& keep_going = {});

  // Waits until every queued point is drawn; false when keep_going said stop first.
  bool finish(const KeepGoing& keep_going = {});

  // A copy of picture 0 as far as it is drawn, for showing it while it grows: taken by
  // the worker that draws it after a chunk, at most every `preview_period`, so asking never
  // waits for the workers. Returns false, leaving `out` alone, when there is no copy newer
  // than the one handed out last. On the calling thread it copies the picture as it is.
  bool preview(std::vector<std::uint8_t>& out);
  static constexpr auto preview_period = std::chrono::milliseconds(15);

  // The colour indexes of picture k, row 0 at the top, with every point queued so far drawn:
  // waits for the workers when they are not done (without asking anyone whether to go on;
  // after finish() has returned true there is nothing to wait for).
  const std::vector<std::uint8_t>& image(int k) const;

 private:
  // One chunk of the queue: its points and the values all angles share, which the first
  // worker to reach the chunk computes while the others wait for them.
  struct Chunk {
    DrawPoint* points = nullptr;  // chunk_points of them in chunk_storage_, left uninitialised
    std::size_t used = 0;
    SharedPoints shared;
    std::atomic<int> sharing{0};  // 0 not begun, 1 being computed, 2 ready
  };

  void start_workers(int threads);
  void stop_workers();
  void work(int worker);
  // Draws the chunk into the pictures first, first + stride, ...
  void draw_pictures(Chunk& chunk, int first, int stride);
  std::uint64_t slowest_done() const;
  // Waits until `ready` holds, asking keep_going every few milliseconds.
  bool wait_for_workers(const std::function<bool()>& ready, const KeepGoing& keep_going) const;
  bool all_drawn() const { return slowest_done() >= published_.load(); }
  void publish(std::size_t used);
  // Wakes every lane with a chunk left to draw (before anyone waits for the lanes).
  void wake_all_lanes() const;

  int width_, height_, scale_;
  std::vector<std::vector<std::uint8_t>> images_;
  std::vector<Canvas> canvases_;
  View view_{};

  // The queue: chunk c lives in slot c % slots. The producer fills chunk `published_`;
  // worker j has drawn chunks 0 .. done_[j] - 1.
  std::unique_ptr<DrawPoint[]> chunk_storage_;
  std::unique_ptr<Chunk[]> slots_;
  std::size_t slot_count_ = 0;
  std::vector<std::unique_ptr<parallel::Strand>> lanes_;  // lane j runs work(j)
  std::unique_ptr<std::atomic<std::uint64_t>[]> done_;
  std::atomic<std::uint64_t> published_{0};
  mutable std::atomic<bool> producer_waiting_{false};
  std::atomic<bool> stopping_{false};
  // Lanes between two looks for new chunks, and what ends their parking: stopping_, or
  // finishing_ (set while the producer waits for the lanes, cleared by the next publish).
  std::unique_ptr<std::atomic<bool>[]> parked_;
  mutable std::atomic<bool> finishing_{false};
  mutable std::mutex park_mutex_;
  mutable std::condition_variable park_;
  int worker_count_ = 0;
  std::mutex preview_mutex_;
  std::vector<std::uint8_t> preview_;
  std::uint64_t previews_made_ = 0, previews_taken_ = 0;  // guarded by preview_mutex_
  std::chrono::steady_clock::time_point last_preview_{};  // lane 0's alone
  mutable std::mutex mutex_;
  mutable std::condition_variable work_done_;
};

// Worker threads that suit `processors` usable processors: none for one processor; two
// for two, sharing them with the integration; otherwise one fewer than there are, to
// leave one for the integration, but at most four.
int worker_threads_for(int processors);

}  // namespace render

// The pictures of a run drawn by worker threads: the same pixels whatever the number of
// workers and however the points arrive, the waits that can be abandoned, and the choice
// of the number of workers.
#include "render/pictures.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "parallel/task_group.h"
#include "render/picture_encoder.h"
#include "render/plotting.h"
#include "render/trajectory.h"
#include "support/first_points.h"

namespace {

using render::DrawPoint;
using render::PictureSet;
using render::View;

using test_support::first_points;
using test_support::Trajectory;

// The 24 pictures drawn point by point with plot_point.
std::vector<std::vector<std::uint8_t>> literal_pictures(const Trajectory& t, int scale) {
  std::vector<std::vector<std::uint8_t>> images(
      24, std::vector<std::uint8_t>(static_cast<std::size_t>(320 * scale) * 200 * scale, 0));
  for (int k = 0; k < 24; ++k) {
    const long double angle = render::view_angle(k, 24);
    render::Canvas c{images[k].data(), 320 * scale, 200 * scale, scale, t.view, std::cos(angle),
                  std::sin(angle)};
    for (const DrawPoint& d : t.points) render::plot_point(c, d.p, d.fault);
  }
  return images;
}

// Feeds the points in pieces of the given sizes, in turn through buffer() (no copy) and
// through draw() of the caller's own points (copied).
void feed(PictureSet& pictures, const std::vector<DrawPoint>& points,
          const std::vector<std::size_t>& pieces) {
  std::size_t next = 0;
  for (std::size_t i = 0; next < points.size(); ++i) {
    const std::size_t wanted = std::min(pieces[i % pieces.size()], points.size() - next);
    if (i % 2 == 0) {
      std::span<DrawPoint> room = pictures.buffer();
      const std::size_t n = std::min(wanted, room.size());
      std::copy_n(points.begin() + static_cast<long>(next), n, room.begin());
      ASSERT_TRUE(pictures.draw(room.first(n)));
      next += n;
    } else {
      ASSERT_TRUE(pictures.draw(std::span<const DrawPoint>(points.data() + next, wanted)));
      next += wanted;
    }
  }
}

TEST(PictureSetTest, SamePicturesWithAnyNumberOfWorkers) {
  const Trajectory t = first_points("S", 40000);
  const auto expected = literal_pictures(t, 1);
  struct Row {
    int threads;
    std::vector<std::size_t> pieces;
    bool finish;  // false: image() itself waits for the workers
  };
  const Row rows[] = {{0, {4096}, true},
                      {1, {4096, 1, 9000}, true},
                      {2, {100, 4096}, false},
                      {4, {3, 5000, 4096, 77}, true},
                      {4, {4096}, false},
                      {PictureSet::automatic_threads, {4096}, true}};
  for (const Row& row : rows) {
    PictureSet pictures(24, 1, row.threads);
    pictures.set_view(t.view);
    feed(pictures, t.points, row.pieces);
    if (row.finish) {
      ASSERT_TRUE(pictures.finish());
    }
    for (int k = 0; k < 24; ++k) {
      EXPECT_TRUE(pictures.image(k) == expected[k]) << row.threads << " workers, picture " << k;
    }
  }
}

// Picture sets made side by side inside tasks of the pool, as the gallery makes them: each
// draws on its task's own thread (no lane waits for a worker that another set's task holds,
// which on a pool of P workers would stop every set once P of them were waiting), with the
// pictures of one thread; the encoders of sets made there are taken by the same threads.
TEST(PictureSetTest, SetsMadeInsideTasksDrawOnTheirOwnThreadsAndAgree) {
  const Trajectory t = first_points("S", 20000);
  const auto expected = literal_pictures(t, 1);
  const int sets = 3 * parallel::pool_threads();
  std::vector<int> lanes(static_cast<std::size_t>(sets), -1);
  std::vector<int> wrong(static_cast<std::size_t>(sets), 0);
  std::vector<int> encoded(static_cast<std::size_t>(sets), 0);
  parallel::TaskGroup group(sets, sets, [&](int i) {
    PictureSet pictures(24, 1);
    lanes[static_cast<std::size_t>(i)] = pictures.threads();
    pictures.set_view(t.view);
    feed(pictures, t.points, {4096});
    if (!pictures.finish()) return;
    for (int k = 0; k < 24; ++k) wrong[static_cast<std::size_t>(i)] += pictures.image(k) != expected[k];
    render::EncodingRequest request;
    request.gif = true;
    request.gif_delays.assign(24, 8);
    request.gif_where = "test.gif";
    render::PictureEncoder encoder(pictures, request, render::encoding_threads(24));
    for (int k = 0; k < 24; ++k) encoded[static_cast<std::size_t>(i)] += !encoder.take(k).gif_frame.empty();
  });
  group.wait();
  for (int i = 0; i < sets; ++i) {
    EXPECT_EQ(lanes[static_cast<std::size_t>(i)], 0) << "set " << i;
    EXPECT_EQ(wrong[static_cast<std::size_t>(i)], 0) << "set " << i;
    EXPECT_EQ(encoded[static_cast<std::size_t>(i)], 24) << "set " << i;
  }
}

TEST(PictureSetTest, SamePicturesAtScaleTwoAndForACaseThatStartsElsewhere) {
  for (const char* letter : {"A", "S"}) {
    const Trajectory t = first_points(letter, 12000);
    const auto expected = literal_pictures(t, 2);
    PictureSet pictures(24, 2, 3);
    EXPECT_EQ(pictures.width(), 640);
    EXPECT_EQ(pictures.height(), 400);
    pictures.set_view(t.view);
    feed(pictures, t.points, {4096});
    ASSERT_TRUE(pictures.finish());
    for (int k = 0; k < 24; ++k) {
      EXPECT_TRUE(pictures.image(k) == expected[k]) << "case " << letter << ", picture " << k;
    }
  }
}

TEST(PictureSetTest, WorkersNeverOutnumberThePictures) {
  PictureSet few(3, 1, 8);
  EXPECT_EQ(few.threads(), 3);
  PictureSet none(24, 1, 0);
  EXPECT_EQ(none.threads(), 0);
}

TEST(PictureSetTest, AWaitThatIsToldToStopReturnsFalseAndTheSetStillCloses) {
  // Faulted points all go through plot_point, slowly: fill the queue with them so that
  // the next buffer() has to wait for the one worker.
  std::vector<DrawPoint> slow(PictureSet::chunk_points, DrawPoint{{1, 2, 3}, true});
  View view{};
  view.y_range = 1;
  int asked = 0;
  const PictureSet::KeepGoing stop = [&] {
    ++asked;
    return false;
  };
  bool stopped = false;
  {
    PictureSet pictures(24, 1, 1);
    pictures.set_view(view);
    for (int chunk = 0; chunk < 256 && !stopped; ++chunk) {
      std::span<DrawPoint> room = pictures.buffer(stop);
      if (room.empty()) {
        stopped = true;
        break;
      }
      std::copy(slow.begin(), slow.end(), room.begin());
      pictures.draw(room);
    }
    if (!stopped) stopped = !pictures.finish(stop);
  }  // the destructor stops and joins the worker with chunks still queued
  EXPECT_TRUE(stopped) << "256 chunks of slow points never filled the queue";
  EXPECT_GE(asked, 1);
}

// While the points come, picture 0 can be shown as far as it is drawn, without waiting.
TEST(PictureSetTest, PreviewIsPictureZeroAsFarAsItIsDrawn) {
  const Trajectory t = first_points("S", 40000);
  {
    PictureSet pictures(24, 1, 0);  // drawing on this thread: the picture itself
    pictures.set_view(t.view);
    feed(pictures, t.points, {4096});
    std::vector<std::uint8_t> shown;
    ASSERT_TRUE(pictures.preview(shown));
    EXPECT_TRUE(shown == pictures.image(0));
  }
  PictureSet pictures(24, 1, 1);
  pictures.set_view(t.view);
  // The worker takes a copy after a chunk once the preview period has passed since it
  // started; here the first chunk comes after it has.
  std::this_thread::sleep_for(PictureSet::preview_period + std::chrono::milliseconds(5));
  feed(pictures, t.points, {4096});
  ASSERT_TRUE(pictures.finish());
  std::vector<std::uint8_t> shown;
  ASSERT_TRUE(pictures.preview(shown));
  ASSERT_EQ(shown.size(), pictures.image(0).size());
  // Every write takes the larger colour, so a pixel shown early is at most the final one.
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    ASSERT_LE(shown[i], pictures.image(0)[i]) << "pixel " << i;
    drawn += shown[i] != 0;
  }
  EXPECT_GT(drawn, 0u) << "the copy holds at least the first chunk";
  std::vector<std::uint8_t> again;
  EXPECT_FALSE(pictures.preview(again)) << "no newer copy once the workers are idle";
  EXPECT_TRUE(again.empty());
}

TEST(PictureSetTest, WorkerCountsForTheProcessors) {
  struct Row {
    int processors, workers;
  };
  for (const Row row : {Row{1, 0}, Row{2, 2}, Row{3, 2}, Row{4, 3}, Row{5, 4}, Row{15, 4}, Row{64, 4}}) {
    EXPECT_EQ(render::worker_threads_for(row.processors), row.workers) << row.processors << " processors";
  }
  EXPECT_GE(parallel::usable_processors(), 1);
}

// On two processors a run draws on two workers and encodes on two: the pools follow the
// affinity mask, not the machine's processor count (which gave 15 encoders on 2 cores).
TEST(PictureSetTest, ThreadsFollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  if (CPU_COUNT(&saved) < 2) GTEST_SKIP() << "needs two processors";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  EXPECT_EQ(render::encoding_threads(24), 2);
  {
    render::PictureSet pictures(24, 1);
    EXPECT_EQ(pictures.threads(), 2);
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace

// The explorer's re-projection: a point cloud seen at any yaw, pitch and zoom, drawn into a
// picture of any size in the run's look (perspective, depth shades 2..15, a shadow of
// colour 1 down and to the right by the depth, on background only; a pixel keeps the
// nearest colour), in double precision, split over threads. Not bound to the 80-bit
// pictures: exact_view.h gives those.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "density/accumulate.h"
#include "explore/point_cloud.h"
#include "explore/view_angles.h"

namespace explore {

// A picture of colour indexes 0..15, row 0 at the top.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// The pixel constants of a picture size, as a run at --scale N has them for 320N x 200N:
// the scale (N; for other sizes the largest factor that fits 320 x 200 into the picture,
// not necessarily whole) and the centre (160 N, 100 N: half the size).
struct PictureGeometry {
  double scale, centre_x, centre_y;
};
PictureGeometry picture_geometry(int width, int height);

// The yaw in radians: the run's turn of 6.2832 per 24 pictures, so yaw 15 k is picture k's
// angle up to rounding.
double yaw_radians(double yaw_degrees);

// Smallest and largest picture sizes.
constexpr int smallest_side = 16;
constexpr int largest_side = 16384;

// The density of the cloud at `angles`, for the explorer's density look: every point
// adds 1 to the weight of the pixel it falls in (the same projection as Projector's) and
// its depth (2..15) to depth_sum there, in `field` as sized (its shadow left as it is).
// One thread.
void project_density(const PointCloud& cloud, const ViewAngles& angles, density::DensityField& field);

// Whether a Projector's next frame is spread over all its threads or drawn by the asking
// thread alone, chosen from what the frames took. On a busy machine a frame spread over
// threads waits for every one of them, and a helper that the system has not scheduled
// (or has taken off its processor in the middle of a piece) can make the frame slower
// than the asking thread drawing it alone, most on two processors; the picture is the
// same either way, so the choice can follow the frame times.
//
// Each kind's time is the mean of its last `kept` frames but the longest of them (a rare
// frame that waited for a helper does not turn the choice; frequent ones do, as they
// cost frames a second). The first `warm_up` frames are spread, then one is drawn alone,
// and up to `warm_up` alone while that kind is within `close` of the other. After that
// the faster kind is drawn, and the slower once in probe_cost * (ratio - 1) frames
// (ratio: the slower's time over the faster's; 16 to 1024 frames), so probes cost about
// 1 % of the time. A probe faster than `follow_below` times the other kind's time is followed
// by frames of its kind until `kept` of them are new, so a change of load is taken up
// within a probe's interval; a kind that becomes slower than the other is left at once,
// its own times being new every frame. A followed probe that did not turn the choice
// (frames of that kind fast and slow by turns) doubles the interval to the next probe,
// up to `backoff_most` times, so such following costs little too. Pure bookkeeping, no
// clock: the Projector times its frames.
class SpreadChoice {
 public:
  static constexpr int kept = 8;
  static constexpr int warm_up = 3;
  static constexpr double close = 1.5;
  static constexpr double probe_cost = 100, probe_least = 16, probe_most = 1024;
  static constexpr double follow_below = 0.9;
  static constexpr int backoff_most = 64;

  // True when the next frame is to be spread over the threads; counts that frame (call it
  // once a frame, then record its time).
  bool spread_next();
  // What the frame spread_next() was asked for took, in seconds, and of which kind.
  void record(bool spread, double seconds);
  // Forgets every time (the picture's size or the cloud changed).
  void reset();

 private:
  double time_of(bool spread) const;
  std::array<std::array<double, kept>, 2> times_{};  // [spread]
  std::array<std::uint64_t, 2> counts_{};            // frames recorded of each kind
  int since_probe_ = 0;                              // frames since the last probe
  bool probing_ = false;                             // the frame asked for is a probe
  int follow_ = 0;                                   // frames of the probed kind still to draw
  bool followed_ = false;                            // that kind
  bool following_ended_ = false;                     // the last followed frame was asked for
  int backoff_ = 1;                                  // the probe interval's factor
};

class Projector {
 public:
  // Bytes of the threads' own pictures together, at most (unless one picture is larger).
  // The default, cloud_sized_budget, grows with the cloud: 4 layers of 1280 x 800 for each
  // 2^21 points, at least 4 and at most 16 layers' worth. The explorer's memory is mostly
  // the cloud and these layers. For the run's 1.9 M points four threads drawing points and
  // all of them merging give several hundred frames a second at that size; the 8 M points
  // of a longer run on four drawing threads gave 83 frames a second on a busy machine (load
  // 30 to 35) where 15 layers gave 101 (bench/explore_bench.cpp), for 11 MB more.
  static constexpr std::size_t cloud_sized_budget = 0;
  static constexpr std::size_t layer_bytes = 1280 * 800;
  static constexpr std::size_t default_layer_budget = cloud_sized_budget;

  // Up to `threads` workers of the process's pool per frame (at least 1), the calling
  // thread among them (so a frame never waits for workers that a busy machine has not
  // scheduled while it could draw itself); as many draw points as layers fit into
  // `layer_budget` bytes (at least one), all of them merge. With more than one thread,
  // each frame is spread over them or drawn by the calling thread alone, whichever the
  // recent frames found faster (SpreadChoice); with one, the calling thread draws every
  // frame. The picture is the same for every count.
  explicit Projector(int threads, std::size_t layer_budget = default_layer_budget);
  ~Projector();

  int threads() const { return threads_; }
  // Frames drawn so far spread over the threads and by the calling thread alone.
  std::uint64_t frames_spread() const { return frames_[1]; }
  std::uint64_t frames_alone() const { return frames_[0]; }

  // Draws the cloud at `angles` into `out` (resized to width x height, each side within
  // smallest_side..largest_side). When `colours` is given, also fills `argb` with
  // colours[index] of every pixel.
  void render(const PointCloud& cloud, const ViewAngles& angles, int width, int height, Picture& out,
              const std::array<std::uint32_t, 16>* colours = nullptr,
              std::vector<std::uint32_t>* argb = nullptr);

 private:
  int threads_;
  std::size_t layer_budget_;
  // One picture per part, all background between frames.
  std::vector<std::vector<std::uint8_t>> layers_;
  SpreadChoice choice_;
  std::array<std::uint64_t, 2> frames_{};  // [spread]
  // The picture size and cloud the choice's times are of.
  std::size_t timed_area_ = 0, timed_points_ = 0;
  const PointCloud* timed_cloud_ = nullptr;
};

// Vector width of the kernel, for tests and the benchmark: the widest (AVX2 when the
// processor has it) or the SSE2 two lanes every x86-64 has. Both give the same pixels.
enum class Lanes { widest, two };

// The kernel alone: draws points [begin, end) of the cloud into `pixels` (width x height,
// taking the larger colour), as one part of Projector::render does.
void project_points(const PointCloud& cloud, std::size_t begin, std::size_t end,
                    const ViewAngles& angles, int width, int height, std::uint8_t* pixels,
                    Lanes lanes = Lanes::widest);

}  // namespace explore

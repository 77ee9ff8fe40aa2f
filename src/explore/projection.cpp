#include "explore/projection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/simd.h"
#include "parallel/task_group.h"

namespace explore {

// The rule of the run's pictures, and why the parts may be merged by a maximum
// ---------------------------------------------------------------------------
// A point of depth d (clamped to 2..15) at screen position (x, y) rewrites its pixel with
// round(d) when the pixel's colour is below d, and its shadow at (x + d n, y + d n) is
// colour 1 when that pixel is background. So every pixel ends as the largest rounded depth
// of the points that hit it, else 1 when a shadow fell on it, else 0: the maximum of the
// colours written, in whatever order. Each part draws its share of the points into a
// picture of its own by taking maxima, and the parts' pictures are merged by the maximum:
// the same picture for any number of parts. (The run's own pictures also let a point with
// a numeric fault overwrite; the cloud keeps no such point.)
//
// The view. With u, v, w the point relative to the view box, the run's picture at angle a
// has X = cos a u - sin a w across, Y = v up, and Z = cos a w + sin a u towards the depth
// (depth = (Z + 0.5) 18). The pitch p turns Y and Z about the X axis: Y' = cos p Y + sin p Z,
// Z' = cos p Z - sin p Y; pitch 0 is the run's view. The zoom multiplies the perspective
// factor 200 n / (1.5 - depth / 30), so the picture grows about its centre and the shades
// stay those of the depth.

namespace {

using base::simd::rounding_shift;
using base::simd::rounding_shift_bits;
using base::simd::Vectors;

struct Camera {
  // Rows of the rotation, the depth row already times 18.
  double xu, xw;          // X = xu u + xw w
  double yu, yv, yw;      // Y'
  double du, dv, dw;      // depth before clamping = du u + dv v + dw w + 9
  double perspective;     // 200 n zoom
  double centre_x, centre_y, shadow;  // shadow = n
};

Camera camera_for(const ViewAngles& a, int width, int height) {
  const PictureGeometry g = picture_geometry(width, height);
  const double yaw = yaw_radians(a.yaw);
  const double pitch = std::clamp(a.pitch, -90.0, 90.0) * (M_PI / 180);
  const double ca = std::cos(yaw), sa = std::sin(yaw);
  const double cp = std::cos(pitch), sp = std::sin(pitch);
  Camera c{};
  c.xu = ca;
  c.xw = -sa;
  c.yu = sp * sa;
  c.yv = cp;
  c.yw = sp * ca;
  c.du = 18 * cp * sa;
  c.dv = -18 * sp;
  c.dw = 18 * cp * ca;
  c.perspective = 200 * g.scale * a.zoom;
  c.centre_x = g.centre_x;
  c.centre_y = g.centre_y;
  c.shadow = g.scale;
  return c;
}

// A 21-bit field of the packed points as a double, exactly: its bits put into the
// mantissa of 2^52, and 2^52 taken away; then the field's value as unpack_value gives it.
constexpr std::int64_t field_mask = (std::int64_t{1} << 21) - 1;
constexpr std::int64_t two_to_52_bits = 0x4330000000000000;
template <class Doubles, class Integers>
[[gnu::always_inline]] inline Doubles field_value(Integers packed, int shift) {
  const Integers q = (packed >> shift) & field_mask;
  const Doubles whole = reinterpret_cast<Doubles>(q | two_to_52_bits) - 0x1p52;
  return whole * 0x1p-18 - 4.0;
}

// Positions beyond this are off every picture; clamping them first keeps the rounding
// (base::simd::round_to_integer, or its scalar form below) in its exact range.
constexpr double far_off = 1.0e9;

// One point, the same arithmetic as the vector lanes (no fused operations), so that a
// point gives the same pixels whichever path takes it.
[[gnu::always_inline]] inline void project_one(const Camera& c, double u, double v, double w,
                                               std::uint64_t width, std::uint64_t height,
                                               std::uint8_t* pixels) {
  double depth = ((c.du * u + c.dv * v) + c.dw * w) + 9;
  depth = depth < 2 ? 2 : depth;
  depth = depth > 15 ? 15 : depth;
  const double perspective = c.perspective / (1.5 - depth * (1.0 / 30));
  double x = (c.xu * u + c.xw * w) * perspective + c.centre_x;
  double y = c.centre_y - ((c.yu * u + c.yv * v) + c.yw * w) * perspective;
  x = x < -far_off ? -far_off : (x > far_off ? far_off : x);
  y = y < -far_off ? -far_off : (y > far_off ? far_off : y);
  const auto round = [](double value) {
    const double shifted = value + rounding_shift;
    std::int64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return static_cast<std::uint64_t>(bits - rounding_shift_bits);
  };
  const std::uint64_t px = round(x), py = round(y), colour = round(depth);
  const std::uint64_t sx = round(x + depth * c.shadow), sy = round(y + depth * c.shadow);
  if (px < width && py < height) {
    std::uint8_t& p = pixels[py * width + px];
    p = std::max(p, static_cast<std::uint8_t>(colour));
  }
  if (sx < width && sy < height) {
    std::uint8_t& p = pixels[sy * width + sx];
    p = std::max(p, std::uint8_t{1});
  }
}

template <std::size_t lanes>
[[gnu::always_inline]] inline void project_lanes(const Camera& c, const std::uint64_t* points, std::size_t count,
                                                 std::uint64_t width, std::uint64_t height,
                                                 std::uint8_t* pixels) {
  using V = Vectors<lanes>;
  using Doubles = typename V::Doubles;
  using Integers = typename V::Integers;
  constexpr std::size_t block = 64;  // points projected before their pixels are written
  alignas(32) std::uint64_t px[block], py[block], colour[block], sx[block], sy[block];
  const Doubles zero{};
  std::size_t i = 0;
  for (; i + block <= count; i += block) {
    for (std::size_t j = 0; j < block; j += lanes) {
      const Integers packed = base::simd::load<Integers>(points + i + j);
      const Doubles pu = field_value<Doubles, Integers>(packed, 0);
      const Doubles pv = field_value<Doubles, Integers>(packed, 21);
      const Doubles pw = field_value<Doubles, Integers>(packed, 42);
      Doubles depth = ((c.du * pu + c.dv * pv) + c.dw * pw) + 9;
      depth = depth < 2 ? zero + 2 : depth;
      depth = depth > 15 ? zero + 15 : depth;
      const Doubles perspective = c.perspective / (1.5 - depth * (1.0 / 30));
      Doubles x = (c.xu * pu + c.xw * pw) * perspective + c.centre_x;
      Doubles y = c.centre_y - ((c.yu * pu + c.yv * pv) + c.yw * pw) * perspective;
      x = x < -far_off ? zero - far_off : (x > far_off ? zero + far_off : x);
      y = y < -far_off ? zero - far_off : (y > far_off ? zero + far_off : y);
      using base::simd::round_to_integer;
      const Integers ix = round_to_integer<Integers>(x);
      const Integers iy = round_to_integer<Integers>(y);
      const Integers ic = round_to_integer<Integers>(depth);
      const Integers isx = round_to_integer<Integers>(x + depth * c.shadow);
      const Integers isy = round_to_integer<Integers>(y + depth * c.shadow);
      base::simd::store(px + j, ix);
      base::simd::store(py + j, iy);
      base::simd::store(colour + j, ic);
      base::simd::store(sx + j, isx);
      base::simd::store(sy + j, isy);
    }
    for (std::size_t j = 0; j < block; ++j) {
      if (px[j] < width && py[j] < height) {
        std::uint8_t& p = pixels[py[j] * width + px[j]];
        p = std::max(p, static_cast<std::uint8_t>(colour[j]));
      }
      if (sx[j] < width && sy[j] < height) {
        std::uint8_t& p = pixels[sy[j] * width + sx[j]];
        p = std::max(p, std::uint8_t{1});
      }
    }
  }
  for (; i < count; ++i) {
    const std::uint64_t p = points[i];
    project_one(c, unpack_value(p & field_mask), unpack_value((p >> 21) & field_mask),
                unpack_value((p >> 42) & field_mask), width, height, pixels);
  }
}

using Kernel = void (*)(const Camera&, const std::uint64_t*, std::size_t, std::uint64_t,
                        std::uint64_t, std::uint8_t*);

[[gnu::target("avx2")]] void kernel_avx2(const Camera& c, const std::uint64_t* points,
                                         std::size_t count, std::uint64_t width,
                                         std::uint64_t height, std::uint8_t* pixels) {
  project_lanes<4>(c, points, count, width, height, pixels);
}

void kernel_sse2(const Camera& c, const std::uint64_t* points, std::size_t count,
                 std::uint64_t width, std::uint64_t height, std::uint8_t* pixels) {
  project_lanes<2>(c, points, count, width, height, pixels);
}

const Kernel widest_kernel = base::simd::widest(&kernel_avx2, &kernel_sse2);

}  // namespace

PictureGeometry picture_geometry(int width, int height) {
  const double scale = std::min(width / 320.0, height / 200.0);
  return PictureGeometry{scale, width / 2.0, height / 2.0};
}

double yaw_radians(double yaw_degrees) { return yaw_degrees * (6.2832 / 360); }

void project_points(const PointCloud& cloud, std::size_t begin, std::size_t end,
                    const ViewAngles& angles, int width, int height, std::uint8_t* pixels,
                    Lanes lanes) {
  const Camera c = camera_for(angles, width, height);
  const Kernel kernel = lanes == Lanes::two ? &kernel_sse2 : widest_kernel;
  kernel(c, cloud.packed().data() + begin, end - begin, static_cast<std::uint64_t>(width),
         static_cast<std::uint64_t>(height), pixels);
}

void project_density(const PointCloud& cloud, const ViewAngles& angles, density::DensityField& field) {
  const int width = field.width, height = field.height;
  const Camera c = camera_for(angles, width, height);
  auto& weight = field.weight;
  auto& depth_sum = field.depth_sum;
  std::fill(weight.begin(), weight.end(), 0.0f);
  std::fill(depth_sum.begin(), depth_sum.end(), 0.0f);
  for (const std::uint64_t p : cloud.packed()) {
    const double u = unpack_value(p & field_mask), v = unpack_value((p >> 21) & field_mask),
                 w = unpack_value((p >> 42) & field_mask);
    double depth = ((c.du * u + c.dv * v) + c.dw * w) + 9;
    depth = std::clamp(depth, 2.0, 15.0);
    const double perspective = c.perspective / (1.5 - depth * (1.0 / 30));
    const double x = std::round((c.xu * u + c.xw * w) * perspective + c.centre_x);
    const double y = std::round(c.centre_y - ((c.yu * u + c.yv * v) + c.yw * w) * perspective);
    if (!(x >= 0 && x < width && y >= 0 && y < height)) continue;
    const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
    weight[i] += 1;
    depth_sum[i] += static_cast<float>(depth);
  }
}

bool SpreadChoice::spread_next() {
  probing_ = false;
  if (counts_[1] < warm_up) return true;
  const double spread = time_of(true);
  if (counts_[0] == 0 || (counts_[0] < warm_up && time_of(false) < close * spread)) return false;
  if (follow_ > 0) {
    following_ended_ = --follow_ == 0;
    return followed_;
  }
  const double one = time_of(false);
  const bool faster = spread <= one;
  if (following_ended_) {
    following_ended_ = false;
    backoff_ = faster == followed_ ? 1 : std::min(2 * backoff_, backoff_most);
  }
  const double ratio = faster ? one / spread : spread / one;
  const double interval = std::clamp(probe_cost * (ratio - 1), probe_least, probe_most) * backoff_;
  if (++since_probe_ < interval) return faster;
  since_probe_ = 0;
  probing_ = true;
  return !faster;
}

void SpreadChoice::record(bool spread, double seconds) {
  times_[spread][counts_[spread] % kept] = seconds;
  ++counts_[spread];
  if (probing_ && seconds < follow_below * time_of(!spread)) {
    follow_ = kept - 1;
    followed_ = spread;
  }
  probing_ = false;
}

void SpreadChoice::reset() { *this = SpreadChoice{}; }

double SpreadChoice::time_of(bool spread) const {
  const int n = static_cast<int>(std::min<std::uint64_t>(counts_[spread], kept));
  const auto& t = times_[spread];
  double sum = 0, longest = 0;
  for (int i = 0; i < n; ++i) {
    sum += t[i];
    longest = std::max(longest, t[i]);
  }
  return n >= 3 ? (sum - longest) / (n - 1) : sum / n;
}

Projector::Projector(int threads, std::size_t layer_budget)
    : threads_(std::max(1, threads)), layer_budget_(layer_budget) {}
Projector::~Projector() = default;

void Projector::render(const PointCloud& cloud, const ViewAngles& angles, int width, int height,
                       Picture& out, const std::array<std::uint32_t, 16>* colours,
                       std::vector<std::uint32_t>* argb) {
  width = std::clamp(width, smallest_side, largest_side);
  height = std::clamp(height, smallest_side, largest_side);
  const std::size_t area = static_cast<std::size_t>(width) * height;
  // One layer per thread, within a budget: a large picture is drawn by fewer threads
  // rather than held many times over (the points, not the pixels, are most of the work).
  const std::size_t budget =
      layer_budget_ != cloud_sized_budget
          ? layer_budget_
          : std::clamp<std::size_t>((4 * cloud.size()) >> 21, 4, 16) * layer_bytes;
  const int most = static_cast<int>(std::clamp<std::size_t>(budget / area, 1, threads_));
  if (layers_.size() != static_cast<std::size_t>(most) || layers_[0].size() != area) {
    layers_.assign(most, std::vector<std::uint8_t>(area, 0));
  }
  out.width = width;
  out.height = height;
  out.pixels.resize(area);
  if (argb) argb->resize(area);
  // Spread over the threads, or drawn by this thread alone into layer 0 (the other layers
  // stay background): whichever the recent frames of this size and cloud found faster.
  // The time is the drawing's and the merge's, not the allocations' above.
  if (area != timed_area_ || &cloud != timed_cloud_ || cloud.size() != timed_points_) {
    choice_.reset();
    timed_area_ = area;
    timed_cloud_ = &cloud;
    timed_points_ = cloud.size();
  }
  const auto began = std::chrono::steady_clock::now();
  const bool spread = threads_ > 1 && choice_.spread_next();
  ++frames_[spread];
  const int parts = spread ? most : 1;
  // The work in pieces, taken by whichever thread comes next: points in whole 64-point
  // blocks (only the last piece has a ragged end) into the taker's own layer, then runs of
  // pixels of the merge. A spread frame asks the pool for `parts` drawers and `threads_`
  // mergers and takes tasks itself while it waits: task `part` draws into layer `part` and
  // takes pieces until none is left, so the points are all drawn however few workers
  // start, and a worker that starts late finds nothing left. (Asking for one fewer, the
  // calling thread drawing layer 0 at once, was slower on 15 processors: at 1.9 M points
  // 2.5 times one thread's frames a second against 2.9, medians of four runs at a load of
  // 5 to 9; a spare taker covers a woken worker that is slow to run.) A frame drawn alone
  // never touches the pool.
  constexpr std::size_t points_per_piece = 64 * 256;
  constexpr std::size_t pixels_per_piece = 1 << 15;
  std::atomic<std::size_t> next_points{0};
  const auto draw = [&](int part) {
    for (;;) {
      const std::size_t begin = next_points.fetch_add(points_per_piece, std::memory_order_relaxed);
      if (begin >= cloud.size()) return;
      const std::size_t end = std::min(cloud.size(), begin + points_per_piece);
      project_points(cloud, begin, end, angles, width, height, layers_[part].data());
    }
  };
  if (!spread) {
    draw(0);
  } else {
    parallel::TaskGroup drawing(parts, parts, draw);
    drawing.wait();
  }
  // The merge: the maximum of the layers, which are put back to background.
  const int pieces = static_cast<int>((area + pixels_per_piece - 1) / pixels_per_piece);
  std::uint8_t* const target = out.pixels.data();
  const auto merge = [&](int piece) {
    const std::size_t begin = static_cast<std::size_t>(piece) * pixels_per_piece;
    const std::size_t end = std::min(area, begin + pixels_per_piece);
    std::copy(layers_[0].begin() + begin, layers_[0].begin() + end, target + begin);
    std::fill(layers_[0].begin() + begin, layers_[0].begin() + end, 0);
    for (int k = 1; k < parts; ++k) {
      std::uint8_t* const layer = layers_[k].data();
      for (std::size_t i = begin; i < end; ++i) {
        target[i] = std::max(target[i], layer[i]);
        layer[i] = 0;
      }
    }
    if (colours && argb) {
      std::uint32_t* const to = argb->data();
      for (std::size_t i = begin; i < end; ++i) to[i] = (*colours)[target[i] & 15];
    }
  };
  if (!spread) {
    for (int piece = 0; piece < pieces; ++piece) merge(piece);
  } else {
    parallel::TaskGroup merging(pieces, threads_, merge);
    merging.wait();
  }
  if (threads_ > 1) {
    choice_.record(spread, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
}

}  // namespace explore

/*
 * Renders views of a flow along one of two paths, chosen by run_picture_of. A view that matches a
 * run's picture is plotted by ExactDrawing while the flow is being integrated, a few frames per
 * integration. For other views the points are taken from the settings or integrated once, and a
 * Projector then draws one frame after another. render_view and render_turntable both go through
 * for_each_turntable_frame, so its size check, cancellation and frame order hold for them too.
 */
#include "explore/exact_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "render/fast_projection.h"
#include "parallel/task_group.h"
#include "render/plotting.h"

namespace explore {

namespace {

constexpr int run_pictures = 24;

// Draws every drawing point into canvases through the run's own projection, exactly as a
// run's pictures are drawn.
class ExactDrawing final : public render::TrajectoryListener {
 public:
  // Keeps references to the pictures and to keep_going, so both must outlive the integration;
  // indexes needs one entry per picture.
  ExactDrawing(std::vector<Picture>& pictures, std::vector<int> indexes, int scale,
               const std::function<bool()>& keep_going)
      : pictures_(pictures), indexes_(std::move(indexes)), scale_(scale), keep_going_(keep_going) {}
  bool keep_going() override { return !keep_going_ || keep_going_(); }
  // Has to run before draw, which would otherwise find no canvases. Each canvas points into its
  // picture's pixels, so the vectors must not be resized from here on.
  void view_ready(const render::View& view) override {
    view_ = view;
    for (std::size_t j = 0; j < pictures_.size(); ++j) {
      // As the run's pictures take their angle: cosine and sine in extended precision.
      const long double angle = render::view_angle(indexes_[j], run_pictures);
      canvases_.push_back(render::Canvas{pictures_[j].pixels.data(), pictures_[j].width,
                                      pictures_[j].height, scale_, view, std::cos(angle),
                                      std::sin(angle)});
    }
  }
  void draw(std::span<const render::DrawPoint> points) override {
    // This step takes no angle, so its result is worked out once per batch and serves every
    // canvas.
    render::share_points(view_, points, shared_);
    for (render::Canvas& c : canvases_) render::plot_points(c, points, shared_);
  }

 private:
  std::vector<Picture>& pictures_;
  std::vector<int> indexes_;
  int scale_;
  const std::function<bool()>& keep_going_;
  render::View view_{};
  std::vector<render::Canvas> canvases_;
  render::SharedPoints shared_;
};

bool size_allowed(int width, int height) {
  return width >= smallest_side && width <= largest_side && height >= smallest_side &&
         height <= largest_side;
}

Picture blank(int width, int height) {
  // The cast comes first so that the product is formed in size_t, not int.
  return Picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 0)};
}

}  // namespace

std::optional<ViewAngles> parse_view_angles(std::string_view text) {
  // Parts left out keep these values: pitch 0 and zoom 1.
  double values[3] = {0, 0, 1};
  int count = 0;
  for (;;) {
    // A third comma ends here, so both "1,2,3,4" and "1,2,3," are refused.
    if (count == 3) return std::nullopt;
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    const auto result = std::from_chars(part.data(), part.data() + part.size(), values[count]);
    // from_chars stops at the first character it can't use, so the end pointer must be checked to
    // refuse "15x". It also reads "inf" and "nan", which isfinite turns away. An empty part, as in
    // "10,", is an error, not a default.
    if (part.empty() || result.ec != std::errc() || result.ptr != part.data() + part.size() ||
        !std::isfinite(values[count])) {
      return std::nullopt;
    }
    ++count;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  const ViewAngles a{values[0], values[1], values[2]};
  if (a.pitch < -90 || a.pitch > 90 || !(a.zoom > 0)) return std::nullopt;
  return a;
}

std::optional<RunPicture> run_picture_of(const ViewAngles& a, int width, int height) {
  // 640 x 400 passes with scale 2, while 640 x 600 fails because 2 is not 3. Zero is tested by
  // itself since 0 x 0 would satisfy the other size conditions.
  if (a.pitch != 0 || a.zoom != 1 || width % 320 != 0 || width / 320 != height / 200 ||
      height % 200 != 0 || width == 0) {
    return std::nullopt;
  }
  if (!std::isfinite(a.yaw) || std::fmod(a.yaw, 15.0) != 0) return std::nullopt;
  const double turns = std::fmod(a.yaw / 15, run_pictures);  // exact: yaw / 15 is whole
  // fmod keeps the sign of the yaw, so negative turns are shifted up: yaw -30 gives -2 and then
  // 22, yaw 375 gives 25 and then 1.
  const int k = static_cast<int>(turns < 0 ? turns + run_pictures : turns);
  return RunPicture{k, width / 320};
}

bool for_each_turntable_frame(const flow::CoefficientTable& table, flow::Point start,
                              const ViewAngles& angles, int width, int height, int frames,
                              const RenderSettings& settings,
                              const std::function<bool(const Picture&)>& frame) {
  if (!size_allowed(width, height) || frames < 1) return false;
  if (const auto first = run_picture_of(angles, width, height)) {
    // With four frames at once, 24 frames take six integrations.
    for (int done = 0; done < frames; done += exact_frames_at_once) {
      std::vector<Picture> pictures;
      std::vector<int> indexes;
      for (int j = done; j < std::min(frames, done + exact_frames_at_once); ++j) {
        // Wraps past the last picture: from index 22, frame 3 is picture 1.
        indexes.push_back((first->index + j) % run_pictures);
        pictures.push_back(blank(width, height));
      }
      ExactDrawing drawing(pictures, std::move(indexes), first->scale, settings.keep_going);
      // Every picture gathers points until the integration ends, so none can be handed out before
      // this returns.
      if (!render::integrate(table, start, drawing, 4096, settings.steps)) return false;
      for (const Picture& p : pictures) {
        if (!frame(p)) return false;
      }
    }
    return true;
  }
  std::shared_ptr<const PointCloud> cloud = settings.cloud;
  if (!cloud) {
    // The fraction is ignored; a missing keep_going counts as leave to go on.
    const auto progress = [&](double) { return !settings.keep_going || settings.keep_going(); };
    auto integrated = integrate_points(table, start, progress, settings.steps);
    if (!integrated) return false;
    cloud = std::make_shared<const PointCloud>(std::move(*integrated));
  }
  Projector projector(settings.threads > 0 ? settings.threads : parallel::usable_processors(),
                      settings.layer_budget);
  // Reused for each frame, so a callback that wants to keep the pixels has to copy them.
  Picture picture;
  for (int j = 0; j < frames; ++j) {
    if (settings.keep_going && !settings.keep_going()) return false;
    ViewAngles turned = angles;
    // Reckoned from the first yaw each time, so rounding does not build up over the frames. It is
    // not wrapped: 350 is followed by 365.
    turned.yaw = angles.yaw + 15.0 * j;
    projector.render(*cloud, turned, width, height, picture);
    if (!frame(picture)) return false;
  }
  return true;
}

std::optional<std::vector<Picture>> render_turntable(const flow::CoefficientTable& table,
                                                     flow::Point start, const ViewAngles& angles,
                                                     int width, int height, int frames,
                                                     const RenderSettings& settings) {
  std::vector<Picture> pictures;
  if (!for_each_turntable_frame(table, start, angles, width, height, frames, settings,
                                [&](const Picture& p) {
                                  pictures.push_back(p);
                                  return true;
                                })) {
    return std::nullopt;
  }
  return pictures;
}

std::optional<Picture> render_view(const flow::CoefficientTable& table, flow::Point start,
                                   const ViewAngles& angles, int width, int height,
                                   const RenderSettings& settings) {
  auto pictures = render_turntable(table, start, angles, width, height, 1, settings);
  if (!pictures) return std::nullopt;
  // Success with one frame asked for means exactly one picture, so front() exists.
  return std::move(pictures->front());
}

}  // namespace explore

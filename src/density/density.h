// The density look: pictures of an attractor made of very many points, each adding to the
// pixels around it, mapped through a tone curve and a colour map, with depth fading and a
// soft drop shadow; written as true-colour PNGs. It uses the survey, view box and
// perspective of the exact pictures, and frames each view on the attractor's own extent
// (Fit::attractor) or as the exact pictures do (Fit::exact: the picture then lines up with
// the exact picture of the same angle); it is not bound to their arithmetic (double
// precision, many trajectories at once). It neither prints nor decides file names: the
// caller's sink does.
//
// Memory: a field takes 9 bytes a pixel (weight and depth sum as floats, the shadow at half
// resolution); at 1920 x 1200 20.7 MB, at 7680 x 4800 332 MB. The views are made in groups
// that fit Options::memory_budget (default 768 MB) with the point buffers (buffer_bytes):
// the run's 24 views at 1920 x 1200 in one pass (497 MB of fields and 71 MB of buffers), at
// 7680 x 4800 two at a time (664 MB, with 79 MB of binned points). No field is copied. The
// pictures of a pass are then encoded, each PNG (at most 6 bytes a pixel) taking the place
// of its field, with a blurred shadow (a quarter of a float a pixel) while it is made:
// under 1 GB in all (782 MiB measured for the 24 views at 7680 x 4800).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "density/accumulate.h"
#include "density/camera.h"
#include "density/settings.h"
#include "density/survey.h"
#include "density/tone.h"
#include "flow/coefficients.h"
#include "flow/vector_field.h"
#include "platform/error.h"
#include "platform/files.h"

namespace density {

constexpr int largest_width = 7680, largest_height = 4800;
constexpr int smallest_side = 16;
constexpr double smallest_zoom = 0.1, largest_zoom = 100;
constexpr double largest_margin = 0.4;
// Radians of the run's turn per degree: the run turns 6.2832 radians (as a 32-bit float)
// in its 24 pictures, so that yaw 15 k is the angle of its picture k.
constexpr double radians_per_degree = 6.2831997871398926 / 360;

// nullopt when the options can be rendered; otherwise an illegal_function_call error whose
// reason names the option, e.g. "--size 8000x100: at most 7680 x 4800".
platform::Status check_options(const Options& options);

// The run's 24 views: yaw view_angle(k, 24), pitch 0, zoom 1.
std::vector<ViewAngle> run_views();

// The view at yaw and pitch in degrees of the run's turn (radians_per_degree) and a zoom.
ViewAngle view_from_degrees(double yaw, double pitch, double zoom);

// "YAW[,PITCH[,ZOOM]]": yaw and pitch in degrees of the run's turn (the run's picture k
// is at yaw 15 k; 360 degrees are the run's 6.2832 radians), zoom a factor 0.1 .. 100.
// nullopt when the text is not of that form.
std::optional<ViewAngle> parse_view(std::string_view text);
// "WxH", e.g. "1920x1200". nullopt when it is not of that form (no range check).
std::optional<std::pair<int, int>> parse_size(std::string_view text);

// Where the pictures go: one output file per view, which render_pictures writes and
// commits. Picture `index` is options.views[index] (or run view `index`).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::variant<std::unique_ptr<platform::OutputFile>, platform::Error> open(int index) = 0;
};

// A sink onto a file system: picture k goes to path_of(k).
class FileSink final : public Sink {
 public:
  FileSink(platform::FileSystem& files, std::function<std::string(int)> path_of)
      : files_(files), path_of_(std::move(path_of)) {}
  std::variant<std::unique_ptr<platform::OutputFile>, platform::Error> open(int index) override;

 private:
  platform::FileSystem& files_;
  std::function<std::string(int)> path_of_;
};

struct Control {
  StopPredicate stop;  // asked every few tens of milliseconds, on the calling thread
  // Told the fraction 0..1 of all the pictures' points splatted so far, on the calling
  // thread, every few tens of milliseconds.
  ProgressCallback progress;
};

struct Report {
  int pictures = 0;              // pictures written
  std::int64_t points = 0;       // points splatted in all (each view's counted)
  int passes = 0;                // integrations of the trajectories (groups of views)
  int threads = 0, fields = 0;   // of the last pass
  std::size_t field_bytes = 0;   // most accumulation memory of a pass
};

// Views made from one pass of the trajectories: as many field copies as fit the budget
// beside the point buffers of `trajectories` trajectories (at least 1, at most `views`).
int views_per_pass(const Options& options, int views, int trajectories);

// One picture's density field, from a survey made once for all views.
struct ViewField {
  DensityField field;
  AccumulateResult result;
};
ViewField render_field(const flow::CoefficientTable& a, const Survey& survey,
                       const Options& options, const ViewAngle& angle, const Control& control = {});

// The fields of several views from one pass of the trajectories (accumulate_views); all
// must fit the budget together (views_per_pass).
struct ViewFields {
  std::vector<DensityField> fields;
  AccumulateResult result;
};
ViewFields render_fields(const flow::CoefficientTable& a, const Survey& survey,
                         const Options& options, const std::vector<ViewAngle>& angles,
                         const Control& control = {});

// Points a trajectory gets at least when the trajectory count is left to the renderer.
// The trajectories start at points of the survey spread over its 800 time units on the
// attractor, so many short ones sample the attractor as the survey's orbit does, and the
// lanes of every worker are filled from 10^7 points on (15 workers).
constexpr std::int64_t least_trajectory_points = 80'000;

// The trajectories of a picture: options.trajectories, or else lane_group per worker
// but no more than points / least_trajectory_points (at least one).
int start_count(const Options& options);

// Renders every view of `options` for the flow `a` started at `start` (the run's start
// point, density::run_start_point) and writes picture k into sink.open(k), committing it.
// A stop (control.stop true) returns platform::program_break with no file of the picture
// being made left behind (its file is discarded, never committed); pictures committed
// before stay. Other errors come from check_options, the sink or the file.
std::variant<Report, platform::Error> render_pictures(const flow::CoefficientTable& a,
                                                      flow::Point start, const Options& options,
                                                      Sink& sink, const Control& control = {});

// One view as 8-bit RGB, three bytes a pixel (red, green, blue), rows from the top.
struct RgbPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// The picture of options.views[0] (the run's first view when there is none), held in
// memory: the pixels of the PNG render_pictures writes for that view at 8 bits a channel
// (options.bit_depth is not looked at). A stop returns platform::program_break; other
// errors as render_pictures gives them.
std::variant<RgbPicture, platform::Error> render_rgb(const flow::CoefficientTable& a, flow::Point start,
                                                     const Options& options, const Control& control = {});

}  // namespace density

/*
 * Takes one view from the options to a finished file in a single pass. The case is settled first,
 * then the whole picture is drawn in memory, and only after that are the directory and the output
 * file touched, so a drawing broken off by a signal has opened no output file. Each failing step
 * returns at once, so later steps can rely on the results before them.
 */
#include "app/view_picture.h"

#include "app/case_selection.h"
#include "app/file_names.h"
#include "app/command.h"
#include "app/output_status.h"
#include "app/signals.h"
#include "bitmap/bitmap_export.h"
#include "explore/exact_view.h"
#include "explore/view_png.h"
#include "flow/coefficients.h"
#include "flow/equations.h"
#include "platform/program_break.h"
#include "render/trajectory.h"

namespace app {

namespace {

int report(const platform::Error& error, std::FILE* err) {
  std::fprintf(err, "%s\n", platform::error_report(error).c_str());
  return exit_error;
}

}  // namespace

int run_view_mode(const Options& options, platform::FileSystem& files, std::FILE* out, std::FILE* err) {
  std::string selection = options.selection;
  flow::Flow chosen;
  if (auto error = choose_flow_prompting_on(err, selection, options.flow, chosen)) return report(*error, err);
  const flow::CoefficientTable& table = chosen.table;

  // integrate -> project -> encode -> write
  const explore::ViewAngles angles = *options.view;
  explore::RenderSettings settings;
  settings.steps = options.steps;
  // Turns false once a break signal is recorded, which lets the drawing give up early.
  settings.keep_going = [] { return platform::break_signal() == 0; };
  const flow::Point start = options.start ? *options.start : render::start_point(selection);
  const auto picture = explore::render_view(table, start, angles,
                                            render::picture_width(options.scale),
                                            render::picture_height(options.scale), settings);
  // No picture means the drawing was broken off, so the status comes from the recorded signal:
  // SIGINT, 2, gives 130.
  if (!picture) return exit_status_for_signal(platform::break_signal());

  const bool png = options.format == PictureFormat::png;
  const std::string path = path_in(options.out_dir, view_file_name(selection, angles.yaw, angles.pitch,
                                                                   angles.zoom, png ? ".png" : ".bmp"));
  const std::string where = "view " + path;
  if (auto error = files.make_directories(options.out_dir, where)) return report(*error, err);
  auto opened = files.open_for_output(path, where);
  if (auto* error = std::get_if<platform::Error>(&opened)) return report(*error, err);
  // The unique_ptr inside `opened` keeps ownership, so `file` is valid only while `opened` lives.
  platform::OutputFile& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
  platform::Status written;
  if (png) {
    auto encoded = explore::encode_view_png(*picture, explore::ViewRecord{angles, flow::flow_text(chosen)}, where);
    if (auto* error = std::get_if<platform::Error>(&encoded)) return report(*error, err);
    written = file.write(std::get<std::string>(encoded));
  } else {
    written = bitmap::save_bitmap(bitmap::Image{picture->width, picture->height, picture->pixels.data()}, file);
  }
  // A set status holds an error: commit runs only after a complete write, and the path is printed
  // only after a successful commit.
  if (!written) written = file.commit();
  if (written) return report(*written, err);
  return print_output(out, err, path + "\n", exit_ok);
}

}  // namespace app

#include "app/run_driver.h"

#include <cassert>
#include <cerrno>
#include <new>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

#include "base/colour.h"
#include "bitmap/bitmap_export.h"
#include "bitmap/gif_export.h"
#include "app/case_selection.h"
#include "flow/case_catalogue.h"
#include "morse/morse.h"
#include "platform/number_text.h"
#include "app/file_names.h"
#include "platform/program_break.h"
#include "app/signals.h"
#include "render/trajectory_export.h"
#include "render/turntable.h"

namespace app {

Run::Run(platform::Machine& machine, Options options)
    : machine_(machine), options_(std::move(options)) {}

int Run::execute() {
  try {
    return execute_run();
  } catch (const std::bad_alloc&) {
    // Everything the run held is given back on the way here, so the report has room.
    return fail(platform::error_from_errno(ENOMEM, "run " + safe_name_part(selection_)));
  }
}

int Run::execute_run() {
  machine_.reset_screen();
  palette_table_ = base::read_palette_data(base::palette_data);
  machine_.set_palette(palette_table_);
  for (int i = 0; i < 16; ++i) screen_colours_[i] = base::ega_colour(palette_table_[i]);
  selection_ = options_.selection;
  // A selection that is not understood still leads to the prompt, as it always did, but
  // says so first.
  const auto complaint = options_.flow ? std::nullopt : selection_complaint(selection_, false);
  if (complaint) say(*complaint);
  flow::Flow chosen;
  if (auto err = select_flow(machine_, selection_, options_.flow, chosen)) {
    if (machine_.break_requested()) return end_on_break();
    // A closed window ends the prompt's input too; that is no error; nor is ESC there.
    if (machine_.keyboard().end_request() != platform::EndRequest::none) return end_on_request();
    if (err->number == escape_at_prompt) return end_program(exit_ok);
    if (complaint) err->reason += " (" + not_a_selection(options_.selection) + ")";
    return fail(*err);
  }
  if (case_chosen_) case_chosen_(selection_);
  // From here on, an ESC (or a request to end) also cuts short a wait for the sound, so
  // it acts within milliseconds even while a beep plays. Not at the prompt, whose keys
  // are the choice.
  machine_.speaker().set_wait_interrupt([this] { return escape_or_end_requested(); });
  case_code_ = chosen.code;
  coefficients_ = chosen.table;
  // Every picture's name is as long as the first's: one that the system would refuse is
  // found before the directories are made and the pictures drawn.
  const bool bmp_first = options_.format != PictureFormat::png;
  const std::string first_path = picture_path(0, bmp_first ? ".bmp" : ".png");
  using Kind = platform::FileSystem::NameKind;
  if (auto err = machine_.files().check_name(options_.out_dir, "open_for_output " + options_.out_dir,
                                             Kind::directory)) {
    return fail(*err);
  }
  if (auto err = machine_.files().check_name(
          first_path, (bmp_first ? "save_bitmap " : "save_png ") + first_path)) {
    return fail(*err);
  }
  if (auto err = machine_.files().make_directories(options_.out_dir, "open_for_output " + options_.out_dir)) {
    return fail(*err);
  }
  switch (run_pictures()) {
    case Outcome::failed:
      // A wait for an output (a FIFO's reader) that a break ended is the break.
      if (failure_->number == platform::program_break) return end_on_break();
      return fail(*failure_);
    case Outcome::escaped:
      if (machine_.keyboard().end_request() != platform::EndRequest::none) return end_on_request();
      machine_.clear_screen();
      return end_program(exit_ok);
    case Outcome::broken:
      return end_on_break();
    case Outcome::finished:
      break;
  }
  completed_ = true;
  signal_end();
  return end_program(exit_ok);
}

bool Run::stop_requested() { return machine_.break_requested() || escape_or_end_requested(); }

int Run::end_on_request() {
  const platform::EndRequest why = machine_.keyboard().end_request();
  return end_program(why == platform::EndRequest::interrupted ? exit_interrupted : exit_ok);
}

// ESC, or a request to end from outside the keys (a closed window, Ctrl+C in it). Every
// key typed since the last poll is read, so an ESC behind other keys counts now.
// Once seen, an ESC stays seen: one that cut a wait for the sound short ends the run at
// its next poll.
bool Run::escape_or_end_requested() {
  if (escape_seen_ || machine_.keyboard().end_request() != platform::EndRequest::none) return true;
  for (std::string key = machine_.poll_key(); !key.empty(); key = machine_.poll_key()) {
    if (key.size() == 1 && key[0] == escape_key) return escape_seen_ = true;
  }
  return false;
}

void Run::say(const std::string& line) {
  machine_.end_console_line();
  std::fprintf(stderr, "quadflow: %s\n", line.c_str());
  std::fflush(stderr);
}

namespace {

// The animation being written: its file, and the animation writing into it (destroyed
// first). Both empty when the run writes no GIF. Dropped unfinished, it leaves no file.
struct Animation {
  std::string where;
  std::unique_ptr<platform::OutputFile> file;
  std::unique_ptr<bitmap::GifAnimation> gif;
  // The same for the trajectory of --export.
  std::unique_ptr<platform::OutputFile> trajectory_file;
  std::unique_ptr<render::TrajectoryExport> trajectory;
};

// The directory part of a path given on the command line ("" when it has none), which is
// created when missing, as --out is.
std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Opens the animation file and writes the animation's header.
std::variant<Animation, platform::Error> open_animation(platform::FileSystem& files,
                                                        const std::string& path, int width,
                                                        int height,
                                                        const bitmap::ColourTable& colours) {
  Animation animation;
  animation.where = "save_gif " + path;
  if (const std::string dir = directory_of(path); !dir.empty()) {
    if (auto err = files.make_directories(dir, animation.where)) return *err;
  }
  auto opened = files.open_for_output(path, animation.where);
  if (auto* err = std::get_if<platform::Error>(&opened)) return *err;
  animation.file = std::move(std::get<std::unique_ptr<platform::OutputFile>>(opened));
  auto started = bitmap::GifAnimation::start(*animation.file, width, height, animation.where, colours);
  if (auto* err = std::get_if<platform::Error>(&started)) return *err;
  animation.gif = std::move(std::get<std::unique_ptr<bitmap::GifAnimation>>(started));
  return animation;
}

// Opens the file of --export (its directory created when missing) into `animation` and
// writes the export's header.
platform::Status open_export(platform::FileSystem& files, const Options& options, Animation& animation) {
  const std::string& path = options.export_path;
  const std::string where = "export " + path;
  if (const std::string dir = directory_of(path); !dir.empty()) {
    if (auto err = files.make_directories(dir, where)) return err;
  }
  auto opened = files.open_for_output(path, where);
  if (auto* err = std::get_if<platform::Error>(&opened)) return *err;
  animation.trajectory_file = std::move(std::get<std::unique_ptr<platform::OutputFile>>(opened));
  animation.trajectory = std::make_unique<render::TrajectoryExport>(
      *animation.trajectory_file, *render::export_format_for(path), options.export_every,
      options.steps);
  return animation.trajectory->start();
}

}  // namespace

std::string Run::picture_path(std::int16_t k, const char* extension) const {
  return path_in(options_.out_dir, picture_file_name(selection_, k, extension));
}

// What the turntable's pictures come to: shown on the screen, saved, counted aloud, and
// added to the animation, one by one in order; ESC, or a break, stops it.
class Run::Showing final : public render::TurntableSink {
 public:
  Showing(Run& run, Animation& animation) : run_(run), animation_(animation) {}
  bool keep_going() override { return !run_.stop_requested(); }
  void left_bounds(std::int32_t step) override {
    const long double time = render::step_time(step, run_.options_.steps);
    char text[160];
    std::snprintf(text, sizeof text,
                  "the flow left every bound (|x|, |y|, |z| <= 1e8) at step %ld, time %.4Lg; "
                  "the pictures are blank from there",
                  static_cast<long>(step), time);
    run_.say(text);
  }
  bool trace(std::span<const render::DrawPoint> points) override {
    if (!animation_.trajectory) return true;
    if (auto err = animation_.trajectory->add(points)) {
      run_.failure_ = std::move(err);
      return false;
    }
    return true;
  }
  void drawing_started() override { run_.machine_.clear_screen(); }
  void show_progress(const std::vector<std::uint8_t>& picture) override {
    run_.machine_.screen().show_image(picture);
  }
  bool take_picture(int k, const std::vector<std::uint8_t>& picture,
                    const render::EncodedPicture& encoded) override {
    platform::Machine& machine = run_.machine_;
    run_.frame_index_ = static_cast<std::int16_t>(k);
    if (machine.break_requested()) return false;
    if (k > 0) {
      if (run_.escape_or_end_requested()) return false;
      machine.clear_screen();
    }
    machine.screen().show_image(picture);
    auto saved = encoded.error;
    if (!saved) {
      const bitmap::Image image{machine.screen().width(), machine.screen().height(), picture.data(),
                            run_.options_.palette == FilePalette::screen ? &run_.screen_colours_ : nullptr};
      saved = run_.save_picture(image, encoded.png);
    }
    if (!saved && animation_.gif) saved = animation_.gif->add_encoded_frame(encoded.gif_frame);
    if (!saved) {
      ++run_.frame_index_;
      saved = run_.report_count();
    }
    if (saved) {
      run_.failure_ = std::move(saved);
      return false;
    }
    return true;
  }

 private:
  Run& run_;
  Animation& animation_;
};

Run::Outcome Run::run_pictures() {
  // One integration draws every picture; they are then shown, saved and counted one by
  // one, in order.
  const int width = render::picture_width(options_.scale);
  const int height = render::picture_height(options_.scale);
  assert(width == machine_.screen().width() && height == machine_.screen().height());

  // The animation is opened before the long computation, so that a name that cannot be
  // written is reported at once. Its frames are then added one by one as the pictures
  // are saved, and it is committed only after the last one: an ESC or an error on the
  // way leaves no GIF.
  Animation animation;
  if (options_.gif) {
    const std::string path = options_.gif_file.empty()
                                 ? path_in(options_.out_dir, animation_file_name(selection_))
                                 : options_.gif_file;
    auto opened = open_animation(machine_.files(), path, width, height, file_colours());
    if (auto* err = std::get_if<platform::Error>(&opened)) {
      failure_ = std::move(*err);
      return Outcome::failed;
    }
    animation = std::move(std::get<Animation>(opened));
  }
  if (!options_.export_path.empty()) {
    if (auto err = open_export(machine_.files(), options_, animation)) {
      failure_ = std::move(err);
      return Outcome::failed;
    }
  }

  // PNGs and GIF frames are encoded side by side, ahead of the loop that writes them.
  render::TurntableSettings settings;
  settings.coefficients = coefficients_;
  settings.start = options_.start ? *options_.start : render::start_point(selection_);
  settings.steps = options_.steps;
  settings.scale = options_.scale;
  settings.pictures = frame_count;
  render::EncodingRequest& request = settings.encoding;
  request.png = options_.format != PictureFormat::bmp;
  request.gif = options_.gif;
  for (std::int16_t k = 0; request.png && k < frame_count; ++k) {
    request.png_where.push_back("save_png " + picture_path(k, ".png"));
  }
  if (options_.gif) request.gif_delays = bitmap::frame_delays(frame_count, options_.fps);
  request.gif_where = animation.where;
  if (options_.palette == FilePalette::screen) request.png_colours = &screen_colours_;

  render::Turntable turntable(std::move(settings));
  Showing showing(*this, animation);
  if (!turntable.run(showing)) {
    if (failure_) return Outcome::failed;
    return machine_.break_requested() ? Outcome::broken : Outcome::escaped;
  }
  frame_index_ = frame_count;
  if (animation.trajectory) {
    if (machine_.break_requested()) return Outcome::broken;
    if (escape_or_end_requested()) return Outcome::escaped;
    auto err = animation.trajectory->finish();
    if (!err) err = animation.trajectory_file->commit();
    if (err) {
      failure_ = std::move(err);
      return Outcome::failed;
    }
  }
  if (animation.gif) {
    // The last chance for ESC, or a break, to leave no GIF behind.
    if (machine_.break_requested()) return Outcome::broken;
    if (escape_or_end_requested()) return Outcome::escaped;
    auto err = animation.gif->finish();
    if (!err) err = animation.file->commit();
    if (err) {
      failure_ = std::move(err);
      return Outcome::failed;
    }
  }
  return Outcome::finished;
}

const bitmap::ColourTable& Run::file_colours() const {
  return options_.palette == FilePalette::screen ? screen_colours_ : bitmap::file_colour_table;
}

platform::Status Run::write_file(const std::string& path, const std::string& where,
                                 const std::function<platform::Status(platform::OutputFile&)>& fill) {
  auto opened = machine_.files().open_for_output(path, where);
  if (auto* err = std::get_if<platform::Error>(&opened)) return *err;
  auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
  if (auto err = fill(file)) return err;
  return file.commit();
}

platform::Status Run::save_picture(const bitmap::Image& picture, const std::string& png_file) {
  if (options_.format != PictureFormat::png) {
    const std::string path = picture_path(frame_index_, ".bmp");
    auto err = write_file(path, "save_bitmap " + path, [&](platform::OutputFile& file) {
      // The bytes go to the file in one write: the export writes every row on its own, and
      // on a disk each write is a system call.
      platform::StringOutputFile gathered;
      if (auto failed = bitmap::save_bitmap(picture, gathered)) return failed;
      return file.write(gathered.bytes());
    });
    if (err) return err;
  }
  if (options_.format != PictureFormat::bmp) {
    const std::string path = picture_path(frame_index_, ".png");
    auto err = write_file(path, "save_png " + path,
                          [&](platform::OutputFile& file) { return file.write(png_file); });
    if (err) return err;
  }
  // One beep per picture, whichever files it went into.
  machine_.beep();
  return std::nullopt;
}

platform::Status Run::report_count() {
  if (auto err = machine_.print_number(frame_index_)) return err;
  machine_.new_line();
  morse::send_morse(machine_.speaker(), platform::number_to_text(frame_index_));
  return std::nullopt;
}

void Run::signal_end() {
  machine_.print_text("Done");
  morse::sound_sweep(machine_.speaker());
  morse::sound_sweep(machine_.speaker());
}

int Run::fail(const platform::Error& error) {
  report(error);
  return end_program(exit_error);
}

void Run::report(const platform::Error& error) {
  const std::string text = platform::error_report(error);
  machine_.end_console_line();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  // On the screen the report stands on a line of its own.
  if (machine_.screen().cursor_column() > 1) machine_.screen().new_line();
  machine_.screen().print_text(text);
}

int Run::end_program(int status) {
  machine_.speaker().set_wait_interrupt(nullptr);
  if (ending_) ending_();
  const bool broken = machine_.break_requested();
  // A break wants the program to end now: the queued tones are dropped, not played out
  // (a recording still keeps what has played). Otherwise, also after ESC and after an
  // error, the tones already queued still play out.
  if (broken) machine_.speaker().stop();
  const platform::Status drained = machine_.speaker().drain();
  if (drained) report(*drained);
  machine_.end_console_line();
  platform::restore_terminal();
  if (drained) return exit_error;
  // A break that came at the very end (in the closing sounds) still tells in the status.
  const int signal_number = platform::break_signal();
  if (status == exit_ok && signal_number != 0) return exit_status_for_signal(signal_number);
  return status;
}

int Run::end_on_break() { return end_program(exit_ok); }

}  // namespace app

#include "run/run_driver.h"

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "bitmap/bitmap_export.h"
#include "flow/case_catalogue.h"
#include "morse/morse.h"
#include "platform/number_text.h"
#include "run/file_names.h"
#include "run/pictures.h"
#include "run/trajectory.h"

namespace run {

std::array<int, 16> read_palette_data(const char* data) {
  std::array<int, 16> values{};
  const char* p = data;
  for (int i = 0; i < 16; ++i) {
    char* end = nullptr;
    values[i] = static_cast<int>(std::lround(std::strtod(p, &end)));
    p = *end == ',' ? end + 1 : end;
  }
  return values;
}

Run::Run(platform::Machine& machine, Options options)
    : machine_(machine), options_(std::move(options)) {}

int Run::execute() {
  machine_.set_graphics_mode();
  palette_table_ = read_palette_data(palette_data);
  machine_.set_palette(palette_table_);
  selection_ = options_.selection;
  if (auto err = flow::select_case(machine_, selection_, case_code_)) {
    // A closed window ends the prompt's input too; that is no error.
    if (machine_.keyboard().end_request() != platform::EndRequest::none) return end_on_request();
    return fail(*err);
  }
  if (case_chosen_) case_chosen_(selection_);
  flow::decode_case_code(case_code_, coefficients_);
  if (auto err = machine_.files().make_directories(options_.out_dir, "open_for_output " + options_.out_dir)) {
    return fail(*err);
  }
  switch (run_pictures()) {
    case Outcome::failed:
      return fail(*failure_);
    case Outcome::escaped:
      if (machine_.keyboard().end_request() != platform::EndRequest::none) return end_on_request();
      machine_.clear_screen();
      return end_program(exit_ok);
    case Outcome::finished:
      break;
  }
  signal_end();
  return end_program(exit_ok);
}

int Run::end_on_request() {
  const platform::EndRequest why = machine_.keyboard().end_request();
  return end_program(why == platform::EndRequest::interrupted ? exit_interrupted : exit_ok);
}

// ESC, or a request to end from outside the keys (a closed window, Ctrl+C in it).
bool Run::escape_pressed() {
  if (machine_.keyboard().end_request() != platform::EndRequest::none) return true;
  const std::string key = machine_.poll_key();
  return key.size() == 1 && key[0] == escape_key;
}

namespace {

// How often picture 0 is copied to the screen while it is being drawn: about a display
// refresh, so a window shows it growing, at the cost of one image copy per refresh.
constexpr auto preview_interval = std::chrono::milliseconds(16);

// Feeds the drawing points of the one trajectory into every picture, and polls ESC.
// While the points are drawn the screen shows picture 0 as it grows, as it would if it
// were the only picture being drawn.
class Drawing final : public TrajectoryListener {
 public:
  Drawing(PictureSet& pictures, platform::Screen& screen, std::function<bool()> escape,
          std::function<void()> on_view)
      : pictures_(pictures),
        screen_(screen),
        escape_(std::move(escape)),
        on_view_(std::move(on_view)) {}
  bool keep_going() override { return !escape_(); }
  void view_ready(const View& view) override {
    pictures_.set_view(view);
    on_view_();
    last_preview_ = std::chrono::steady_clock::now();
  }
  void draw(std::span<const DrawPoint> points) override {
    pictures_.draw(points);
    const auto now = std::chrono::steady_clock::now();
    if (now - last_preview_ >= preview_interval) {
      screen_.show_image(pictures_.image(0));
      last_preview_ = now;
    }
  }

 private:
  PictureSet& pictures_;
  platform::Screen& screen_;
  std::function<bool()> escape_;
  std::function<void()> on_view_;
  std::chrono::steady_clock::time_point last_preview_{};
};

}  // namespace

Run::Outcome Run::run_pictures() {
  // Every picture repeats the same computation from the same start and differs only in
  // its angle, so one integration draws all of them; they are then shown, saved and
  // counted one by one, in order.
  PictureSet pictures(frame_count, 1);
  Drawing drawing(pictures, machine_.screen(), [this] { return escape_pressed(); },
                  [this] { machine_.clear_screen(); });
  if (!integrate(coefficients_, start_point(selection_), drawing)) return Outcome::escaped;

  for (frame_index_ = 0; frame_index_ < frame_count;) {
    if (frame_index_ > 0) {
      if (escape_pressed()) return Outcome::escaped;
      machine_.clear_screen();
    }
    const auto& image = pictures.image(frame_index_);
    machine_.screen().show_image(image);
    if (auto err = save_picture(image, pictures.width(), pictures.height())) {
      failure_ = std::move(err);
      return Outcome::failed;
    }
    ++frame_index_;
    if (auto err = report_count()) {
      failure_ = std::move(err);
      return Outcome::failed;
    }
  }
  return Outcome::finished;
}

platform::Status Run::save_picture(const std::vector<std::uint8_t>& image, int width, int height) {
  const std::string path = path_in(options_.out_dir, picture_file_name(selection_, frame_index_));
  const std::string where = "save_bitmap " + path;
  auto opened = machine_.files().open_for_output(path, where);
  if (auto* err = std::get_if<platform::Error>(&opened)) return *err;
  auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
  if (auto err = bitmap::save_bitmap(bitmap::Image{width, height, image.data()}, file)) return err;
  if (auto err = file.commit()) return err;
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
  // Also after ESC and after an error: the tones already queued still play out.
  const platform::Status drained = machine_.speaker().drain();
  if (drained) report(*drained);
  machine_.end_console_line();
  platform::restore_terminal();
  return drained ? exit_error : status;
}

}  // namespace run

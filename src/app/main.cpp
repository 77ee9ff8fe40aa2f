// quadflow: the program entry. Parses the command line, builds the machine, runs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/key_queue.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/picture_window.h"
#include "platform/program_break.h"
#include "platform/screen_window.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_window.h"
#include "platform/speaker.h"
#include "platform/text_escape.h"
#include "platform/wav_recorder.h"
#include "app/analyze.h"
#include "app/command.h"
#include "app/density_run.h"
#include "app/file_names.h"
#include "app/options.h"
#include "app/output_status.h"
#include "app/run_driver.h"
#include "app/signals.h"
#include "app/view_picture.h"
#include "render/plotting.h"


namespace {

// The speaker the options ask for: the audio device unless --silent (silence when no
// device opens, said in one line), and the WAV recorder for --wav, both when both are
// there. An error when the WAV file cannot be created.
std::variant<std::unique_ptr<platform::Speaker>, platform::Error> make_speaker(
    const app::Options& options, platform::FileSystem& wav_files) {
  std::unique_ptr<platform::Speaker> recorder;
  if (!options.wav_path.empty()) {
    // Its directory is created when missing, as --out's is.
    const auto slash = options.wav_path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      const std::string dir = options.wav_path.substr(0, slash);
      if (auto err = wav_files.make_directories(dir, "open_for_output " + options.wav_path)) return *err;
    }
    auto made = platform::make_recording_speaker(wav_files, options.wav_path);
    if (auto* err = std::get_if<platform::Error>(&made)) return *err;
    recorder = std::move(std::get<std::unique_ptr<platform::Speaker>>(made));
  }
  std::unique_ptr<platform::Speaker> live;
  if (!options.silent) {
    auto opened = platform::sdl::open_audio_speaker();
    if (auto* none = std::get_if<platform::sdl::NoAudio>(&opened)) {
      std::fprintf(stderr, "quadflow: no audio device (%s); the run is silent\n",
                   platform::escape_bytes(none->reason, platform::EscapeRule::terminal_controls).c_str());
      std::fflush(stderr);
    } else {
      live = std::move(std::get<std::unique_ptr<platform::Speaker>>(opened));
    }
  }
  // The recorder comes first in a tee: its virtual clock never waits, so the live
  // device alone paces the run.
  if (live && recorder) return platform::make_tee_speaker(std::move(recorder), std::move(live));
  if (live) return live;
  if (recorder) return recorder;
  return platform::make_silent_speaker();
}

// Gives a closed standard descriptor /dev/null, so that no file opened later (such as
// the display connection) takes its number and is read as keys or written as text.
void keep_standard_descriptors_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

std::string window_title(const std::string& selection) {
  return "quadflow - case " + app::safe_name_part(selection);
}

// The screen is as large as the pictures; its text keeps cells of 8 x 8 pixels.
int screen_width(const app::Options& options) { return render::picture_width(options.scale); }
int screen_height(const app::Options& options) { return render::picture_height(options.scale); }

// The status of a run whose machine mirrored its screen's text on standard output, once
// the machine has ended its last line: a run that went well but could not write that text
// ends with status 1 and the reason (an error or a signal keeps its own status).
int ended_printing(platform::Machine& machine, int status) {
  machine.end_console_line();
  if (status != app::exit_ok) return status;
  app::note_failed_write(stdout, machine.console_error());
  return app::finish_output(stdout, stderr, status);
}

int run_headless(const app::Options& options, std::unique_ptr<platform::Speaker> speaker) {
  int status = app::exit_error;
  {
    platform::Machine machine(platform::make_stdin_keyboard(), std::move(speaker),
                              platform::make_disk_file_system(), stdout, screen_width(options),
                              screen_height(options));
    app::Run program(machine, options);
    status = program.execute();
    status = ended_printing(machine, status);
  }
  return status;
}

// The window's event loop keeps the main thread; the program runs beside it, so that
// presenting never waits for the computation nor the computation for presenting.
int run_in_window(const app::Options& options, platform::ScreenWindow& window,
                  std::unique_ptr<platform::Speaker> speaker) {
  std::vector<std::unique_ptr<platform::Keyboard>> keyboards;
  keyboards.push_back(platform::make_queue_keyboard(window.keys()));
  keyboards.push_back(platform::make_stdin_keyboard());
  platform::Machine machine(platform::make_merged_keyboard(std::move(keyboards)),
                            std::move(speaker), platform::make_disk_file_system(), stdout,
                            screen_width(options), screen_height(options));
  app::Run program(machine, options);
  std::string title;
  // The window goes as soon as the program ends, while its sound may still play out;
  // only a run held after its last picture keeps it.
  program.on_ending([&window, &options, &program] {
    if (!(options.hold && program.completed())) window.hide();
  });
  program.on_case_chosen([&window, &title](const std::string& selection) {
    title = window_title(selection);
    window.set_title(title);
  });
  int status = app::exit_error;
  std::thread worker([&] {
    status = program.execute();
    const bool hold = options.hold && status == app::exit_ok && program.completed();
    if (hold) window.set_title(title + " - Done (press a key to close)");
    window.finish(hold);
  });
  window.run(machine.screen());
  worker.join();
  // A signal that came while the window held the last picture still tells in the status.
  if (status == app::exit_ok && platform::break_signal() != 0) {
    return app::exit_status_for_signal(platform::break_signal());
  }
  return ended_printing(machine, status);
}

// The program after main's guard: the command line, then the mode or the run it asks for.
int run_program(const std::vector<std::string>& args);

}  // namespace

// Memory or a thread that cannot be had outside a run (which reports its own, keeping its
// pictures) is a run-time error too, never "terminate called ...".
int main(int argc, char** argv) {
  try {
    return run_program(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s\n",
                 platform::error_report(platform::error_from_errno(ENOMEM, "quadflow")).c_str());
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%s\n",
                 platform::error_report(platform::error_from_errno(e.code().value(), "quadflow")).c_str());
  }
  return app::exit_error;
}

namespace {

int run_program(const std::vector<std::string>& args) {
  // quadflow COMMAND ...: a subcommand takes the rest of the command line.
  if (!args.empty()) {
    if (const app::Command* command = app::find_command(args[0])) {
      keep_standard_descriptors_open();
      app::CommandContext context;
      context.open_picture_window = platform::sdl::open_picture_window;
      return command->run(std::vector<std::string>(args.begin() + 1, args.end()), context);
    }
  }
  const auto parsed = app::parse_options(args);
  if (const auto* usage = std::get_if<app::UsageError>(&parsed)) return app::report_usage(*usage, "");
  const auto& options = std::get<app::Options>(parsed);
  if (options.help) return app::print_output(stdout, stderr, app::help_text(), app::exit_ok);
  if (options.version) return app::print_output(stdout, stderr, app::version_text(), app::exit_ok);

  keep_standard_descriptors_open();
  // The modes that explore a flow open no window and make no sound; a signal ends them at
  // once, removing the temporary of any plot or CSV file being written.
  if (options.mode != app::Options::Mode::pictures) {
    app::install_signal_handlers(app::BreakHandling::at_once);
    if (options.analysis) return app::run_analysis_mode(*options.analysis, stdout, stderr);
    return app::run_print_mode(options, stdout, stderr);
  }
  // Before anything that a signal would have to undo: the terminal mode, the audio
  // device, the window, the first temporary file.
  app::install_signal_handlers();
  // The density look draws no screen and makes no sound: keys from the terminal only.
  if (options.look == app::Options::Look::density) {
    int status = app::exit_error;
    {
      platform::Machine machine(platform::make_stdin_keyboard(), platform::make_silent_speaker(),
                                platform::make_disk_file_system(), stdout);
      status = ended_printing(machine, app::run_density(options, machine, stderr));
    }
    return status;
  }
  // --view: one picture, no window, no sound.
  if (options.view) {
    const auto files = platform::make_disk_file_system();
    return app::run_view_mode(options, *files, stdout, stderr);
  }

  // The window first: when --window cannot have one, nothing else is set up.
  std::unique_ptr<platform::ScreenWindow> window;
  const bool try_window = options.display == app::Display::window ||
                          (options.display == app::Display::automatic &&
                           platform::sdl::display_named());
  if (try_window) {
    platform::PictureWindowSettings settings;
    settings.width = screen_width(options);
    settings.height = screen_height(options);
    settings.title = "quadflow";
    settings.scale = options.scale;
    settings.zoom = options.zoom;
    auto opened = platform::sdl::open_picture_window(settings);
    if (auto* err = std::get_if<platform::Error>(&opened)) {
      if (options.display == app::Display::window) {
        // The reason may echo DISPLAY or the display system's text: no control byte of
        // theirs reaches the terminal.
        std::fprintf(stderr, "quadflow: cannot open a window: %s\n",
                     platform::escape_bytes(err->reason, platform::EscapeRule::terminal_controls).c_str());
        return app::exit_error;
      }
    } else {
      window = std::make_unique<platform::ScreenWindow>(
          std::move(std::get<std::unique_ptr<platform::PictureWindow>>(opened)));
      if (window->zoom() != options.zoom) {
        std::fprintf(stderr, "quadflow: --zoom %d does not fit the display; the window starts at zoom %d\n",
                     options.zoom, window->zoom());
        std::fflush(stderr);
      }
    }
  }

  // The recording's own file system; it outlives the machine, which owns the speaker.
  const auto wav_files = platform::make_disk_file_system();
  auto speaker = make_speaker(options, *wav_files);
  if (auto* err = std::get_if<platform::Error>(&speaker)) {
    std::fprintf(stderr, "%s\n", platform::error_report(*err).c_str());
    return app::exit_error;
  }
  auto& chosen = std::get<std::unique_ptr<platform::Speaker>>(speaker);
  if (window) return run_in_window(options, *window, std::move(chosen));
  return run_headless(options, std::move(chosen));
}

}  // namespace

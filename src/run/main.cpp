// quadflow: the program entry. Parses the command line, builds the machine, runs.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/speaker.h"
#include "platform/wav_recorder.h"
#include "run/options.h"
#include "run/run_driver.h"

namespace {

// A signal ends the program as the end of a run does, as far as a handler can: the
// terminal is put back, no temporary file is left, and the status tells the signal.
extern "C" void on_signal(int sig) {
  platform::restore_terminal();
  platform::remove_pending_temporaries();
  _exit(128 + sig);
}

// The speaker the options ask for: the audio device unless --silent (silence when no
// device opens, said in one line), and the WAV recorder for --wav, both when both are
// there. An error when the WAV file cannot be created.
std::variant<std::unique_ptr<platform::Speaker>, platform::Error> make_speaker(
    const run::Options& options, platform::FileSystem& wav_files) {
  std::unique_ptr<platform::Speaker> recorder;
  if (!options.wav_path.empty()) {
    auto made = platform::make_recording_speaker(wav_files, options.wav_path);
    if (auto* err = std::get_if<platform::Error>(&made)) return *err;
    recorder = std::move(std::get<std::unique_ptr<platform::Speaker>>(made));
  }
  std::unique_ptr<platform::Speaker> live;
  if (!options.silent) {
    auto opened = platform::sdl::open_audio_speaker();
    if (auto* none = std::get_if<platform::sdl::NoAudio>(&opened)) {
      std::fprintf(stderr, "quadflow: no audio device (%s); the run is silent\n",
                   none->reason.c_str());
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = run::parse_options(args);
  if (const auto* usage = std::get_if<run::UsageError>(&parsed)) {
    // One line, so a script sees the whole complaint in the first line of standard error.
    std::fprintf(stderr, "quadflow: %s; try 'quadflow --help'\n", usage->message.c_str());
    return 2;
  }
  const auto& options = std::get<run::Options>(parsed);
  if (options.help) {
    std::fputs(run::help_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(run::version_text().c_str(), stdout);
    return 0;
  }

  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_signal);
  // The recording's own file system; it outlives the machine, which owns the speaker.
  const auto wav_files = platform::make_disk_file_system();
  auto speaker = make_speaker(options, *wav_files);
  if (auto* err = std::get_if<platform::Error>(&speaker)) {
    std::fprintf(stderr, "%s\n", platform::error_report(*err).c_str());
    return run::exit_error;
  }
  platform::Machine machine(platform::make_stdin_keyboard(),
                            std::move(std::get<std::unique_ptr<platform::Speaker>>(speaker)),
                            platform::make_disk_file_system(), stdout);
  run::Run program(machine, options);
  return program.execute();
}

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
#include "platform/speaker.h"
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = run::parse_options(args);
  if (const auto* usage = std::get_if<run::UsageError>(&parsed)) {
    std::fprintf(stderr, "quadflow: %s\nTry 'quadflow --help' for more information.\n",
                 usage->message.c_str());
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
  platform::Machine machine(platform::make_stdin_keyboard(), platform::make_silent_speaker(),
                            platform::make_disk_file_system(), stdout);
  run::Run program(machine, options);
  return program.execute();
}

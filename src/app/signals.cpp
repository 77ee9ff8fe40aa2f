#include "app/signals.h"

#include <unistd.h>

#include <iterator>

#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/program_break.h"

namespace app {

namespace {

// Ends the program from a handler: only async-signal-safe calls.
[[noreturn]] void end_at_once(int signal_number) {
  platform::restore_terminal();
  platform::remove_pending_temporaries();
  _exit(exit_status_for_signal(signal_number));
}

volatile std::sig_atomic_t g_at_once = 0;

extern "C" void on_break_signal(int signal_number) {
  if (g_at_once) end_at_once(signal_number);
  if (platform::request_break(signal_number)) {
    ::alarm(break_grace_seconds);
    return;
  }
  end_at_once(platform::break_signal());
}

extern "C" void on_grace_timer(int) {
  const int first = platform::break_signal();
  end_at_once(first != 0 ? first : SIGALRM);
}

// What each fatal signal did before its handler was installed, to be put back.
struct sigaction g_previous[std::size(fatal_signals)];

extern "C" void on_fatal_signal(int signal_number) {
  platform::restore_terminal();
  platform::remove_pending_temporaries();
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    if (fatal_signals[i] == signal_number) ::sigaction(signal_number, &g_previous[i], nullptr);
  }
  // Sent again, it is taken with that course as soon as the handler returns (before a
  // faulting instruction could run again).
  ::raise(signal_number);
}

// Whether the signal was ignored when the program started (as nohup does for SIGHUP, or
// a shell for SIGINT and SIGQUIT of a background job): it then stays ignored.
bool ignored_at_start(int signal_number) {
  struct sigaction current {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

extern "C" void on_continue(int) { platform::resume_terminal(); }

void install(int signal_number, void (*handler)(int)) {
  if (ignored_at_start(signal_number)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  // Interrupted system calls resume; the run notices the break at its next poll.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : break_signals) sigaddset(&action.sa_mask, s);
  sigaddset(&action.sa_mask, SIGALRM);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_signal_handlers(BreakHandling handling) {
  g_at_once = handling == BreakHandling::at_once ? 1 : 0;
  for (int s : break_signals) install(s, on_break_signal);
  install(SIGALRM, on_grace_timer);
  // An exit() while files are being written (the X library's, when the display goes away
  // during a save) leaves no temporary either.
  platform::remove_temporaries_at_exit();
  // Beyond a file size limit a write fails (and is reported, error 61) instead of ending
  // the program with its temporary file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
  // Continued after a stop, at the prompt or in a run, the terminal is put back in the
  // mode the keys are read in (the shell that stopped the job set its own).
  if (!ignored_at_start(SIGCONT)) {
    struct sigaction action {};
    action.sa_handler = on_continue;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCONT, &action, nullptr);
  }
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    if (ignored_at_start(fatal_signals[i])) continue;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(fatal_signals[i], &action, &g_previous[i]);
  }
}

}  // namespace app

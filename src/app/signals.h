// How the program meets the termination signals SIGINT, SIGTERM, SIGHUP and SIGPIPE: as a
// break. The first signal is only recorded (platform::request_break); the run acts on it
// at its next poll and ends as at the end of a run, with the audio stopped instead of
// played out: the terminal mode is restored, no temporary file is left, and the exit
// status is 128 + the signal number.
// Should the run not have ended `break_grace_seconds` later (blocked in a wait), or a
// second signal arrive, the handler ends the program itself with what is safe in a
// handler: the terminal mode put back, the temporary files removed, _exit(128 + the first
// signal). The process ending stops its audio.
// A quit, an abort or a fault (the fatal signals below) ends the program as it would
// without a handler, once the terminal mode is put back and the temporary files removed.
#pragma once
#include <csignal>

namespace app {

inline constexpr unsigned break_grace_seconds = 2;

// The signals treated as a break.
inline constexpr int break_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The signals that end the program abruptly: a quit request (Ctrl+\ on a terminal), an
// abort, or a fault of the program itself. Their handler puts the terminal mode back and
// removes the temporary files, then lets the signal take the course it had before (by
// default the end of the process, with a core dump where those are enabled).
inline constexpr int fatal_signals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// How a first signal is met: recorded, for the run to act on; or, for the modes that only
// compute and print (they hold no terminal mode, sound or file), by ending at once.
enum class BreakHandling { recorded, at_once };

// Installs the handlers of both kinds (and the one of SIGALRM, the grace timer), each only
// for a signal that was not ignored when the program started: one ignored then (nohup's
// SIGHUP, a background job's SIGINT and SIGQUIT) stays ignored. Also ignores SIGXFSZ, so
// that a file size limit fails the write that meets it, puts the terminal's key mode
// back on SIGCONT, and makes an exit() remove the temporary files as the handlers do
// (platform::remove_temporaries_at_exit).
void install_signal_handlers(BreakHandling handling = BreakHandling::recorded);

// The exit status of a run ended by signal `signal_number`.
constexpr int exit_status_for_signal(int signal_number) { return 128 + signal_number; }

}  // namespace app

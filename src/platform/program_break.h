// The request to end the program from outside it, this system's Ctrl+Break: a
// termination signal (on a terminal, Ctrl+C gives SIGINT). A signal handler only records
// the request; the run acts on it at its next key read, step poll or picture, and ends as
// at the end of a run. This module neither installs handlers nor ends anything.
#pragma once

namespace platform {

// Records a break caused by signal `signal_number` (> 0). Returns false, and keeps the
// first, when a break is already recorded. Async-signal-safe.
bool request_break(int signal_number);

// The signal of the recorded break, 0 when there is none. Async-signal-safe.
int break_signal();

// Forgets a recorded break (for tests).
void clear_break();

}  // namespace platform

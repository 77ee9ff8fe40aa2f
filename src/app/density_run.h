// quadflow --render density: the density look's pictures of the chosen case, written as
// PNG files; the command line's side of the density library (which knows no terminal).
#pragma once
#include <cstdio>

#include "app/options.h"
#include "platform/machine.h"

namespace app {

// Chooses the case as a run does (prompting when the selection names none), then writes
// the 24 density pictures, or the one of options.view, into options.out_dir through the
// machine's files. A progress bar goes to `err` when it is a terminal. ESC from the
// machine's keyboard, an end request or a break (a signal) stops it: the pictures written
// so far stay, the one being made leaves no file. Returns the exit status: 0 when done or
// after ESC, 128 + the signal after a break, 1 after an error (reported on `err`).
int run_density(const Options& options, platform::Machine& machine, std::FILE* err);

}  // namespace app

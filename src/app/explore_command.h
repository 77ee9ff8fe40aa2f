// quadflow explore [OPTIONS] [SELECTION]: the attractor in a window, turned, tilted and
// zoomed by the user in real time (the explorer of src/explore in the window main() gives).
#pragma once
#include <string>
#include <vector>

#include "cli/parser.h"

namespace app {

struct CommandContext;

// Integrates the selection (with a progress bar on a terminal's standard error), opens the
// window and runs the explorer until ESC or the window is closed (0), Ctrl+C in the window
// (130) or a signal N (128 + N). No display: one line on standard error, status 1. A bad
// command line: status 2.
int run_explore_command(const std::vector<std::string>& args, const CommandContext& context);

// The options of quadflow explore (its own table: rows it shares with the run, worded for
// the window).
const std::vector<cli::OptionInfo>& explore_option_infos();

// The text of quadflow explore --help, the keys included.
std::string explore_help_text();

}  // namespace app

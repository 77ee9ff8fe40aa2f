// quadflow gallery [--db FILE] [--out DIR]: a static site of the built-in cases and the
// flows of a catalogue, to look at in a browser.
#pragma once
#include <string>
#include <vector>

#include "cli/parser.h"

namespace app {

struct CommandContext;

// Builds the gallery; returns the exit status.
int run_gallery_command(const std::vector<std::string>& args, const CommandContext& context);

// The options of quadflow gallery, for the help, manual page and completion.
const std::vector<cli::OptionInfo>& gallery_option_infos();

// The text of quadflow gallery --help.
std::string gallery_help_text();

}  // namespace app

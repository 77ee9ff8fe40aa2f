// quadflow catalogue [OPTIONS]: lists what a catalogue of searches holds; quadflow
// catalogue merge OUT.db IN.db...: merges the catalogues of the parts of one search.
#pragma once
#include <string>
#include <vector>

#include "cli/parser.h"

namespace app {

struct CommandContext;

// Runs the command on the words after `catalogue`; returns the exit status (0, 1 after an
// error of a catalogue, as one line, 2 for a bad command line).
int run_catalogue_command(const std::vector<std::string>& args, const CommandContext& context);

// The options of quadflow catalogue and of quadflow catalogue merge, for the help, manual
// page and completion.
const std::vector<cli::OptionInfo>& catalogue_option_infos();
const std::vector<cli::OptionInfo>& catalogue_merge_option_infos();

// The text of quadflow catalogue --help.
std::string catalogue_help_text();

}  // namespace app

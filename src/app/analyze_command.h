// quadflow analyze [OPTIONS] [SELECTION | all]: the subcommand form of --analyze.
#pragma once
#include <string>
#include <vector>

namespace app {

struct CommandContext;

// Runs the analysis of the selection as quadflow --analyze does; returns the exit status.
int run_analyze_command(const std::vector<std::string>& args, const CommandContext& context);

// The text of quadflow analyze --help.
std::string analyze_help_text();

}  // namespace app

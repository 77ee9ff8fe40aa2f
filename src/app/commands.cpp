// The one place where subcommands are registered: add a row for a new one.
#include "app/command.h"

#include <cstdio>

#include "app/analyze_command.h"
#include "app/analyze_options.h"
#include "app/catalogue_command.h"
#include "app/search_command.h"
#include "app/explore_command.h"
#include "app/gallery_command.h"
#include "app/options.h"

namespace app {

// The table is built at the first call and then kept until the program ends, so references to it
// and pointers to its rows stay valid between calls.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"analyze", "the Lyapunov exponents of a flow, or a table of all 19 cases",
       run_analyze_command},
      {"explore", "turn, tilt and zoom an attractor in a window, in real time",
       run_explore_command},
      {"search", "find chaotic flows in a space of quadratic flows, into a catalogue",
       run_search_command},
      {"catalogue", "list what a catalogue of searches holds, or merge catalogues",
       run_catalogue_command},
      {"gallery", "a static site of the cases and the flows found, for a browser", run_gallery_command},
  };
  return table;
}

// Compares the whole word, case included. The pointer leads into the static table, so the caller
// must not free it.
const Command* find_command(const std::string& word) {
  for (const Command& command : commands()) {
    if (word == command.name) return &command;
  }
  return nullptr;
}

// For the command "explore" the line starts "quadflow explore: " and ends "try 'quadflow explore
// --help'". The detail is written as it stands after the newline, so it must bring its own line
// ends; an empty one adds nothing.
int report_usage(const UsageError& usage, const std::string& command, const std::string& program) {
  const std::string name = command.empty() ? program : program + " " + command;
  // One line, so a script sees the whole complaint in the first line of standard error.
  std::fprintf(stderr, "%s: %s; try '%s --help'\n%s", name.c_str(), usage.message.c_str(),
               name.c_str(), usage.detail.c_str());
  return exit_usage;
}

// This list is written out by hand, not derived from commands(): a new subcommand needs a row in
// both, or the manual page and completion will lack it.
std::vector<cli::CommandPage> command_pages() {
  std::vector<cli::CommandPage> pages = {
      {"", "quadflow [OPTIONS] [--] [SELECTION]",
       "draw the strange attractors of simple chaotic flows, analyse and search for them", option_infos()},
      {"analyze", "quadflow analyze [OPTIONS] [--] [SELECTION | all]", "", analyze_option_infos()},
      {"explore", "quadflow explore [OPTIONS] [--] [SELECTION]", "", explore_option_infos()},
      {"search", "quadflow search [OPTIONS]", "", search_option_infos()},
      {"catalogue", "quadflow catalogue [OPTIONS]", "", catalogue_option_infos()},
      {"catalogue merge", "quadflow catalogue merge OUT.db IN.db...",
       "merge the catalogues IN.db... of one search into OUT.db", catalogue_merge_option_infos()},
      {"gallery", "quadflow gallery [OPTIONS]", "", gallery_option_infos()},
  };
  // A page named after a registered command takes its summary from there, so that text is kept in
  // one place. The names "" and "catalogue merge" match no command, and those pages keep the
  // summary given above.
  for (auto& page : pages) {
    if (const Command* command = find_command(page.name)) page.summary = command->summary;
  }
  return pages;
}

std::string commands_help() {
  std::string text;
  for (const Command& command : commands()) {
    std::string name = command.name;
    // Pads the name so that the summaries line up: "analyze" has 7 characters and gets 13 spaces.
    // The test matters because resize would cut a name longer than 20.
    if (name.size() < 20) name.resize(20, ' ');
    text += "  " + name + " " + command.summary + "\n";
  }
  return text;
}

}  // namespace app

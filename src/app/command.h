// The subcommands of quadflow (`quadflow analyze ...`): each is a file pair in src/app
// (name_command.h / .cpp) and is registered in one place, commands.cpp. The plain form
// `quadflow [OPTIONS] [SELECTION]` is the run, and stays as it was.
#pragma once
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/picture_window.h"

namespace app {

// Exit statuses, of the run and of every subcommand.
constexpr int exit_ok = 0;
constexpr int exit_error = 1;
constexpr int exit_usage = 2;  // a command line that cannot be run
// Interrupted by the user (Ctrl+C, Ctrl+Break): 128 + SIGINT, as a shell reports it.
constexpr int exit_interrupted = 130;

// What main() hands a command beyond its words: the services of the layers the app may
// not see itself (the SDL window).
struct CommandContext {
  platform::PictureWindowOpener open_picture_window;  // empty: no window can be had
};

struct Command {
  const char* name;     // the word after the program name
  const char* summary;  // one line, for the list in quadflow --help
  // Runs the command on the words after its name; returns the exit status. Prints its
  // own --help, and its usage errors through report_usage.
  int (*run)(const std::vector<std::string>& args, const CommandContext& context);
};

// Every subcommand, in the order --help lists them.
const std::vector<Command>& commands();

// The subcommand named `word`, or nullptr.
const Command* find_command(const std::string& word);

// Writes a usage error as one line on standard error (and the detail under it), telling
// where the help is: PROGRAM --help, or PROGRAM COMMAND --help when `command` is not
// empty; `program` is the name the user typed the command as (quadflow, or quadflow-mpi
// for the MPI build). Returns exit_usage.
int report_usage(const UsageError& usage, const std::string& command,
                 const std::string& program = "quadflow");

// The program and every subcommand (catalogue merge too) with its usage line, summary and
// option table: what the manual page and the shell completion are made from.
std::vector<cli::CommandPage> command_pages();

// The list of subcommands for quadflow --help.
std::string commands_help();

}  // namespace app

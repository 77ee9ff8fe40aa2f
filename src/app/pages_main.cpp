// quadflow-pages: writes the manual page (`quadflow-pages man`) or the bash completion
// (`quadflow-pages bash`) of quadflow on standard output, made from the option tables the
// commands parse by, so that neither can drift from what the program takes. The build runs
// it; `cmake --install` installs what it wrote.
#include <cstdio>
#include <string>

#include "app/command.h"
#include "app/options.h"
#include "app/output_status.h"
#include "cli/parser.h"

namespace {

const char* const description =
    "quadflow draws the strange attractor of a simple chaotic flow from 24 angles, 15 degrees apart, "
    "and saves each picture as a 320 x 200, 16-colour bitmap (or PNG, GIF, or true-colour density "
    "pictures). SELECTION is a case letter A to S (either case) or a 31-character case code; a code "
    "that starts with '-' goes after '--'. Without a selection the program asks for a letter.\n\n"
    "The commands analyse a flow (its Lyapunov exponents, equilibria, parameter sweeps and Poincare "
    "sections), explore it in a window, search a space of quadratic flows for chaotic ones into a "
    "catalogue, list and merge catalogues, and build a static gallery site.\n\n"
    "quadflow --help and quadflow COMMAND --help give the full texts: the cases, the sections the "
    "options below point to (Analysis, Density), the files written, the sound, the keys and the exit "
    "statuses.\n\n"
    "Exit status: 0 on success, 1 after a run-time error, 2 for a bad command line, 130 when "
    "interrupted, 128 + N after signal N.";

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc == 2 ? argv[1] : "";
  if (what == "man") {
    const std::string text = std::string(description) + "\n\n" + app::equations_help();
    return app::print_output(stdout, stderr, cli::manual_page("quadflow", QUADFLOW_VERSION, text, app::command_pages()),
                             app::exit_ok);
  }
  if (what == "bash") {
    return app::print_output(stdout, stderr, cli::bash_completion("quadflow", app::command_pages()), app::exit_ok);
  }
  std::fputs("Usage: quadflow-pages man|bash\n", stderr);
  return app::exit_usage;
}

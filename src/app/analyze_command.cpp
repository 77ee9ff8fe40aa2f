#include "app/analyze_command.h"

#include <cstdio>

#include "app/analyze.h"
#include "app/command.h"
#include "app/options.h"
#include "app/run_driver.h"
#include "app/signals.h"

namespace app {

namespace {

// The options of the analysis; the rest of a run's options do not go with it.
const std::vector<std::string>& analyze_options() {
  static const std::vector<std::string> names = {"flow", "time", "transient", "step", "json", "help"};
  return names;
}

}  // namespace

std::string analyze_help_text() {
  return "Usage: quadflow analyze [OPTIONS] [--] [SELECTION | all]\n"
         "\n"
         "Integrates the flow and its variational equations (RK4 in 80-bit reals) and\n"
         "prints the three Lyapunov exponents, largest first, with their standard errors;\n"
         "their sum next to the mean divergence of the field; the Kaplan-Yorke dimension;\n"
         "and a verdict: chaotic, periodic, equilibrium or unbounded. SELECTION is as for\n"
         "a run (a case letter, a 31-character code, or --flow); all gives a table of the\n"
         "19 cases, computed in parallel. The same as quadflow --analyze.\n"
         "\n"
         "Options:\n" +
         options_help(&analyze_options());
}

int run_analyze_command(const std::vector<std::string>& args, const CommandContext&) {
  Options preset;
  preset.mode = Options::Mode::analyze;
  const auto parsed = parse_command_options(args, &analyze_options(), preset, "analyze");
  if (const auto* usage = std::get_if<UsageError>(&parsed)) return report_usage(*usage, "analyze");
  const auto& options = std::get<Options>(parsed);
  if (options.help) {
    std::fputs(analyze_help_text().c_str(), stdout);
    return exit_ok;
  }
  install_signal_handlers(BreakHandling::at_once);
  return run_analysis_mode(options, stdout, stderr);
}

}  // namespace app

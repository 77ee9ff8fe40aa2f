/*
 * Carries out the analyze subcommand, from its arguments to its exit status. Parsing yields either
 * a usage error or a set of options, and requests for help or the version are answered before
 * anything is computed. What remains goes to run_analysis_mode, whose return value becomes the
 * status of the command. The help text joins prose written here with an option list generated from
 * the option descriptions.
 */
#include "app/analyze_command.h"

#include <cstdio>

#include "app/analyze.h"
#include "app/analyze_options.h"
#include "app/command.h"
#include "app/options.h"
#include "app/output_status.h"
#include "app/signals.h"

namespace app {

// Only the list under "Options:" follows analyze_option_infos by itself. The usage lines,
// defaults, verdicts and file name patterns are fixed text, so a change to any of them elsewhere
// has to be repeated here.
std::string analyze_help_text() {
  return "Usage: quadflow analyze [OPTIONS] [--] [SELECTION | all]\n"
         "       quadflow analyze --equilibria [--json] [SELECTION | all]\n"
         "       quadflow analyze --sweep EQ:TERM=LO:HI[:N] [--out DIR] [SELECTION]\n"
         "       quadflow analyze --section PLANE [--out DIR] [SELECTION]\n"
         "       quadflow analyze --map X,Y [--zoom-into X0:X1,Y0:Y1] [--db FILE] [--out DIR]\n"
         "                        SELECTION\n"
         "\n"
         "Integrates the flow and its variational equations (RK4 in double precision,\n"
         "vectorised) and prints the three Lyapunov exponents, largest first, with their\n"
         "standard errors; their sum next to the mean divergence of the field; the\n"
         "Kaplan-Yorke dimension; a verdict: chaotic, conservative (chaotic, volume-\n"
         "preserving), periodic, planar (a positive exponent on an orbit that lies on a\n"
         "plane or curve), equilibrium, drifting, unbounded or doubtful; the checks the\n"
         "verdict passed (sum = mean divergence, no growing volume, middle exponent zero,\n"
         "principal extents, the same figures at half the step); and every equilibrium\n"
         "with the eigenvalues of its Jacobian and its kind. A doubtful verdict names the\n"
         "failed check and a step to try. SELECTION\n"
         "is as for a run (a case letter, a 31-character code, or --flow); all gives a\n"
         "table of the 19 cases, computed in parallel. The same as quadflow --analyze,\n"
         "with the same options.\n"
         "\n"
         "--equilibria prints only the equilibria (every real root of the three quadratic\n"
         "equations, found by a total-degree homotopy, polished and verified).\n"
         "--sweep varies one coefficient, e.g. dx:yz=0.5:1.5:24 (EQ dx, dy or dz; TERM 1, x,\n"
         "y, z, x^2, y^2, z^2, x*y, x*z or y*z; any real LO and HI; N values, default 400),\n"
         "computes the spectrum (with --time, --transient, --step) and the orbit diagram\n"
         "(local maxima of z) of each value on all processors, and writes\n"
         "CaseSEL_sweep_EQ_TERM.png (two panels), .csv and _orbit.csv into DIR.\n"
         "--section PLANE (x=C, y=C or z=C, e.g. z=0) writes the Poincare section (the\n"
         "crossings with the coordinate increasing, after a transient of 1000, over t =\n"
         "20000 unless --transient and --time say otherwise) as CaseSEL_section_z0.png and\n"
         ".csv into DIR.\n"
         "--map X,Y, e.g. dx:yz=0.2:1.6:200,dy:y=-1.6:-0.2:200 (each axis EQ:TERM=LO:HI:N\n"
         "as for --sweep), computes the largest exponent and a verdict (chaotic, periodic,\n"
         "equilibrium, unbounded, doubtful) of every point of the N x M grid, four points\n"
         "in the lanes of a register on all processors, each started from the end of the\n"
         "point before it in its row, at --time 1000 --transient 200 unless they say\n"
         "otherwise, and writes CaseSEL_map_EQ_TERM_EQ_TERM.png and .csv into DIR.\n"
         "--zoom-into gives the axes new ranges (the file names end in _zoom); --db FILE\n"
         "keeps the rows in SQLite, so that a stopped map resumes where it stopped.\n"
         "Files are written under a temporary name and renamed when\n"
         "complete; their paths are printed, one a line.\n"
         "\n"
         "Options:\n" +
         cli::options_help(analyze_option_infos()) + "\n" + equations_help();
}

// The context parameter has no name because this command does not use it. Results go to stdout and
// messages to stderr.
int run_analyze_command(const std::vector<std::string>& args, const CommandContext&) {
  // usage and options below point into this variant and make no copy, so it has to live until the
  // function returns.
  const auto parsed = parse_analyze_options(args);
  // The error must be dealt with first: std::get in the next statement throws when the variant
  // holds the other type. The name "analyze" tells report_usage which command was misused.
  if (const auto* usage = std::get_if<UsageError>(&parsed)) return report_usage(*usage, "analyze");
  const auto& options = std::get<AnalyzeOptions>(parsed);
  // Help is tested before the version, so when both are asked for only the help is printed. Either
  // one leaves the selection unused.
  if (options.help) return print_output(stdout, stderr, analyze_help_text(), exit_ok);
  if (options.version) return print_output(stdout, stderr, version_text(), exit_ok);
  // Installed only now, because the paths above finish without a long computation; it has to
  // precede the run so that the handlers are in place while it works.
  install_signal_handlers(BreakHandling::at_once);
  return run_analysis_mode(options, stdout, stderr);
}

}  // namespace app

// quadflow-mpi: `mpirun -np N quadflow-mpi search [OPTIONS]` runs quadflow search on the
// ranks of an MPI job. Every rank reads the same command line; rank 0 opens the
// catalogue, prints, and hands out the blocks; the others only compute.
// `mpirun -np N quadflow-mpi analyze --map ... SELECTION` spreads the rows of a parameter
// map over the ranks the same way (cluster/map_ranks.h): rank 0 keeps the --db file and
// writes the picture and the numbers.
#include <mpi.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/analysis_plots.h"
#include "app/analyze_options.h"
#include "app/command.h"
#include "app/output_status.h"
#include "app/search_command.h"
#include "app/signals.h"
#include "cluster/cluster.h"
#include "cluster/map_ranks.h"
#include "flow/case_catalogue.h"
#include "parallel/task_group.h"
#include "platform/files.h"
#include "platform/program_break.h"

namespace {

// The name usage errors give the program, so that the help they point to is this one's.
const char* const program_name = "quadflow-mpi";

const char* const usage_text =
    "Usage: mpirun -np N quadflow-mpi search [OPTIONS]\n"
    "       mpirun -np N quadflow-mpi analyze --map AXES [--db FILE] [OPTIONS] SELECTION\n"
    "\n"
    "quadflow search on the ranks of an MPI job: rank 0 hands out the blocks of the\n"
    "search one at a time to whichever rank asks (every rank, rank 0 included, computes\n"
    "on its own threads: --threads, default every processor its affinity allows) and\n"
    "writes the one catalogue. A rank that dies takes only the blocks it held: the\n"
    "search reports them, keeps the rest, and the same command completes it. The\n"
    "options are those of quadflow search (quadflow-mpi search --help).\n"
    "\n"
    "analyze --map spreads the rows of a parameter map over the ranks in the same way and\n"
    "gives the values of quadflow analyze --map; the options are those of quadflow analyze\n"
    "(SELECTION a case letter or a 31-character code).\n";

// The map of `args` (the words after `analyze`) on every rank.
int run_map_on_ranks(const std::vector<std::string>& args, int rank, int ranks) {
  const auto parsed = app::parse_analyze_options(args);
  if (const auto* u = std::get_if<app::UsageError>(&parsed)) {
    if (rank == 0) app::report_usage(*u, "analyze", program_name);
    return app::exit_usage;
  }
  const auto& options = std::get<app::AnalyzeOptions>(parsed);
  if (options.help) {
    if (rank == 0) std::fputs(usage_text, stdout);
    return rank == 0 ? app::finish_output(stdout, stderr, app::exit_ok) : app::exit_ok;
  }
  // The flow: --flow's, a 31-character code, or a case letter (no prompt on the ranks).
  std::string selection = options.selection;
  std::optional<flow::Flow> chosen = options.flow;
  if (!chosen && selection.size() == flow::case_code_length) chosen = flow::flow_of_code(selection);
  if (!chosen) {
    for (char& c : selection) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (const char* found = flow::catalogue_code(selection)) chosen = flow::flow_of_code(found);
  }
  if (options.task != app::AnalyzeOptions::Task::map || !chosen) {
    if (rank == 0) {
      app::report_usage({options.task != app::AnalyzeOptions::Task::map
                             ? "quadflow-mpi analyze takes --map only"
                             : "quadflow-mpi analyze --map needs a case letter, a 31-character code or --flow",
                         ""},
                        "analyze", program_name);
    }
    return app::exit_usage;
  }
  const analysis::MapSettings settings = app::map_settings(options);
  const flow::CoefficientTable& table = chosen->table;
  const std::array<double, 3> start = app::map_start(options, selection);
  if (rank != 0) {
    cluster::serve_map_rows(table, start, settings);
    return app::exit_ok;
  }
  app::MapRowComputer spread;
  spread.compute = [&](const std::vector<int>& rows, const flow::LyapunovProgress& progress) {
    return cluster::spread_map_rows(table, start, settings, rows, progress);
  };
  spread.batch = 16 * static_cast<std::size_t>(parallel::usable_processors()) * static_cast<std::size_t>(ranks);
  auto files = platform::make_disk_file_system();
  const int status = app::run_map(options, selection, *chosen, *files, stdout, stderr, &spread);
  cluster::end_map_rows();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = app::exit_ok;
  if (!args.empty() && args[0] == "analyze") {
    args.erase(args.begin());
    status = run_map_on_ranks(args, rank, ranks);
    MPI_Finalize();
    return status;
  }
  if (args.empty() || args[0] != "search") {
    if (rank == 0) {
      if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(usage_text, stdout);
      } else {
        status = app::report_usage({"the commands are search and analyze --map", ""}, "", program_name);
      }
    }
    MPI_Finalize();
    return args.empty() || (args[0] != "--help" && args[0] != "-h") ? app::exit_usage : app::exit_ok;
  }
  args.erase(args.begin());
  // Every rank parses the same words, so all agree on the search or on the usage error.
  const auto parsed = app::parse_search_arguments(args);
  if (const auto* u = std::get_if<app::UsageError>(&parsed)) {
    if (rank == 0) app::report_usage(*u, "search", program_name);
    MPI_Finalize();
    return app::exit_usage;
  }
  const auto& request = std::get<app::SearchRequest>(parsed);
  if (request.help) {
    if (rank == 0) {
      std::fputs(app::search_help_text().c_str(), stdout);
      status = app::finish_output(stdout, stderr, app::exit_ok);
    }
    MPI_Finalize();
    return status;
  }
  auto stop = [] { return platform::break_signal() != 0; };
  if (rank == 0) {
    cluster::Coordinator coordinator(ranks);
    coordinator.on_stop = [](const std::string& line) {
      std::fprintf(stderr, "quadflow search: %s\n", line.c_str());
      std::fflush(stderr);
    };
    status = app::run_parsed_search(request, [&](const app::SearchRequest& r, search::BlockStore& store,
                                                 const auto& progress, const auto& poll) {
      return coordinator.run(r.parameters, r.shard, store, progress, poll, 0.5, r.space.get());
    });
    // A catalogue that could not be opened: the others are told there is nothing to do.
    coordinator.dismiss(platform::break_signal() ? 0.5 : 0);
  } else {
    app::install_signal_handlers(app::BreakHandling::recorded);
    if (auto e = cluster::work(request.parameters, request.parameters.threads, stop, request.space.get())) {
      std::fprintf(stderr, "quadflow-mpi: rank %d: %s\n", rank, e->c_str());
      status = app::exit_error;
    }
    if (const int s = platform::break_signal()) status = app::exit_status_for_signal(s);
  }
  MPI_Finalize();
  return status;
}

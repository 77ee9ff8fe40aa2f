// quadflow-mpi: `mpirun -np N quadflow-mpi search [OPTIONS]` runs quadflow search on the
// ranks of an MPI job. Every rank reads the same command line; rank 0 opens the
// catalogue, prints, and hands out the blocks; the others only compute.
#include <mpi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/output_status.h"
#include "app/search_command.h"
#include "app/signals.h"
#include "cluster/cluster.h"
#include "platform/program_break.h"

namespace {

// The name usage errors give the program, so that the help they point to is this one's.
const char* const program_name = "quadflow-mpi";

const char* const usage_text =
    "Usage: mpirun -np N quadflow-mpi search [OPTIONS]\n"
    "\n"
    "quadflow search on the ranks of an MPI job: rank 0 hands out the blocks of the\n"
    "search one at a time to whichever rank asks (every rank, rank 0 included, computes\n"
    "on its own threads: --threads, default every processor its affinity allows) and\n"
    "writes the one catalogue. A rank that dies takes only the blocks it held: the\n"
    "search reports them, keeps the rest, and the same command completes it. The\n"
    "options are those of quadflow search (quadflow-mpi search --help).\n";

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = app::exit_ok;
  if (args.empty() || args[0] != "search") {
    if (rank == 0) {
      if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(usage_text, stdout);
      } else {
        status = app::report_usage({"the only command is search", ""}, "", program_name);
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

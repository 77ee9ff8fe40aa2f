// A search on the ranks of an MPI job: every rank makes the same deterministic plan of
// blocks, rank 0 hands the blocks out one request at a time (dynamic balance: a rank that
// meets slow blocks simply asks less often) and records every result in the one
// catalogue; every rank, rank 0 included, computes blocks on its own threads with the
// search's compute_blocks. With one rank this is the single-process search.
//
// Messages (MPI_COMM_WORLD): a worker asks with `request`; rank 0 answers with `assign`
// (a block number, or -1: no more); the worker sends each result as `result` (wire.h
// bytes) and, when it has stopped, `done` (blocks computed and CPU seconds, for the load
// balance). Messages of one sender arrive in order, so a `done` follows its results; the
// blocks a rank was given and never returned are lost, and are what a rerun does.
// Every MPI call is made on the thread that called the functions below (MPI_THREAD_FUNNELED).
// Prints nothing.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "search/driver.h"

namespace cluster {

// What each rank did, for the report of the load balance.
struct RankLoad {
  std::int64_t blocks = 0;
  double cpu_seconds = 0;
  bool finished = false;  // it said `done`
};

class Coordinator {
 public:
  explicit Coordinator(int ranks);

  // Rank 0: runs the search (or its part `shard`) into `store`, computing blocks on
  // `p.threads` threads and handing out blocks to the other ranks until every block is
  // done or `stop` turns true. After a stop it waits at most `grace` for the other ranks'
  // last results. outcome.warnings names the ranks lost and the blocks they took with
  // them, and the load of every rank.
  search::SearchOutcome run(const search::SearchParameters& p, const search::Shard& shard, search::BlockStore& store,
                            const std::function<void(const search::SearchProgress&)>& progress,
                            const std::function<bool()>& stop, double grace_seconds = 0.5);

  // Rank 0, when run was never called (the catalogue could not be opened) or after it:
  // answers every further request with "no more" until each rank has said done (at most
  // `grace_seconds` when it is not 0), so that no rank waits forever.
  void dismiss(double grace_seconds);

  const std::vector<RankLoad>& loads() const { return loads_; }

  // Called once, at once, when `stop` turns true, with a line naming the blocks each other
  // rank holds: when the stop comes from the job ending (a rank died, mpirun ends the
  // rest), this process may be killed before run returns, and the line is what tells
  // which blocks were lost.
  std::function<void(const std::string&)> on_stop;

 private:
  // Handles the messages waiting; `assign` gives the next block for a request.
  void serve(const std::function<std::optional<std::int64_t>()>& assign,
             const std::function<std::optional<std::string>(search::BlockResult&&)>& record);
  int ranks_;
  std::vector<RankLoad> loads_;
  std::vector<std::vector<std::int64_t>> outstanding_;  // by rank: blocks given, not returned
};

// Every other rank: computes the blocks rank 0 hands out on `threads` threads until it
// has no more or `stop` turns true, then says done. An error when a result cannot be sent.
std::optional<std::string> work(const search::SearchParameters& p, int threads, const std::function<bool()>& stop);

}  // namespace cluster

// A search on the ranks of an MPI job: every rank makes the same deterministic plan of
// blocks, rank 0 hands the blocks out one request at a time (dynamic balance: a rank that
// meets slow blocks simply asks less often) and records every result in the one
// catalogue; every rank, rank 0 included, computes blocks on its own threads with the
// search's compute_blocks. With one rank this is the single-process search.
//
// A block's candidates are confirmed apart from its screen: the rank that screens a block
// returns it at once, and rank 0 hands its candidates out as confirmations (before new
// blocks, to ranks that have fewer confirmations waiting than threads) and records the
// block when the last is back, so that the candidates of one block are confirmed on
// several ranks and no rank is left with a long tail of confirmations while the others
// are idle.
//
// Messages (MPI_COMM_WORLD, wire.h bytes): a worker asks with `request` (one byte: 1 when
// it welcomes a confirmation); rank 0 answers with `assign` (a block, a confirmation,
// "later": ask again soon, or "none": no more); the worker sends each
// screened block as `result`, each confirmed candidate as `confirmed` and, when it has
// stopped, `done` (CPU seconds, for the load balance). Messages of one sender arrive in
// order, so a `done` follows its results; the blocks a rank was given (to screen, or a
// candidate of it to confirm) and never returned are lost, and are what a rerun does.
// Every MPI call is made on the thread that called the functions below (MPI_THREAD_FUNNELED).
// Prints nothing.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "search/driver.h"

namespace cluster {

// What each rank did, for the report of the load balance.
struct RankLoad {
  std::int64_t blocks = 0;
  std::int64_t confirmations = 0;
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
  // them, and the load of every rank. `space`, when given, is p.space already made.
  search::SearchOutcome run(const search::SearchParameters& p, const search::Shard& shard, search::BlockStore& store,
                            const std::function<void(const search::SearchProgress&)>& progress,
                            const std::function<bool()>& stop, double grace_seconds = 0.5,
                            const search::Space* space = nullptr);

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
  using Take = std::function<std::optional<std::int64_t>()>;
  using Record = std::function<std::optional<std::string>(search::BlockResult&&)>;
  // Handles the messages waiting; `take` gives the next block of the plan.
  void serve(const Take& take, const Record& record);
  // The work for `rank`: a confirmation (when it welcomes one), a block, later or none.
  search::Work next_for(int rank, bool confirmations_welcome, const Take& take);
  // A block screened by `rank`: recorded at once, or held until its candidates are back.
  void screened(int rank, search::BlockResult&& r, const Record& record);
  // A candidate confirmed by `rank`.
  void confirmed(int rank, search::ConfirmTask&& t, const Record& record);
  // "3, 7 and 2 more"-style list of the held blocks waiting for confirmations.
  std::string pending_list() const;

  struct Pending {
    search::BlockResult result;
    std::size_t remaining = 0;
  };
  int ranks_;
  std::vector<RankLoad> loads_;
  // By rank: blocks given to screen, and the blocks of candidates given to confirm, not
  // returned.
  std::vector<std::vector<std::int64_t>> outstanding_;
  std::int64_t screening_ = 0;                  // blocks given to screen, not returned
  std::map<std::int64_t, Pending> pending_;     // screened, waiting for confirmations
  std::deque<search::ConfirmTask> tasks_;       // candidates not yet handed out
  bool closed_ = false;                         // stopped, or a record failed: no new work
};

// Every other rank: computes the blocks rank 0 hands out on `threads` threads until it
// has no more or `stop` turns true, then says done. An error when a result cannot be sent.
// `space`, when given, is p.space already made.
std::optional<std::string> work(const search::SearchParameters& p, int threads, const std::function<bool()>& stop,
                                const search::Space* space = nullptr);

}  // namespace cluster

/*
 * Shares out the screening of blocks and the confirming of their candidates from rank 0 to the
 * ranks of an MPI job, itself included. The feed in `work` turns its calls into messages, `serve`
 * turns those into `next_for`, `screened` or `confirmed`, and rank 0's own feed calls the same
 * three directly, so local and remote work pass through the same queues. `run` plans, computes,
 * collects the last results and reports; `dismiss` answers ranks that still ask. The coordinator's
 * lists have no lock, so its methods must not run on two threads at once.
 */
#include "cluster/cluster.h"

#include <mpi.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cluster/wire.h"
#include "parallel/task_group.h"

namespace cluster {

namespace {

// Both ends must agree on these numbers, since `serve` chooses how to decode a message by its tag
// alone. Inside Coordinator the plain name `confirmed` means the method, hence the longer name of
// the last tag.
enum Tag { request = 1, assign = 2, result = 3, done = 4, confirmed_tag = 5 };

// User plus system time of the whole process, all its threads together, so it can exceed the
// elapsed time. For example 3 s and 500000 us of user time with 1 s and 250000 us of system time
// give 4.75.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Takes one occurrence of `block` off a rank's list of blocks held.
void release(std::vector<std::int64_t>& given, std::int64_t block) {
  // A block is listed once for each piece of work given, so a rank confirming two candidates of
  // block 7 may hold 7, 7, 9; one return must leave 7, 9. A block that is not listed changes
  // nothing.
  const auto at = std::find(given.begin(), given.end(), block);
  if (at != given.end()) given.erase(at);
}

}  // namespace

// Ranks index both vectors directly, so `ranks` must be at least 1 and cover every rank that can
// send a message.
Coordinator::Coordinator(int ranks)
    : ranks_(ranks), loads_(static_cast<std::size_t>(ranks)), outstanding_(static_cast<std::size_t>(ranks)) {
  loads_[0].finished = true;  // rank 0 is this process
}

// Tries a confirmation, then a new block, and otherwise tells the rank to wait or to end. New
// confirmations arise only from blocks still being screened, so with `screening_` at 0 and no task
// queued nothing more can come, and "none" is final even while other ranks are still confirming.
search::Work Coordinator::next_for(int rank, bool confirmations_welcome, const Take& take) {
  search::Work w;
  if (closed_) return w;  // stopped or failed: no new work
  auto& given = outstanding_[static_cast<std::size_t>(rank)];
  if (confirmations_welcome && !tasks_.empty()) {
    w.kind = search::Work::Kind::confirmation;
    w.task = std::move(tasks_.front());
    tasks_.pop_front();
    given.push_back(w.task.block);
    return w;
  }
  if (const auto b = take()) {
    w.kind = search::Work::Kind::block;
    w.block = *b;
    given.push_back(*b);
    ++screening_;
    return w;
  }
  // Confirmations may still come from the blocks being screened, or wait to be welcome.
  w.kind = screening_ > 0 || !tasks_.empty() ? search::Work::Kind::later : search::Work::Kind::none;
  return w;
}

// Moves a block from screening to confirming. With 3 candidates, block 7 queues tasks 7/0, 7/1 and
// 7/2 and is held with `remaining` 3; without candidates it goes straight to `record`.
void Coordinator::screened(int rank, search::BlockResult&& r, const Record& record) {
  release(outstanding_[static_cast<std::size_t>(rank)], r.block);
  --screening_;
  ++loads_[static_cast<std::size_t>(rank)].blocks;
  if (r.candidates.empty()) {
    if (record) (void)record(std::move(r));
    return;
  }
  for (std::size_t i = 0; i < r.candidates.size(); ++i) {
    tasks_.push_back(search::ConfirmTask{r.block, static_cast<std::int32_t>(i), r.candidates[i]});
  }
  // Both values are read before `r` is moved into the held entry.
  const std::int64_t b = r.block;
  const std::size_t n = r.candidates.size();
  pending_[b] = Pending{std::move(r), n};
}

// Puts one verdict back into its held block. `t.index` is the candidate's position at screening,
// so answers may come back in any order and from different ranks.
void Coordinator::confirmed(int rank, search::ConfirmTask&& t, const Record& record) {
  release(outstanding_[static_cast<std::size_t>(rank)], t.block);
  ++loads_[static_cast<std::size_t>(rank)].confirmations;
  const auto at = pending_.find(t.block);
  if (at == pending_.end() || t.index < 0 || static_cast<std::size_t>(t.index) >= at->second.result.candidates.size()) {
    return;  // cannot happen between ranks of one binary
  }
  Pending& held = at->second;
  // Only the confirmation is taken from the returned task; the rest of the candidate stays as the
  // screen left it.
  held.result.candidates[static_cast<std::size_t>(t.index)].confirmation = std::move(t.candidate.confirmation);
  ++held.result.counts[static_cast<int>(held.result.candidates[static_cast<std::size_t>(t.index)].confirmation.verdict)];
  // The result is moved out before the erase, because `held` refers into the map entry that the
  // erase destroys.
  if (--held.remaining == 0) {
    search::BlockResult done_block = std::move(held.result);
    pending_.erase(at);
    if (record) (void)record(std::move(done_block));
  }
}

std::string Coordinator::pending_list() const {
  std::vector<std::int64_t> blocks;
  for (const auto& [b, held] : pending_) blocks.push_back(b);
  return held_blocks_text(blocks);
}

// Drains every waiting message and returns without blocking when there is none, so it can be
// called between other work.
void Coordinator::serve(const Take& take, const Record& record) {
  for (;;) {
    int waiting = 0;
    MPI_Status status;
    // The probe gives sender, tag and size before anything is received; the receive then names
    // that same sender and tag, so the buffer fits the message it gets.
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
    if (!waiting) return;
    const int from = status.MPI_SOURCE;
    int size = 0;
    MPI_Get_count(&status, MPI_BYTE, &size);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    MPI_Recv(bytes.data(), size, MPI_BYTE, from, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    auto& load = loads_[static_cast<std::size_t>(from)];
    if (status.MPI_TAG == request) {
      const bool welcome = bytes.size() == 1 && bytes[0] == 1;
      const std::string reply = encode_work(next_for(from, welcome, take));
      // The worker blocks until this answer comes, so each request needs exactly one reply, also
      // when there is no work left to give.
      MPI_Send(reply.data(), static_cast<int>(reply.size()), MPI_BYTE, from, assign, MPI_COMM_WORLD);
    } else if (status.MPI_TAG == result) {
      if (auto r = decode_block(bytes)) screened(from, std::move(*r), record);
      // otherwise (cannot happen between ranks of one binary) the block stays lost
    } else if (status.MPI_TAG == confirmed_tag) {
      if (auto t = decode_task(bytes)) confirmed(from, std::move(*t), record);
    } else if (status.MPI_TAG == done) {
      if (bytes.size() == sizeof(double)) std::memcpy(&load.cpu_seconds, bytes.data(), sizeof(double));
      load.finished = true;
    }
  }
}

// Three closures carry the search: `take` draws blocks from the plan, `record` stores finished
// ones, and `poll_stop` notices the stop. They share `stopped` and `error`, the way a failure in
// one reaches the others. When planning fails, it returns before serving any rank, which leaves
// their requests to `dismiss`.
search::SearchOutcome Coordinator::run(const search::SearchParameters& p, const search::Shard& shard,
                                       search::BlockStore& store,
                                       const std::function<void(const search::SearchProgress&)>& progress,
                                       const std::function<bool()>& stop, double grace_seconds,
                                       const search::Space* space) {
  search::SearchOutcome out;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  auto planned = search::plan_search(p, store, shard, space);
  if (auto* e = std::get_if<std::string>(&planned)) {
    out.error = *e;
    return out;
  }
  auto& plan = std::get<search::SearchPlan>(planned);
  bool stopped = false;
  std::optional<std::string> error;
  closed_ = false;
  Take take = [&]() -> std::optional<std::int64_t> {
    if (stopped || error) return std::nullopt;
    // The second argument is twice the thread count but at least 8: 2 threads give 8, 16 threads
    // give 32.
    const auto b = plan.next_block(store, static_cast<std::size_t>(std::max(8, 2 * p.threads)));
    if (plan.error && !error) {
      error = plan.error;
      closed_ = true;
    }
    return b;
  };
  // Callers drop the returned message; the failure lives on in `error`, and the first one is kept.
  // A block enters the summary and the progress only after the store has accepted it.
  Record record = [&](search::BlockResult&& r) -> std::optional<std::string> {
    if (error) return error;
    if (auto e = store.record(r)) {
      error = e;
      closed_ = true;
      return e;
    }
    search::add_block(plan.summary, r);
    if (progress) progress(search::progress_of(plan.summary, elapsed()));
    return std::nullopt;
  };
  // Once true it stays true, and `stop` is not asked again, so `on_stop` is called at most once in
  // a run.
  auto poll_stop = [&] {
    if (!stopped && stop && stop()) {
      stopped = true;
      closed_ = true;
      if (on_stop) {
        std::string held;
        for (int r = 1; r < ranks_; ++r) {
          const auto& given = outstanding_[static_cast<std::size_t>(r)];
          held += (held.empty() ? "" : "; ") +
                  ("rank " + std::to_string(r) + " has " + (given.empty() ? std::string("none") : held_blocks_text(given)));
        }
        if (!pending_.empty()) held += "; waiting for confirmations: " + pending_list();
        on_stop("stopping; blocks under way: " + held +
                " (those not recorded in the end are done by the same command again)");
      }
    }
    return stopped;
  };

  // This rank's own share: the same engine, its work handed out as to any rank, the other
  // ranks served whenever the engine is idle.
  class LocalFeed : public search::BlockFeed {
   public:
    // Holds references only, so `take` and `record` must outlive the feed, as they do inside
    // `run`.
    LocalFeed(Coordinator& c, const Take& t, const Record& r) : c_(c), take_(t), record_(r) {}
    search::Work next_work(bool confirmations_welcome) override {
      return c_.next_for(0, confirmations_welcome, take_);
    }
    std::optional<std::string> deliver(search::BlockResult&& r) override {
      c_.screened(0, std::move(r), record_);
      return std::nullopt;
    }
    std::optional<std::string> deliver_confirmation(search::ConfirmTask&& t) override {
      c_.confirmed(0, std::move(t), record_);
      return std::nullopt;
    }
    bool shares_confirmations() const override { return true; }
    // Other ranks get their answers here while this rank computes.
    void idle() override { c_.serve(take_, record_); }
    // The other ranks wait for the answers to their requests.
    std::chrono::microseconds idle_interval() const override {
      return c_.ranks_ > 1 ? std::chrono::microseconds(200) : std::chrono::microseconds(1000);
    }

   private:
    Coordinator& c_;
    const Take& take_;
    const Record& record_;
  };
  LocalFeed feed(*this, take, record);
  const std::optional<std::string> local = search::compute_blocks(plan.space, p, feed, p.threads, poll_stop);
  if (local && !error) error = local;

  // The others' last blocks.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Rank 0 counts as finished from the start, so this waits for the others alone. Until a stop
  // there is no deadline. Messages are served before the deadline is checked, so results that have
  // already arrived are still taken in.
  for (;;) {
    if (poll_stop() && !deadline) {
      deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(grace_seconds));
    }
    serve(take, record);
    if (std::all_of(loads_.begin(), loads_.end(), [](const RankLoad& l) { return l.finished; })) break;
    if (deadline && std::chrono::steady_clock::now() > *deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  loads_[0].cpu_seconds = cpu_seconds();

  if (!pending_.empty() && !stopped && !error) {
    out.warnings.push_back("blocks " + pending_list() +
                           " were screened but not all their candidates confirmed; run the same command again to "
                           "complete the search");
  }
  // What is still listed for a rank was handed out and never came back. `finished` tells a rank
  // that ended in order from one that was not heard from again.
  for (int r = 1; r < ranks_; ++r) {
    const auto& given = outstanding_[static_cast<std::size_t>(r)];
    if (!loads_[static_cast<std::size_t>(r)].finished) {
      out.warnings.push_back("rank " + std::to_string(r) + " was lost" +
                             (given.empty() ? std::string() : " with blocks " + held_blocks_text(given)) +
                             "; run the same command again to complete the search");
    } else if (!given.empty()) {
      out.warnings.push_back("rank " + std::to_string(r) + " stopped before blocks " + held_blocks_text(given) +
                             "; run the same command again to complete the search");
    }
  }
  std::string balance = "blocks per rank (confirmations, CPU seconds):";
  for (int r = 0; r < ranks_; ++r) {
    const RankLoad& l = loads_[static_cast<std::size_t>(r)];
    char text[96];
    // Adds one entry per rank, such as " 1: 12 (3, 4.56)" for 12 blocks, 3 confirmations and 4.56
    // CPU seconds.
    std::snprintf(text, sizeof text, " %d: %lld (%lld, %.2f)", r, static_cast<long long>(l.blocks),
                  static_cast<long long>(l.confirmations), l.cpu_seconds);
    balance += text;
  }
  // The balance is added on a complete search too, so a warning in the outcome does not by itself
  // mean trouble.
  out.warnings.push_back(balance);
  // Every block handed out is done: the others were recorded by another search.
  if (!error && !stopped && plan.pass == 2) error = plan.count_again(store);
  out.error = error;
  out.summary = plan.summary;
  // Judged by the blocks missing, not by the stop request: a search that lost blocks with a rank
  // counts as stopped, and one whose last block arrived after the request does not.
  out.summary.stopped = out.summary.blocks_done < out.summary.blocks_total && !out.error;
  out.summary.seconds = elapsed();
  return out;
}

// Passes a `take` that yields nothing and an empty `Record`, so results that still arrive are
// received and counted but not stored. A grace of 0 means no time limit.
void Coordinator::dismiss(double grace_seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(grace_seconds));
  while (!std::all_of(loads_.begin(), loads_.end(), [](const RankLoad& l) { return l.finished; })) {
    serve([] { return std::optional<std::int64_t>(); }, {});
    if (grace_seconds > 0 && std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs the same engine as rank 0, with a feed that asks for work by message. A thread count of 0
// or less means all usable processors.
std::optional<std::string> work(const search::SearchParameters& p, int threads, const std::function<bool()>& stop,
                                const search::Space* made_space) {
  auto made = made_space ? std::variant<search::Space, search::SpecError>(*made_space) : search::Space::make(p.space);
  if (auto* e = std::get_if<search::SpecError>(&made)) return e->message;
  const auto& space = std::get<search::Space>(made);

  class RemoteFeed : public search::BlockFeed {
   public:
    explicit RemoteFeed(int threads) : threads_(threads) {}
    // An answer that cannot be decoded ends the work just as "none" does, and after either no
    // further request is sent. The single byte must be exactly 1 to welcome a confirmation, which
    // is what `serve` tests for.
    search::Work next_work(bool confirmations_welcome) override {
      if (finished_) return {};
      const char welcome = confirmations_welcome ? 1 : 0;
      MPI_Send(&welcome, 1, MPI_BYTE, 0, request, MPI_COMM_WORLD);
      MPI_Status status;
      MPI_Probe(0, assign, MPI_COMM_WORLD, &status);
      int size = 0;
      MPI_Get_count(&status, MPI_BYTE, &size);
      std::string bytes(static_cast<std::size_t>(size), '\0');
      MPI_Recv(bytes.data(), size, MPI_BYTE, 0, assign, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      auto w = decode_work(bytes);
      if (!w || w->kind == search::Work::Kind::none) {
        finished_ = true;
        return {};
      }
      return std::move(*w);
    }
    std::optional<std::string> deliver(search::BlockResult&& r) override {
      return send(encode_block(r), result, "a result");
    }
    std::optional<std::string> deliver_confirmation(search::ConfirmTask&& t) override {
      return send(encode_task(t), confirmed_tag, "a confirmation");
    }
    bool shares_confirmations() const override { return true; }
    // One piece of work waiting per thread: enough that a thread need not wait for rank
    // 0, and little, so that the work stays with rank 0 for whichever rank frees up first.
    std::size_t read_ahead(int) const override { return static_cast<std::size_t>(threads_); }

   private:
    static std::optional<std::string> send(const std::string& bytes, int tag, const char* what) {
      if (MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, 0, tag, MPI_COMM_WORLD) != MPI_SUCCESS) {
        return std::string("cannot send ") + what + " to rank 0";
      }
      return std::nullopt;
    }
    int threads_;
    bool finished_ = false;
  };
  const int t = threads > 0 ? threads : parallel::usable_processors();
  RemoteFeed feed(t);
  const auto error = search::compute_blocks(space, p, feed, t, stop);
  const double cpu = cpu_seconds();
  // Sent after an error or a stop as well, since rank 0 waits for it. It must come after
  // `compute_blocks`: sent earlier, it could let rank 0 stop listening while results are still to
  // come.
  MPI_Send(&cpu, static_cast<int>(sizeof cpu), MPI_BYTE, 0, done, MPI_COMM_WORLD);
  return error;
}

}  // namespace cluster

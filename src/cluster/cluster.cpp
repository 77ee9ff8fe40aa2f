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

enum Tag { request = 1, assign = 2, result = 3, done = 4 };

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string block_list(const std::vector<std::int64_t>& blocks) {
  std::string s;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i == 8) return s + " and " + std::to_string(blocks.size() - 8) + " more";
    s += (i ? ", " : "") + std::to_string(blocks[i]);
  }
  return s;
}

}  // namespace

Coordinator::Coordinator(int ranks)
    : ranks_(ranks), loads_(static_cast<std::size_t>(ranks)), outstanding_(static_cast<std::size_t>(ranks)) {
  loads_[0].finished = true;  // rank 0 is this process
}

void Coordinator::serve(const std::function<std::optional<std::int64_t>()>& assign_next,
                        const std::function<std::optional<std::string>(search::BlockResult&&)>& record) {
  for (;;) {
    int waiting = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
    if (!waiting) return;
    const int from = status.MPI_SOURCE;
    int size = 0;
    MPI_Get_count(&status, MPI_BYTE, &size);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    MPI_Recv(bytes.data(), size, MPI_BYTE, from, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    auto& load = loads_[static_cast<std::size_t>(from)];
    auto& given = outstanding_[static_cast<std::size_t>(from)];
    if (status.MPI_TAG == request) {
      const auto b = assign_next();
      const std::int64_t block = b ? *b : -1;
      if (b) given.push_back(block);
      MPI_Send(&block, 1, MPI_INT64_T, from, assign, MPI_COMM_WORLD);
    } else if (status.MPI_TAG == result) {
      auto r = decode_block(bytes);
      if (!r) continue;  // cannot happen between ranks of one binary; the block stays lost
      given.erase(std::remove(given.begin(), given.end(), r->block), given.end());
      ++load.blocks;
      if (record) (void)record(std::move(*r));
    } else if (status.MPI_TAG == done) {
      if (bytes.size() == sizeof(double)) std::memcpy(&load.cpu_seconds, bytes.data(), sizeof(double));
      load.finished = true;
    }
  }
}

search::SearchOutcome Coordinator::run(const search::SearchParameters& p, const search::Shard& shard,
                                       search::BlockStore& store,
                                       const std::function<void(const search::SearchProgress&)>& progress,
                                       const std::function<bool()>& stop, double grace_seconds) {
  search::SearchOutcome out;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  auto planned = search::plan_search(p, store, shard);
  if (auto* e = std::get_if<std::string>(&planned)) {
    out.error = *e;
    return out;
  }
  auto& plan = std::get<search::SearchPlan>(planned);
  std::size_t next = 0;
  bool stopped = false;
  std::optional<std::string> error;
  auto take = [&]() -> std::optional<std::int64_t> {
    if (stopped || error || next >= plan.todo.size()) return std::nullopt;
    return plan.todo[next++];
  };
  auto record = [&](search::BlockResult&& r) -> std::optional<std::string> {
    if (error) return error;
    if (auto e = store.record(r)) {
      error = e;
      return e;
    }
    search::add_block(plan.summary, r);
    if (progress) progress(search::progress_of(plan.summary, elapsed()));
    return std::nullopt;
  };
  auto poll_stop = [&] {
    if (!stopped && stop && stop()) {
      stopped = true;
      if (on_stop) {
        std::string held;
        for (int r = 1; r < ranks_; ++r) {
          const auto& given = outstanding_[static_cast<std::size_t>(r)];
          held += (held.empty() ? "" : "; ") +
                  ("rank " + std::to_string(r) + " has " + (given.empty() ? std::string("none") : block_list(given)));
        }
        on_stop("stopping; blocks under way: " + held +
                " (those not recorded in the end are done by the same command again)");
      }
    }
    return stopped;
  };

  // This rank's own share: the same engine, its feed the plan itself, the other ranks
  // served whenever the engine is idle.
  class LocalFeed : public search::BlockFeed {
   public:
    LocalFeed(Coordinator& c, decltype(take)& t, decltype(record)& r) : c_(c), take_(t), record_(r) {}
    std::optional<std::int64_t> next_block() override {
      const auto b = take_();
      if (b) ++own;
      return b;
    }
    std::optional<std::string> deliver(search::BlockResult&& r) override { return record_(std::move(r)); }
    void idle() override { c_.serve(take_, record_); }
    std::int64_t own = 0;

   private:
    Coordinator& c_;
    decltype(take)& take_;
    decltype(record)& record_;
  };
  LocalFeed feed(*this, take, record);
  const std::optional<std::string> local = search::compute_blocks(plan.space, p, feed, p.threads, poll_stop);
  if (local && !error) error = local;
  loads_[0].blocks = feed.own;

  // The others' last blocks.
  std::optional<std::chrono::steady_clock::time_point> deadline;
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

  for (int r = 1; r < ranks_; ++r) {
    const auto& given = outstanding_[static_cast<std::size_t>(r)];
    if (!loads_[static_cast<std::size_t>(r)].finished) {
      out.warnings.push_back("rank " + std::to_string(r) + " was lost" +
                             (given.empty() ? std::string() : " with blocks " + block_list(given)) +
                             "; run the same command again to complete the search");
    } else if (!given.empty()) {
      out.warnings.push_back("rank " + std::to_string(r) + " stopped before blocks " + block_list(given) +
                             "; run the same command again to complete the search");
    }
  }
  std::string balance = "blocks per rank (CPU seconds):";
  for (int r = 0; r < ranks_; ++r) {
    char text[64];
    std::snprintf(text, sizeof text, " %d: %lld (%.2f)", r, static_cast<long long>(loads_[static_cast<std::size_t>(r)].blocks),
                  loads_[static_cast<std::size_t>(r)].cpu_seconds);
    balance += text;
  }
  out.warnings.push_back(balance);
  out.error = error;
  out.summary = plan.summary;
  out.summary.stopped = out.summary.blocks_done < out.summary.blocks_total && !out.error;
  out.summary.seconds = elapsed();
  return out;
}

void Coordinator::dismiss(double grace_seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(grace_seconds));
  while (!std::all_of(loads_.begin(), loads_.end(), [](const RankLoad& l) { return l.finished; })) {
    serve([] { return std::nullopt; }, {});
    if (grace_seconds > 0 && std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::optional<std::string> work(const search::SearchParameters& p, int threads, const std::function<bool()>& stop) {
  auto made = search::Space::make(p.space);
  if (auto* e = std::get_if<search::SpecError>(&made)) return e->message;
  const auto& space = std::get<search::Space>(made);

  class RemoteFeed : public search::BlockFeed {
   public:
    explicit RemoteFeed(int threads) : threads_(threads) {}
    std::optional<std::int64_t> next_block() override {
      if (finished_) return std::nullopt;
      MPI_Send(nullptr, 0, MPI_BYTE, 0, request, MPI_COMM_WORLD);
      std::int64_t block = -1;
      MPI_Recv(&block, 1, MPI_INT64_T, 0, assign, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      if (block < 0) {
        finished_ = true;
        return std::nullopt;
      }
      return block;
    }
    std::optional<std::string> deliver(search::BlockResult&& r) override {
      const std::string bytes = encode_block(r);
      if (MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, 0, result, MPI_COMM_WORLD) != MPI_SUCCESS) {
        return std::string("cannot send a result to rank 0");
      }
      return std::nullopt;
    }
    // One block waiting per thread: enough that a thread need not wait for rank 0, and
    // few, so that the blocks stay with rank 0 for whichever rank frees up first.
    std::size_t read_ahead(int) const override { return static_cast<std::size_t>(threads_); }

   private:
    int threads_;
    bool finished_ = false;
  };
  const int t = threads > 0 ? threads : parallel::usable_processors();
  RemoteFeed feed(t);
  const auto error = search::compute_blocks(space, p, feed, t, stop);
  const double cpu = cpu_seconds();
  MPI_Send(&cpu, static_cast<int>(sizeof cpu), MPI_BYTE, 0, done, MPI_COMM_WORLD);
  return error;
}

}  // namespace cluster

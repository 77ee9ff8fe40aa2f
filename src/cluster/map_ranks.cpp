#include "cluster/map_ranks.h"

#include <mpi.h>

#include <algorithm>
#include <limits>
#include <string>

namespace cluster {

namespace {

int rank_count() {
  int ranks = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  return ranks;
}

int this_rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

// The positions in the list of rows of `rank`'s share: groups of four, dealt round-robin.
std::vector<std::size_t> share_of(std::size_t count, int rank, int ranks) {
  std::vector<std::size_t> share;
  for (std::size_t k = 0; k < count; ++k) {
    if (static_cast<int>((k / 4) % static_cast<std::size_t>(ranks)) == rank) share.push_back(k);
  }
  return share;
}

// The list of rows from rank 0 (empty: no more).
std::vector<int> receive_rows(const std::vector<int>& rows) {
  long long count = static_cast<long long>(rows.size());
  MPI_Bcast(&count, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
  std::vector<int> list = rows;
  list.resize(static_cast<std::size_t>(count));
  if (count > 0) MPI_Bcast(list.data(), static_cast<int>(count), MPI_INT, 0, MPI_COMM_WORLD);
  return list;
}

// This rank's share of `rows`, computed, and gathered at rank 0 (whose result holds all
// points in the order of `rows`; the others' is empty). The rows' bytes must fit an int,
// MPI's count (compute_and_gather cuts the rows so).
std::vector<analysis::MapPoint> compute_and_gather_part(const flow::CoefficientTable& table,
                                                        const std::array<double, 3>& start,
                                                        const analysis::MapSettings& settings,
                                                        const std::vector<int>& rows,
                                                        const flow::LyapunovProgress& progress) {
  const int ranks = rank_count(), rank = this_rank();
  const std::size_t columns = static_cast<std::size_t>(settings.x.count);
  const std::vector<std::size_t> mine = share_of(rows.size(), rank, ranks);
  std::vector<int> my_rows;
  for (std::size_t k : mine) my_rows.push_back(rows[k]);
  const std::vector<analysis::MapPoint> points = analysis::map_rows(table, start, settings, my_rows, 0, progress);
  std::string bytes;
  bytes.reserve(points.size() * analysis::map_point_size);
  for (const auto& p : points) bytes += analysis::map_point_bytes(p);
  // The byte counts of the shares are known to every rank; the gather takes them whole.
  std::vector<int> counts(static_cast<std::size_t>(ranks)), offsets(static_cast<std::size_t>(ranks));
  int total = 0;
  for (int r = 0; r < ranks; ++r) {
    counts[static_cast<std::size_t>(r)] =
        static_cast<int>(share_of(rows.size(), r, ranks).size() * columns * analysis::map_point_size);
    offsets[static_cast<std::size_t>(r)] = total;
    total += counts[static_cast<std::size_t>(r)];
  }
  std::string all(rank == 0 ? static_cast<std::size_t>(total) : 0, '\0');
  MPI_Gatherv(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, all.data(), counts.data(), offsets.data(),
              MPI_BYTE, 0, MPI_COMM_WORLD);
  std::vector<analysis::MapPoint> out;
  if (rank != 0) return out;
  out.resize(rows.size() * columns);
  std::size_t at = 0;
  for (int r = 0; r < ranks; ++r) {
    for (std::size_t k : share_of(rows.size(), r, ranks)) {
      for (std::size_t i = 0; i < columns; ++i, at += analysis::map_point_size) {
        out[k * columns + i] = *analysis::map_point_from_bytes(std::string_view(all).substr(at, analysis::map_point_size));
      }
    }
  }
  return out;
}

// compute_and_gather_part over pieces of `rows` whose bytes fit MPI's int counts (a
// 20000-column row is 1.4 MB, so a batch of some 1500 such rows would not). Every rank
// cuts the same rows the same way.
std::vector<analysis::MapPoint> compute_and_gather(const flow::CoefficientTable& table, const std::array<double, 3>& start,
                                                   const analysis::MapSettings& settings, const std::vector<int>& rows,
                                                   const flow::LyapunovProgress& progress) {
  const std::size_t row_bytes =
      std::max<std::size_t>(1, static_cast<std::size_t>(settings.x.count) * analysis::map_point_size);
  const std::size_t most_rows =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::numeric_limits<int>::max()) / row_bytes);
  if (rows.size() <= most_rows) return compute_and_gather_part(table, start, settings, rows, progress);
  std::vector<analysis::MapPoint> out;
  for (std::size_t at = 0; at < rows.size(); at += most_rows) {
    const std::vector<int> piece(rows.begin() + static_cast<std::ptrdiff_t>(at),
                                 rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + most_rows)));
    const double before = static_cast<double>(at), total = static_cast<double>(rows.size());
    const double share = static_cast<double>(piece.size());
    auto got = compute_and_gather_part(table, start, settings, piece, [&](double f) {
      if (progress) progress((before + f * share) / total);
    });
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

}  // namespace

std::vector<analysis::MapPoint> spread_map_rows(const flow::CoefficientTable& table, const std::array<double, 3>& start,
                                                const analysis::MapSettings& settings, const std::vector<int>& rows,
                                                const flow::LyapunovProgress& progress) {
  if (rows.empty()) return {};
  const std::vector<int> list = receive_rows(rows);
  return compute_and_gather(table, start, settings, list, progress);
}

void end_map_rows() { receive_rows({}); }

void serve_map_rows(const flow::CoefficientTable& table, const std::array<double, 3>& start,
                    const analysis::MapSettings& settings) {
  while (true) {
    const std::vector<int> rows = receive_rows({});
    if (rows.empty()) return;
    compute_and_gather(table, start, settings, rows, {});
  }
}

}  // namespace cluster

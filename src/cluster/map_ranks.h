// A parameter map (quadflow analyze --map) on the ranks of an MPI job: rank 0 hands each
// batch of rows to every rank at once (MPI_Bcast of the row list), each rank computes its
// share (groups of four rows of the list, dealt round-robin: the rows of one group run in
// the lanes of one register) on its own threads with analysis::map_rows, and rank 0
// gathers the points (MPI_Gatherv of their bytes) in the order of the list. A row's
// values depend on the row alone (analysis/lyapunov_map.h), so K ranks give the values of
// one. Every MPI call is made on the calling thread. Prints nothing.
#pragma once
#include <array>
#include <vector>

#include "analysis/lyapunov_map.h"

namespace cluster {

// Rank 0: the points of `rows` (as analysis::map_rows), computed on every rank; the other
// ranks must be in serve_map_rows. `progress` sees rank 0's own share.
std::vector<analysis::MapPoint> spread_map_rows(const flow::CoefficientTable& table, const std::array<double, 3>& start,
                                                const analysis::MapSettings& settings, const std::vector<int>& rows,
                                                const flow::LyapunovProgress& progress = {});

// Rank 0, after its last batch: the other ranks leave serve_map_rows.
void end_map_rows();

// Every other rank: computes its share of each batch rank 0 hands out until end_map_rows.
void serve_map_rows(const flow::CoefficientTable& table, const std::array<double, 3>& start,
                    const analysis::MapSettings& settings);

}  // namespace cluster

// The bytes a block's result travels in between the ranks of a cluster search: a plain,
// fixed layout of the machine's own integers and doubles (all ranks run the same binary
// on the same architecture), so a result decodes to exactly the values computed.
// Pure: no MPI here.
//
// Layout: int64 block, int64 classes, 5 x int64 counts, int64 n, then n candidates of
//   30 x int16 tenths; int32 screen verdict; double exponent, end_time, extent;
//   int32 verdict; 3 doubles exponents; 3 doubles standard errors; double kaplan_yorke,
//   mean_divergence; int64 reason length and its bytes.
#pragma once
#include <optional>
#include <string>

#include "search/driver.h"

namespace cluster {

std::string encode_block(const search::BlockResult& r);
// nullopt when the bytes are not a whole encoded block.
std::optional<search::BlockResult> decode_block(const std::string& bytes);

}  // namespace cluster

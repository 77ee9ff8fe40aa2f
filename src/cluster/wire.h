// The bytes a block's result travels in between the ranks of a cluster search: a plain,
// fixed layout of the machine's own integers and doubles (all ranks run the same binary
// on the same architecture), so a result decodes to exactly the values computed.
// Pure: no MPI here.
//
// A candidate: 30 x int32 units (search::Flow); int32 screen verdict; double exponent,
//   end_time, extent; int32 verdict; 3 doubles exponents; 3 doubles standard errors; double
//   kaplan_yorke, mean_divergence; int64 reason length and its bytes; int64 number of
//   checks, and for each its int64 name length and bytes, double value, double limit and
//   int8 passed (0 or 1); int32 the flow's scale.
// A block: int64 block, int64 classes, 5 x int64 counts, int64 n, then n candidates.
// A confirmation task: int64 block, int32 index, a candidate.
// A piece of work: int8 kind (search::Work::Kind), then for a block its int64 number and
//   for a confirmation the task.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "search/driver.h"

namespace cluster {

std::string encode_block(const search::BlockResult& r);
// nullopt when the bytes are not a whole encoded block.
std::optional<search::BlockResult> decode_block(const std::string& bytes);
std::string encode_task(const search::ConfirmTask& t);
std::optional<search::ConfirmTask> decode_task(const std::string& bytes);
std::string encode_work(const search::Work& w);
std::optional<search::Work> decode_work(const std::string& bytes);

// The blocks a rank holds, for a report: each block once, in order ("3, 7 (4 pieces)"
// where a rank holds a block's screen or several of its confirmations), the first eight
// and "and N more".
std::string held_blocks_text(std::vector<std::int64_t> blocks);

}  // namespace cluster

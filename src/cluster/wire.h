// The bytes a block's result travels in between the ranks of a cluster search: a plain,
// fixed layout of the machine's own integers and doubles (all ranks run the same binary
// on the same architecture), so a result decodes to exactly the values computed.
// Pure: no MPI here.
//
// A candidate: 30 x int32 units (search::Flow); int32 screen verdict; double exponent,
//   end_time, extent; int32 verdict; 3 doubles exponents; 3 doubles standard errors; double
//   kaplan_yorke, mean_divergence; int64 reason length and its bytes; int32 the flow's scale.
// A block: int64 block, int64 classes, 5 x int64 counts, int64 n, then n candidates.
// A confirmation task: int64 block, int32 index, a candidate.
// A piece of work: int8 kind (search::Work::Kind), then for a block its int64 number and
//   for a confirmation the task.
#pragma once
#include <optional>
#include <string>

#include "search/driver.h"

namespace cluster {

std::string encode_block(const search::BlockResult& r);
// nullopt when the bytes are not a whole encoded block.
std::optional<search::BlockResult> decode_block(const std::string& bytes);
std::string encode_task(const search::ConfirmTask& t);
std::optional<search::ConfirmTask> decode_task(const std::string& bytes);
std::string encode_work(const search::Work& w);
std::optional<search::Work> decode_work(const std::string& bytes);

}  // namespace cluster

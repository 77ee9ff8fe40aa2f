// Runs independent pieces of work of the analysis on the shared worker pool
// (parallel::TaskGroup) and reports their combined progress on the calling thread. Knows
// nothing of what the pieces compute; never prints.
#pragma once
#include <functional>

#include "flow/lyapunov.h"

namespace analysis {

// Where one piece of work records how far it is (0 to 1); safe to call from its thread.
using ProgressSlot = std::function<void(double)>;

// Calls work(i, slot) for every i below `count` on up to `threads` threads of a
// parallel::TaskGroup (clamped to 1 .. count) and returns when all have ended.
// `progress`, when set, is called on the calling thread about ten times a second and
// once at the end with the mean of the pieces' fractions. An exception thrown by a piece
// (std::bad_alloc, say) is thrown again here, on the calling thread, once the pieces
// running have ended; the pieces not yet started then are not run. An exception thrown
// by `progress` stops the work too: no piece starts after it, each running piece ends at
// its next report to its slot, and the exception reaches the caller once none runs.
void run_with_progress(int count, int threads,
                       const std::function<void(int, const ProgressSlot&)>& work,
                       const flow::LyapunovProgress& progress = {});

}  // namespace analysis

// Runs independent pieces of work on several threads and reports their combined
// progress on the calling thread. Used by the batch spectrum, the sweeps and the section;
// to be replaced by the program's shared worker pool when the analysis is wired to it.
#pragma once
#include <cstddef>
#include <functional>

namespace analysis {

// Where one piece of work records how far it is (0 to 1); safe to call from its thread.
class ProgressSlot {
 public:
  explicit ProgressSlot(double* cell) : cell_(cell) {}
  void set(double fraction) const;

 private:
  double* cell_;
};

// Calls work(i, slot) for every i below `count`, on up to `threads` threads (0: one per
// processor, never more than `count`), and returns when all are done. `progress`, when
// set, is called on the calling thread about ten times a second and once at the end with
// the mean of the pieces' fractions.
void parallel_for(std::size_t count, unsigned threads,
                  const std::function<void(std::size_t, const ProgressSlot&)>& work,
                  const std::function<void(double)>& progress = {});

}  // namespace analysis

// Long calls of the Python module: the work runs on a thread of its own (its parallel
// parts on the process's worker pool) while the calling thread, without the GIL, waits for it and asks
// Python every 20 ms whether a signal came (PyErr_CheckSignals: Ctrl+C runs Python's
// handler there, which raises KeyboardInterrupt). Then the work is told to stop through
// its Cancel, the call waits until it has, and the exception goes to Python: other
// threads run while the work does, and nothing the work was making is left half done
// (it drops or rolls back what it has not finished, as it does on the command line's
// Ctrl+C).
#pragma once
#include <atomic>
#include <functional>

namespace python {

// Thrown by Cancel::check to unwind a computation that was told to stop; it ends at
// run_interruptible.
struct Stopped {};

class Cancel {
 public:
  bool requested() const { return flag_.load(std::memory_order_relaxed); }
  // For the progress callbacks of the computations that have no stop of their own (the
  // spectrum, the sweep): they unwind by this exception (analysis/work_progress.h).
  void check() const {
    if (requested()) throw Stopped{};
  }
  void request() { flag_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> flag_{false};
};

// Runs work(cancel) as described above; called with the GIL held. Rethrows what the
// work threw (but Stopped), or throws pybind11::error_already_set for the signal
// handler's exception.
void run_interruptible(const std::function<void(const Cancel&)>& work);

}  // namespace python

#include "interruptible.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace python {

namespace py = pybind11;

void run_interruptible(const std::function<void(const Cancel&)>& work) {
  Cancel cancel;
  std::exception_ptr failure;
  bool interrupted = false;
  {
    py::gil_scoped_release released;
    // The call runs on a thread of its own, not as a task of the pool: a task that waits
    // for work it gave the pool helps with that work, and a progress report (where the
    // computations see the stop) would then wait for a whole piece of it.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread call([&] {
      try {
        work(cancel);
      } catch (const Stopped&) {
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
      ended.notify_all();
    });
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) break;
      }
      if (interrupted) continue;
      py::gil_scoped_acquire held;
      if (PyErr_CheckSignals() != 0) {
        interrupted = true;
        cancel.request();
      }
    }
    call.join();
  }
  // The handler's exception is still this thread's error indicator.
  if (interrupted) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace python

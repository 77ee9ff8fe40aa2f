#include "interruptible.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <exception>

#include "parallel/task_group.h"

namespace python {

namespace py = pybind11;

void run_interruptible(const std::function<void(const Cancel&)>& work) {
  Cancel cancel;
  std::exception_ptr failure;
  bool interrupted = false;
  {
    py::gil_scoped_release released;
    parallel::TaskGroup group(1, 1, [&](int) {
      try {
        work(cancel);
      } catch (const Stopped&) {
      } catch (...) {
        failure = std::current_exception();
      }
    });
    while (!group.wait_for(std::chrono::milliseconds(20))) {
      if (interrupted) continue;
      py::gil_scoped_acquire held;
      if (PyErr_CheckSignals() != 0) {
        interrupted = true;
        cancel.request();
      }
    }
  }
  // The handler's exception is still this thread's error indicator.
  if (interrupted) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace python

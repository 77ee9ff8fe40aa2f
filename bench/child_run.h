// Whole runs of a program for the benchmarks that time the program as users run it: one
// child process, its standard input and output on /dev/null, timed from before the fork
// to after it is reaped.
#pragma once
#include <sched.h>

#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  bool ok = false;         // it ran and exited with status 0
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user and system time
  double peak_rss_mb = 0;  // largest resident size
};

// Runs `binary` with `args` on the given processors (all this process may use when null).
ChildRun run_child(const std::string& binary, const std::vector<std::string>& args,
                   const cpu_set_t* processors = nullptr);

}  // namespace bench

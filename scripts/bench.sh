#!/usr/bin/env bash
# Builds quadflow and its benchmarks (Release) and runs the speed benchmarks: the plain
# integration that is the yardstick, the integrator and the projection, the response to
# ESC, and whole runs of case S on every processor and on two. Ends with the three ratios
# and the peak memory of a run. Extra arguments go to the benchmark binary, for example
# --benchmark_filter=FullRun to run only the whole runs and the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
build/bench/speed_bench "$@"

#!/usr/bin/env bash
# Configures and builds quadflow into build/ (Release): everything, or with --program
# first only the program itself (build/quadflow), not the tests and benchmarks. Other
# arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
target=()
if [ "${1:-}" = "--program" ]; then
  target=(--target quadflow)
  shift
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build -j "$(nproc)" "${target[@]}"

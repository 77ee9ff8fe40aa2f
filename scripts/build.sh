#!/usr/bin/env bash
# Configures and builds quadflow into build/ (Release): everything that can be built here
# (the tests where GoogleTest is found, the benchmarks where Google Benchmark is), or with
# --program only the program itself (build/quadflow). Other arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
target=()
if [ "${1:-}" = "--program" ]; then
  target=(--target quadflow)
  shift
fi
# Of CMake's report, only the line that says what is built besides the program.
if ! configured=$(cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@"); then
  echo "$configured"
  exit 1
fi
grep '^-- quadflow:' <<<"$configured" || true
cmake --build build -j "$(nproc)" "${target[@]}"

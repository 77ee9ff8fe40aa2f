#!/usr/bin/env bash
# Builds the case code fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer with float-cast-overflow) into build-fuzz/ and runs it.
#   bash scripts/fuzz.sh [SECONDS] [extra libFuzzer options...]   (default: 600 seconds)
# The working corpus grows in build-fuzz/corpus, seeded from tests/data/fuzz_corpus; a
# finding is written to build-fuzz/artifacts/ and makes the script fail. Add a finding to
# tests/data/fuzz_corpus once fixed, so that the normal test suite replays it; to refresh
# tests/data/fuzz_corpus/found from a longer run, merge into an empty directory:
#   build-fuzz/case_code_fuzz -merge=1 NEW tests/data/fuzz_corpus build-fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DQUADFLOW_FUZZ=ON -DQUADFLOW_TESTS=OFF -DQUADFLOW_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target case_code_fuzz

mkdir -p build-fuzz/corpus build-fuzz/artifacts
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec build-fuzz/case_code_fuzz -max_len=40 -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix=build-fuzz/artifacts/ "$@" build-fuzz/corpus tests/data/fuzz_corpus

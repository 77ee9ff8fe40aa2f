#!/usr/bin/env bash
# Sets up, builds and runs the tests, with warnings as errors (QUADFLOW_WERROR).
#   bash scripts/test.sh           every test: the normal build, then the sanitizer build
#   bash scripts/test.sh --quick   the unit tier only (ctest -L unit), in the normal build
set -euo pipefail
cd "$(dirname "$0")/.."
quick=false
case "${1:-}" in
  --quick) quick=true ;;
  "") ;;
  *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
checked=(-DQUADFLOW_WERROR=ON -DQUADFLOW_TESTS=ON)
# Everything is installed here, so a test that finds a component missing fails instead of
# skipping (tests/support/components.h).
export QUADFLOW_ALL_COMPONENTS=1

bash scripts/setup.sh
bash scripts/build.sh "${checked[@]}" -DQUADFLOW_BENCH=ON -DQUADFLOW_PYTHON=ON
if $quick; then
  (cd build && ctest --output-on-failure -j "$(nproc)" -L '^unit$')
  exit 0
fi
(cd build && ctest --output-on-failure -j "$(nproc)")

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer (float-cast-overflow
# included): any finding aborts the test that met it.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Release -DQUADFLOW_SANITIZE=ON "${checked[@]}" >/dev/null
cmake --build build-sanitize -j "$(nproc)"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j "$(nproc)")

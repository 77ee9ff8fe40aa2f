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

# A build tree made here for the first time (a fresh clone, CI) is made for Ninja: it
# compiles a target's sources while the libraries it links are still being built, where
# make waits for them, so that two processors stay busy (the sanitizer build took 4 min
# 22 s with Ninja and 5 min 4 s with make, side by side on two processors each). A tree
# that exists keeps the generator it was made with.
generator_of() {
  if [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then echo "-GNinja"; fi
}
bash scripts/setup.sh
normal_generator=($(generator_of build))
sanitize_generator=($(generator_of build-sanitize))
bash scripts/build.sh "${normal_generator[@]}" "${checked[@]}" -DQUADFLOW_BENCH=ON -DQUADFLOW_PYTHON=ON
if $quick; then
  (cd build && ctest --output-on-failure -j "$(nproc)" -L '^unit$')
  exit 0
fi
(cd build && ctest --output-on-failure -j "$(nproc)")

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer (float-cast-overflow
# included): any finding aborts the test that met it.
cmake -S . -B build-sanitize "${sanitize_generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQUADFLOW_SANITIZE=ON "${checked[@]}" >/dev/null
cmake --build build-sanitize -j "$(nproc)"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j "$(nproc)")

#!/usr/bin/env bash
# The normalised searches of the nineteen cases' spaces, timed, and which cases' classes
# each finds (bench/search_cases maps each case's flow to its canonical normalised member
# in the space and reads the verdict the catalogue holds for it):
#   1. --terms 5 --nonlinear 2 --normalise --coefficients -7.7:17.8   must find B C D E
#   2. --terms 6 --nonlinear 1 --normalise --coefficients -4:4        must find F to S
#   3. the first with --starts 4                                       must find A too
# Too slow for CI: on 15 cores under a load average of 30 to 75 from other work they took
# 105 s, 1315 s and 111 s (the earlier one-start search took 33 s and 218 s for the first two
# under a load of about 20, and 869 s for the second beside this one); see the README.
# Usage: bench/normalised_search.sh [BUILD_DIR] (default build). Exit status 1 when a
# search misses a case it must find.
set -euo pipefail
build=${1:-build}
quadflow=$build/quadflow
cases=$build/bench/search_cases
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0

search() {
  local name=$1 must=$2
  shift 2
  echo "== quadflow search $*"
  local began ended
  began=$(date +%s%N)
  "$quadflow" search "$@" --db "$dir/$name.db" >"$dir/$name.log"
  ended=$(date +%s%N)
  head -1 "$dir/$name.log"
  echo "wall time $(((ended - began) / 1000000000)) s on $(nproc) cores (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  "$cases" --db "$dir/$name.db" "$@" | grep -v 'not in the space' | tee "$dir/$name.cases"
  local found
  found=$(sed -n 's/^found: \([^(]*\) (.*/\1/p' "$dir/$name.cases")
  for letter in $must; do
    if ! grep -qw "$letter" <<<"$found"; then
      echo "MISSED: case $letter"
      status=1
    fi
  done
  echo
}

five=(--terms 5 --nonlinear 2 --normalise --coefficients -7.7:17.8)
search five "B C D E" "${five[@]}"
search six "F G H I J K L M N O P Q R S" --terms 6 --nonlinear 1 --normalise --coefficients -4:4
search five_starts "A B C D E" "${five[@]}" --starts 4
exit $status

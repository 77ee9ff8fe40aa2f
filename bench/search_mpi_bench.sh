#!/usr/bin/env bash
# The cluster search's speed on one machine: 4 ranks of 1 thread each against 1 rank of
# 1 thread, over the same space, run alternately ROUNDS times (default 5) so that both
# meet the same load. Each run searches into a new catalogue; the time is the whole
# command, mpirun's start included. Prints each pair with its ratio, the median of the
# ratios (the figure: a pair shares the machine's load of the moment; the target is at
# most 1/3.5 = 0.286) and the 4-rank runs' balance (blocks, confirmations and CPU seconds
# of each rank). Needs build/quadflow-mpi. Extra arguments replace the space searched.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=build/quadflow-mpi
rounds=${ROUNDS:-5}
# Five-term flows of coefficients -2, -1, 1 and 2 with two quadratic terms: 138,680 classes
# in 1,512 blocks, about 28 s on one thread, enough to dwarf the start of the job (about
# 0.4 s) and the last confirmation (about 0.2 s).
space=(--terms 5 --coefficients -2,-1,1,2 --nonlinear 2)
if [ $# -gt 0 ]; then space=("$@"); fi
root=()
if [ "$(id -u)" = 0 ]; then root=(--allow-run-as-root); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

milliseconds() { echo $(( $(date +%s%N) / 1000000 )); }
# run RANKS: prints the milliseconds of one search with RANKS ranks of one thread each.
run() {
  rm -f "$work"/bench.db*
  local start end
  start=$(milliseconds)
  mpirun "${root[@]}" --oversubscribe --bind-to none -np "$1" "$binary" search "${space[@]}" \
    --threads 1 --db "$work/bench.db" >"$work/out" 2>"$work/err"
  end=$(milliseconds)
  echo $(( end - start ))
}

one=() four=() ratios=()
for round in $(seq "$rounds"); do
  a=$(run 1)
  b=$(run 4)
  balance=$(grep 'blocks per rank' "$work/err" | sed 's/.*blocks per rank/blocks per rank/')
  ratio=$(printf '%.3f' "$(echo "$b / $a" | bc -l)")
  one+=("$a")
  four+=("$b")
  ratios+=("$ratio")
  printf 'round %d: 1 rank %6d ms, 4 ranks %6d ms (%s); %s\n' "$round" "$a" "$b" "$ratio" "$balance"
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
printf 'median: 1 rank %d ms, 4 ranks %d ms; median ratio %s (target <= 0.286); load average %s\n' \
  "$(median "${one[@]}")" "$(median "${four[@]}")" "$(median "${ratios[@]}")" "$(cut -d' ' -f1-3 /proc/loadavg)"
head -1 "$work/out"

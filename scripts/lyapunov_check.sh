#!/usr/bin/env bash
# Compares `quadflow --analyze all` with the reference spectra of the 19 built-in cases in
# tests/data/lyapunov_reference.txt: the largest exponent must agree within 0.003 and the
# sum of the exponents must match the mean divergence within 0.002. Extra arguments (such
# as --time 100000) go to quadflow. Prints one line per case and the wall time, and exits
# with 1 when a case is outside the limits. Needs a build in build/.
#
# With --reference it writes a new reference file to standard output instead, from the
# long computation the file records (about a quarter of an hour on 15 cores).
#
# With --fast (first) it checks the double-precision vectorised spectrum of src/analysis
# instead, through build/bench/analysis_table, which prints the same table.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=build/quadflow
analyze=("$binary" --analyze all)
label="quadflow --analyze all"
if [ "${1:-}" = "--fast" ]; then
  shift
  analyze=(build/bench/analysis_table)
  label="the fast spectrum (build/bench/analysis_table)"
fi
reference=tests/data/lyapunov_reference.txt
reference_args=(--time 1000000 --transient 10000 --step 0.005)

# The rows of the table: case, exponent 1, its standard error, exponent 2, exponent 3,
# sum, mean divergence, Kaplan-Yorke dimension, verdict.
table_rows() { sed -n '2,20p'; }

milliseconds() { echo $(( $(date +%s%N) / 1000000 )); }

if [ "${1:-}" = "--reference" ]; then
  start=$(milliseconds)
  rows=$("$binary" --analyze all "${reference_args[@]}" | table_rows)
  seconds=$(( ($(milliseconds) - start) / 1000 ))
  echo "# Lyapunov spectra of the 19 built-in cases: the reference for the defaults of --analyze."
  echo "# Made by 'bash scripts/lyapunov_check.sh --reference', which runs"
  echo "#   build/quadflow --analyze all ${reference_args[*]}"
  echo "# (averaging time 10^6 after a transient of 10^4, RK4 step 0.005: five times the"
  echo "# averaging time and a quarter of the step of the defaults; ${seconds} s on $(nproc) cores)."
  echo "# Columns: case, exponent 1, its standard error, exponent 2, exponent 3, sum of the"
  echo "# exponents, mean divergence, Kaplan-Yorke dimension, verdict."
  echo "$rows"
  exit 0
fi

start=$(milliseconds)
rows=$("${analyze[@]}" "$@" | table_rows)
elapsed=$(( $(milliseconds) - start ))
status=0
join <(echo "$rows" | sort) <(grep -v '^#' "$reference" | sort) | awk -v ms="$elapsed" -v label="$label" '
  function abs(v) { return v < 0 ? -v : v }
  BEGIN {
    printf "%-4s %10s %10s %8s %10s %10s %8s\n", "case", "exponent 1", "reference", "off by",
           "sum", "divergence", "off by"
  }
  {
    off = abs($2 - $10); gap = abs($6 - $7)
    flag = ""
    if (off > 0.003 || gap > 0.002) { flag = "  OUTSIDE"; bad = 1 }
    if (off > worst) worst = off
    if (gap > worst_gap) worst_gap = gap
    printf "%-4s %10.5f %10.5f %8.5f %10.6f %10.6f %8.6f%s\n", $1, $2, $10, off, $6, $7, gap, flag
    ++cases
  }
  END {
    printf "%d cases; largest difference from the reference %.5f (limit 0.003); ", cases, worst
    printf "largest |sum - divergence| %.6f (limit 0.002)\n", worst_gap
    printf "%s took %.1f s\n", label, ms / 1000
    exit (bad || cases != 19)
  }' || status=$?
exit "$status"

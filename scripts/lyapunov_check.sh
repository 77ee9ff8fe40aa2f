#!/usr/bin/env bash
# Compares `quadflow --analyze all` (the program as users run it) with the reference
# spectra of the 19 built-in cases in tests/data/lyapunov_reference.txt. Extra arguments
# (such as --time 100000) go to quadflow. Prints one line per case and the wall time, and
# exits with 1 when a case is outside the limits. Needs a build in build/.
#
# Each case's verdict must be the reference's (chaotic; conservative for case A, which
# preserves volume). The limits: the sum of the exponents must match the mean divergence
# within 0.002, and the largest exponent must agree with the reference within 0.003, or within three
# standard errors of the difference, sqrt(se^2 + se_ref^2), where that is larger. The
# second limit matters only for a flow whose own printed standard error says the
# averaging window cannot resolve 0.003 (3 se > 0.003; at the defaults case A, a
# conservative flow whose exponent varies from trajectory to trajectory by about 0.0013,
# and case C by a hair); such a row is marked "3 se" with the strict verdict beside it.
#
# With --reference it writes a new reference file to standard output instead, from the
# long computation the file records.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=build/quadflow
analyze=("$binary" --analyze all)
label="quadflow --analyze all"
reference=tests/data/lyapunov_reference.txt
reference_args=(--time 1000000 --transient 10000 --step 0.005)

# The rows of the table: case, exponent 1, its standard error, exponent 2, exponent 3,
# sum, mean divergence, Kaplan-Yorke dimension, then (in the program's table) the number
# of equilibria and the verdict. The reference keeps the first eight and the verdict.
table_rows() { sed -n '2,20p'; }
reference_rows() { table_rows | awk '{ print $1, $2, $3, $4, $5, $6, $7, $8, $NF }'; }

milliseconds() { echo $(( $(date +%s%N) / 1000000 )); }

if [ "${1:-}" = "--reference" ]; then
  start=$(milliseconds)
  rows=$("$binary" --analyze all "${reference_args[@]}" | reference_rows)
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
awk -v ms="$elapsed" -v label="$label" '
  function abs(v) { return v < 0 ? -v : v }
  FNR == NR { if ($1 !~ /^#/) { reference[$1] = $2; reference_se[$1] = $3; reference_verdict[$1] = $9 } next }
  FNR == 1 {
    printf "%-4s %10s %10s %8s %8s %10s %10s %8s\n", "case", "exponent 1", "reference", "off by",
           "limit", "sum", "divergence", "off by"
  }
  {
    if (!($1 in reference)) { printf "%s: no reference\n", $1; bad = 1; next }
    off = abs($2 - reference[$1]); gap = abs($6 - $7)
    spread = 3 * sqrt($3 * $3 + reference_se[$1] * reference_se[$1])
    limit = spread > 0.003 ? spread : 0.003
    flag = ""
    if (spread > 0.003) flag = "  3 se" (off > 0.003 ? " (outside 0.003)" : " (within 0.003)")
    if (off > limit || gap > 0.002) { flag = flag "  OUTSIDE"; bad = 1 }
    if ($NF != reference_verdict[$1]) { flag = flag "  verdict " $NF ", not " reference_verdict[$1]; bad = 1 }
    if (off > worst) worst = off
    if (spread <= 0.003 && off > worst_strict) { worst_strict = off; worst_case = $1 }
    if (gap > worst_gap) worst_gap = gap
    printf "%-4s %10.5f %10.5f %8.5f %8.5f %10.6f %10.6f %8.6f%s\n", $1, $2, reference[$1], off,
           limit, $6, $7, gap, flag
    ++cases
  }
  END {
    printf "%d cases; largest difference from the reference %.5f; among the cases held to 0.003 ", cases, worst
    printf "%.5f (%s); largest |sum - divergence| %.6f (limit 0.002)\n", worst_strict, worst_case, worst_gap
    printf "%s took %.1f s\n", label, ms / 1000
    exit (bad || cases != 19)
  }' "$reference" <(echo "$rows") || status=$?
exit "$status"

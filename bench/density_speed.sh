#!/usr/bin/env bash
# The density look against its yardstick, side by side: `quadflow --render density` of one
# view of case S and bench/plain_density (a plain double RK4 loop with a bilinear histogram
# on every processor, then a libpng picture) at the same size and point count, in turn,
# RUNS times each, timed as whole processes by /usr/bin/time. Prints each run, the medians
# of wall and CPU seconds, the ratio of the medians, the load average before and after,
# and the CPU seconds per wall second of the program.
#
#   bash bench/density_speed.sh [WIDTHxHEIGHT [POINTS [RUNS]]]    (default 3840x2160 1e8 5)
#
# Run it after a build (scripts/build.sh); the pictures go to a temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-3840x2160}
points=${2:-100000000}
runs=${3:-5}
width=${size%x*}
height=${size#*x}
code=$(build/quadflow --print-code S)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
times=()
for ((i = 0; i < runs; ++i)); do
  a=$(/usr/bin/time -f "%e %U %S" build/quadflow --render density --size "$size" --points "$points" \
        --view 0 --out "$out/q" S 2>&1 >/dev/null | tail -1)
  b=$(/usr/bin/time -f "%e %U %S" build/bench/plain_density "$width" "$height" "$points" "$code" \
        "$out/plain.png" 2>&1 >/dev/null | tail -1)
  echo "run $i: quadflow $a; plain $b (wall, user, sys seconds)"
  times+=("$a $b")
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${times[@]}" | /usr/bin/python3 -c '
import statistics, sys
rows = [list(map(float, line.split())) for line in sys.stdin if line.strip()]
qw = statistics.median(r[0] for r in rows); qc = statistics.median(r[1] + r[2] for r in rows)
pw = statistics.median(r[3] for r in rows); pc = statistics.median(r[4] + r[5] for r in rows)
print(f"median wall: quadflow {qw:.3f} s, plain {pw:.3f} s, ratio {qw / pw:.3f} (target <= 1.2)")
print(f"median cpu:  quadflow {qc:.3f} s, plain {pc:.3f} s, ratio {qc / pc:.3f}")
print(f"quadflow cpu / wall: {qc / qw:.2f}")
'

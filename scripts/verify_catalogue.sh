#!/usr/bin/env bash
# Checks the chaotic (and conservative) flows of a search catalogue with an independent
# integration: tests/verify/independent_lyapunov, a program of its own (RK4 in double at
# steps 0.01 and 0.005 to t = 50000; it shares no code with quadflow), built here from its
# source unless --judge names a built one.
#   bash scripts/verify_catalogue.sh DB [--sample N] [--seed S] [--binary PATH] [--judge PATH]
#        [--threads N] [--time T] [--transient T] [--steps H1,H2] [--kind-only-agrees] [--table FILE]
# Prints a line per flow the judge disputes and "N agree, M disputed"; exits 1 when any is
# disputed. `--help` tells more.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/../tests/verify/verify_catalogue.py" "$@"

#!/usr/bin/env bash
# Installs the Debian packages quadflow needs, only those missing (a second run is quick).
# Needs root (or sudo).
#   bash scripts/setup.sh --program   what the program needs to build and run
#   bash scripts/setup.sh             that, and everything the tests and benchmarks use,
#                                     so that no test is skipped for a missing component
set -euo pipefail

# The program: the compiler and CMake; giflib, libpng and zlib for the GIF and PNG writers;
# SQLite for the catalogue. SDL (the window and the sound) and Cairo (the plots, with the
# DejaVu fonts) are loaded only when a window, the sound or a plot is wanted: their headers
# are needed to build, the libraries come with them.
program_packages=(
  build-essential cmake pkg-config
  libgif-dev libpng-dev zlib1g-dev libsqlite3-dev
  libsdl2-dev libcairo2-dev fonts-dejavu-core
)

# The tests and benchmarks: Ninja, with which the test command makes its build trees;
# GoogleTest and Google Benchmark; Xlib, Xvfb, xdotool, xwininfo
# and ImageMagick for the window tests; sox reads the recorded sound; clang for the fuzz
# target; the sqlite3 shell; Open MPI for build/quadflow-mpi and its tests; Chromium for
# the gallery's browser test; NumPy reads the exported trajectory. The Python module
# (build/python) is built with pybind11 against Python's headers and NumPy; pytest runs its
# tests, Matplotlib draws the example's plot and nbconvert executes the notebook, in the
# Python kernel of ipykernel. three.js is installed ahead of the work that will use it.
test_packages=(
  ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev xvfb xdotool x11-utils imagemagick sox
  clang libclang-rt-14-dev
  sqlite3
  libopenmpi-dev openmpi-bin
  chromium python3 python3-numpy
  pybind11-dev python3-dev python3-pytest jupyter-nbconvert python3-ipykernel python3-matplotlib
  libjs-three
)

packages=("${program_packages[@]}")
case "${1:-}" in
  --program) ;;
  "") packages+=("${test_packages[@]}") ;;
  *) echo "usage: bash scripts/setup.sh [--program]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "setup: installing ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2

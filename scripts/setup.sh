#!/usr/bin/env bash
# Installs the Debian packages that quadflow's build, tests and benchmarks need.
# Installs only what is missing, so a second run is quick. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libx11-dev libgif-dev libpng-dev
  xvfb xdotool x11-utils imagemagick sox
  clang libclang-rt-14-dev
  libcli11-dev libsqlite3-dev sqlite3 libcairo2-dev fonts-dejavu-core
  libopenmpi-dev openmpi-bin
  chromium python3-numpy
)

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

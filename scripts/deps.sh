#!/usr/bin/env bash
# Installs the Debian packages a task needs, when they are missing.
# Usage: scripts/deps.sh play|test|measure
# As root it runs apt-get; otherwise it names the packages to install.
set -euo pipefail

build=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
       libsndfile1-dev libtomlplusplus-dev libcli11-dev libasound2-dev libx11-dev
       lv2-dev libsoxr-dev)
play=("${build[@]}")
test=("${build[@]}" g++-mingw-w64-x86-64 clang libclang-rt-14-dev clang-format
      xvfb xdotool x11-utils pulseaudio pulseaudio-utils alsa-utils libasound2-plugins
      wine64 wine sox python3 tmux help2man
      liblilv-dev sordi jackd2 jalv jack-tools)
# Measuring tools only (scripts/midi-balance.py, scripts/measure-speed.sh,
# scripts/distortion-tables.py),
# never needed to build or test.
measure=(fluidsynth fluid-soundfont-gm sox python3 python3-mpmath valgrind)

case "${1:-}" in
  play) want=("${play[@]}") ;;
  test) want=("${test[@]}") ;;
  measure) want=("${measure[@]}") ;;
  *) echo "usage: $0 play|test|measure" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

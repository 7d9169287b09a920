#!/usr/bin/env bash
# Measures the Linux player while it plays the built-in song in real time:
# the streaming thread's CPU time as a share of one core, the main loop's spin
# apart from it, and the refill times against what the one-second buffer
# allows. Runs on the null device (no sound device) and, when PulseAudio is
# installed, once more through ALSA's "default" device into a private
# PulseAudio null sink. A measurement, not a test: it prints figures and fails
# only when it cannot run.
#
# usage: scripts/measure-player.sh [--seconds N] [--build DIR] [--null-only]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
build=build/release
null_only=0
usage() { echo "usage: scripts/measure-player.sh [--seconds N] [--build DIR] [--null-only]"; }
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) [ $# -ge 2 ] || { usage >&2; exit 2; }; seconds=$2; shift 2 ;;
    --build) [ $# -ge 2 ] || { usage >&2; exit 2; }; build=$2; shift 2 ;;
    --null-only) null_only=1; shift ;;
    -h|--help)
      usage
      echo "Plays the built-in song for N seconds (default 60) per device and prints the figures."
      echo "Builds measure_player in DIR (default build/release) first."
      exit 0 ;;
    *) echo "measure-player.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
case "$seconds" in ''|*[!0-9]*) echo "measure-player.sh: --seconds $seconds: not a number" >&2; exit 2 ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j 2 --target measure_player >/dev/null
program="$build/tests/player/measure_player"

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

echo "== null device (no sound device: the play cursor follows the wall clock) =="
env -u DISPLAY ALSA_CONFIG_PATH=/dev/null "$program" --seconds "$seconds" </dev/null 2>&1 |
  grep -v '^music by quillet'
echo

[ "$null_only" = 1 ] && exit 0
if ! command -v pulseaudio >/dev/null; then
  echo "(pulseaudio is not installed: no run through ALSA)"
  exit 0
fi

work=$(mktemp -d)
pulse=
cleanup() {
  if [ -n "$pulse" ]; then kill "$pulse" 2>/dev/null || true; wait "$pulse" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/run"
HOME="$work/home" XDG_RUNTIME_DIR="$work/run" pulseaudio --daemonize=no --system=no \
  --exit-idle-time=-1 -n --use-pid-file=no --disallow-exit \
  --load="module-null-sink sink_name=measure rate=44100 channels=2" \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$work/pulse.sock" \
  >"$work/pulse.log" 2>&1 &
pulse=$!
for _ in $(seq 100); do [ -S "$work/pulse.sock" ] && break; sleep 0.05; done
if [ ! -S "$work/pulse.sock" ]; then
  echo "(PulseAudio did not start: no run through ALSA)"; cat "$work/pulse.log"; exit 0
fi

echo "== ALSA \"default\" into a PulseAudio null sink =="
env -u DISPLAY HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PULSE_SERVER="unix:$work/pulse.sock" \
  "$program" --seconds "$seconds" </dev/null 2>&1 | grep -v '^music by quillet'

#!/usr/bin/env bash
# Measures the Linux player while it plays the built-in song in real time:
# the whole process's CPU time in cores (the target is at most 0.10), the
# streaming thread's and the main loop's shares of it, and the refill times
# against what the one-second buffer allows; then how long the player takes
# to end on Escape while its sound server is frozen (the target is at most
# one second). A measurement, not a test: it prints figures and fails only
# when it cannot run.
#
# The devices, each for N seconds:
#   the null device (QUILLET_SOUND_DEVICE=none: the play cursor follows the
#     wall clock);
#   with Xvfb installed, the same in a window on a private X display (with the
#     X server's own CPU time meanwhile);
#   with PulseAudio installed, ALSA's "pulse" device into a private
#     PulseAudio null sink;
#   ALSA's own "null" device, which takes everything at once (the player
#     keeps time itself).
# The frozen server: the player plays into the private sink, the server is
# stopped with SIGSTOP, Escape is typed on the player's terminal (python3
# runs it under a pseudo-terminal), and the time to its exit is taken; five
# times.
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
      echo "Plays the built-in song for N seconds (default 60) per device and prints the figures,"
      echo "then times the shutdown with a frozen sound server (not with --null-only)."
      echo "Builds measure_player and player in DIR (default build/release) first."
      exit 0 ;;
    *) echo "measure-player.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
case "$seconds" in ''|*[!0-9]*|0) echo "measure-player.sh: --seconds $seconds: not a number of seconds" >&2; exit 2 ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j 2 --target measure_player player >/dev/null
program="$build/tests/player/measure_player"
player="$build/shell/player"

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

measure() {  # title, then the environment settings for the player
  local title=$1
  shift
  echo "== $title =="
  env -u DISPLAY -u ALSA_CONFIG_PATH "$@" "$program" --seconds "$seconds" </dev/null 2>&1 |
    grep -v '^music by quillet'
  echo
}
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # user + system CPU time of a process

measure "null device (QUILLET_SOUND_DEVICE=none: the play cursor follows the wall clock)" \
  QUILLET_SOUND_DEVICE=none
[ "$null_only" = 1 ] && exit 0

if command -v Xvfb >/dev/null; then
  xwork=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$xwork/display" >"$xwork/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 200); do [ -s "$xwork/display" ] && break; sleep 0.05; done
  if [ -s "$xwork/display" ]; then
    before=$(ticks "$xvfb")
    start=$(date +%s%N)
    measure "null device, in a window on Xvfb (Escape from key events and the keyboard state)" \
      QUILLET_SOUND_DEVICE=none DISPLAY=":$(cat "$xwork/display")"
    used=$(( $(ticks "$xvfb") - before ))
    awk -v t="$used" -v hz="$(getconf CLK_TCK)" -v ns="$(( $(date +%s%N) - start ))" \
      'BEGIN { printf "the X server meanwhile: %.3f cores\n\n", t / hz / (ns / 1e9) }'
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$xwork"
fi

measure "ALSA's \"null\" device (takes everything at once: the player keeps time itself)" \
  QUILLET_SOUND_DEVICE=null

if ! command -v pulseaudio >/dev/null; then
  echo "(pulseaudio is not installed: no run through a sound server)"
  exit 0
fi

work=$(mktemp -d)
pulse=
cleanup() {
  if [ -n "$pulse" ]; then
    kill -CONT "$pulse" 2>/dev/null || true
    kill "$pulse" 2>/dev/null || true
    wait "$pulse" 2>/dev/null || true
  fi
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
for _ in $(seq 200); do [ -S "$work/pulse.sock" ] && break; sleep 0.05; done
if [ ! -S "$work/pulse.sock" ]; then
  echo "(PulseAudio did not start: no run through a sound server)"; cat "$work/pulse.log"; exit 0
fi
server=(HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PULSE_SERVER="unix:$work/pulse.sock")

measure "ALSA's \"pulse\" device into a PulseAudio null sink" "${server[@]}" QUILLET_SOUND_DEVICE=pulse

echo "== shutdown on Escape with the sound server frozen (SIGSTOP) =="
if ! command -v python3 >/dev/null; then
  echo "(python3 is not installed: the shutdown is not timed)"
  exit 0
fi
for run in 1 2 3 4 5; do
  env -u DISPLAY -u ALSA_CONFIG_PATH "${server[@]}" QUILLET_SOUND_DEVICE=pulse \
    python3 - "$player" "$pulse" <<'PYTHON'
# Runs the player on a pseudo-terminal, lets it play two seconds, freezes the
# server, waits half a second, types Escape and times the exit.
import os, pty, select, signal, sys, time
player, server = sys.argv[1], int(sys.argv[2])
pid, terminal = pty.fork()
if pid == 0:
    os.execv(player, [player])
def drain(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if select.select([terminal], [], [], 0.05)[0]:
            try:
                os.read(terminal, 4096)
            except OSError:
                return
drain(2.0)
os.kill(server, signal.SIGSTOP)
try:
    drain(0.5)
    start = time.monotonic()
    os.write(terminal, b'\x1b')
    status = None
    while time.monotonic() - start < 10:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            break
        status = None
        time.sleep(0.001)
    took = (time.monotonic() - start) * 1000
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        print('still running 10 s after Escape (killed)')
    else:
        print('ended %.0f ms after Escape, exit status %d' % (took, os.waitstatus_to_exitcode(status)))
finally:
    os.kill(server, signal.SIGCONT)
PYTHON
done

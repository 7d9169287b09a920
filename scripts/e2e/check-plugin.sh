#!/usr/bin/env bash
# End-to-end check of the LV2 instrument in a real host: a private JACK
# server on the dummy backend (no sound card needed), jalv running the plugin
# from the build tree with no song (the General MIDI set), a looping note from
# jack_midiseq, the plugin's output recorded with jack-record, and the
# recording compared with the render of the set's compile of the same notes.
#
# Usage: check-plugin.sh --bundle DIR --compare PROGRAM
# Exit status: 0 the recording equals the render, 1 it does not (or a step
# failed), 77 a tool is missing (the check is skipped).
set -euo pipefail

bundle="" compare=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bundle) bundle="$2"; shift 2 ;;
    --compare) compare="$2"; shift 2 ;;
    *) echo "usage: $0 --bundle DIR --compare PROGRAM" >&2; exit 2 ;;
  esac
done
[ -n "$bundle" ] && [ -n "$compare" ] || { echo "usage: $0 --bundle DIR --compare PROGRAM" >&2; exit 2; }

for tool in jackd jalv jack_midiseq jack-record jack_connect jack_lsp; do
  command -v "$tool" >/dev/null || { echo "check-plugin: $tool is missing (scripts/deps.sh test)" >&2; exit 77; }
done

uri="urn:quillet:lv2:instrument"
loop=88064    # frames of the loop: a whole number of 256-frame periods
length=22016  # frames the note holds
note=60
velocity=64   # what jack_midiseq sends
seconds=6

work=$(mktemp -d)
# A server of its own, named after the build tree: JACK keeps a small table
# of servers by name, and a name used again takes over its own old entry.
server="quillet-e2e-$(printf '%s' "$bundle" | md5sum | cut -c1-8)"
# No client may start a server of its own when ours is not (yet) there.
export JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
pids=()
cleanup() {
  # The clients first, then the server, each given the time to clean up.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP
fail() { echo "check-plugin: $*" >&2; for f in "$work"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }

# Waits until jack_lsp lists the port.
wait_port() {
  for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.1
  done
  fail "port $1 did not appear"
}

# Synchronous mode with a long client timeout: each period waits for every
# client, so a busy machine makes the check slower, never wrong; no real-time
# scheduling, which needs privileges.
if jack_lsp >/dev/null 2>&1; then
  echo "check-plugin: a JACK server named $server already runs (another check of this build?)" >&2
  exit 1
fi
jackd -n "$server" --no-realtime --sync --timeout 10000 -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_port system:playback_1

# jalv reads commands from its input and ends at its end: keep it open.
mkfifo "$work/jalv-input"
exec 3<>"$work/jalv-input"
# A plugin built with the sanitizers (the debug build) needs their runtimes
# loaded into the host first; the host's own leaks are not this check's.
host=(env LV2_PATH="$(dirname "$bundle")")
runtimes=$(ldd "$bundle/quillet.so" | awk '$1 ~ /^lib(asan|ubsan)\.so/ { print $3 }' | paste -sd:)
if [ -n "$runtimes" ]; then
  host+=(LD_PRELOAD="$runtimes" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")
fi
"${host[@]}" jalv -x -n quillet "$uri" <&3 >"$work/jalv.log" 2>&1 &
pids+=($!)
wait_port quillet:control
wait_port quillet:out_right

jack_midiseq seq "$loop" 0 "$note" "$length" >"$work/midiseq.log" 2>&1 &
pids+=($!)
wait_port seq:out

jack-record -t "$seconds" "$work/recording.wav" >"$work/record.log" 2>&1 &
record=$!
pids+=($record)
wait_port "jack-record-$record:in_2"
jack_connect quillet:out_left "jack-record-$record:in_1" || fail "cannot connect the recorder"
jack_connect quillet:out_right "jack-record-$record:in_2" || fail "cannot connect the recorder"
jack_connect seq:out quillet:control || fail "cannot connect the sequencer to the plugin"
wait "$record" || fail "jack-record failed"

"$compare" "$work/recording.wav" "$loop" "$note" "$velocity" "$length" "$bundle/instruments/default.toml" || fail "the recording differs from the render"

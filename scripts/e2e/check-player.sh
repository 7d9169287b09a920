#!/usr/bin/env bash
# End-to-end check of a built player, as a user sees and hears it.
#
# Starts its own X display (Xvfb) and its own PulseAudio daemon with a null
# sink, runs the player there (player.exe under Wine with --wine, otherwise
# the Linux player with ALSA going to the null sink), records what it plays
# and checks:
#   run 1: the window "music by quillet, code by brannow" at 0,0, 200 x 150
#          (outer geometry, frame included); Escape, sent after the playing
#          time, ends the player with exit status 0 within 1 second; the
#          recording, after the silent first second, matches the offline
#          render of the song (normalised cross-correlation >= 0.9); a
#          recording that does not match is taken once more, since a player
#          starved of the processor by other work misses refills.
#   run 2: closing the window (Alt+F4, the system menu's Close, under Wine;
#          WM_DELETE_WINDOW as a window manager sends it on Linux) ends the
#          player with exit status 0.
# Every process it starts is stopped by its process id when it ends.
#
# The player renders each refill region in blocks of 256 frames counted from
# the region's start, and an Event takes effect at the start of its block, so
# the sound depends on where the regions begin. The reference is rendered
# with the regions the sound device hands over (--region):
#   under Wine, 441 frames: DirectSound's play cursor moves by Wine's 10 ms
#     mixing period, and every refill takes one period;
#   Linux, 44100 frames: the ALSA feeder moves the play cursor by 256 frames
#     through the 44100-frame loop (the last step of a lap is 68), so block
#     boundaries lie at multiples of 256 from each lap's start, as in one
#     region per lap.
#
# The reference is the song container the player embeds, deflated or as it
# is (--song, default data/song.bin of this checkout); a player that does not
# hold it was built from another song and fails at once. --caption names
# another window caption, for a program built as the player is (the
# library's example, examples/intro.c).
#
# Usage: check-player.sh [--wine] --player FILE --render FILE --match FILE
#                        [--song FILE] [--window-close FILE] [--seconds N]
#                        [--region N] [--caption TEXT] [--keep]
# Exit status: 0 passed; 1 a check failed; 2 bad usage; 77 skipped, because a
# tool is missing or the song renders as silence (the reason is printed).
set -uo pipefail

caption="music by quillet, code by brannow"
readonly skipStatus=77

usage() {
  sed -n '2,/^set -uo/{/^set -uo/d;s/^# \{0,1\}//;p}' "$0"
}

wine=0 player="" render="" match="" song="" windowClose="" seconds=20 region="" keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --wine) wine=1 ;;
    --player) player="${2:-}"; shift ;;
    --render) render="${2:-}"; shift ;;
    --match) match="${2:-}"; shift ;;
    --song) song="${2:-}"; shift ;;
    --window-close) windowClose="${2:-}"; shift ;;
    --seconds) seconds="${2:-}"; shift ;;
    --region) region="${2:-}"; shift ;;
    --caption) caption="${2:-}"; shift ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "check-player.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$player" ] || [ -z "$render" ] || [ -z "$match" ]; then
  echo "check-player.sh: --player, --render and --match are required (see --help)" >&2
  exit 2
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 20 ]; then
  echo "check-player.sh: --seconds must be a whole number of at least 20" >&2
  exit 2
fi
if [ -z "$region" ]; then
  if [ "$wine" -eq 1 ]; then region=441; else region=44100; fi
fi
if ! [[ "$region" =~ ^[0-9]+$ ]] || [ "$region" -lt 1 ] || [ "$region" -gt 1048576 ]; then
  echo "check-player.sh: --region must be a whole number of frames from 1 to 1048576" >&2
  exit 2
fi
[ -z "$windowClose" ] && windowClose="$(dirname "$match")/window_close"
[ -z "$song" ] && song="$(cd "$(dirname "$0")/../.." && pwd)/data/song.bin"

# --- tools -------------------------------------------------------------------
tools=(Xvfb xdotool xwininfo pulseaudio pactl parec python3)
[ "$wine" -eq 1 ] && tools+=(wine wineboot wineserver)
missing=()
for tool in "${tools[@]}"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: missing tools: ${missing[*]} (scripts/deps.sh test installs them)"
  exit $skipStatus
fi
for file in "$player" "$render" "$match" "$song"; do
  if [ ! -f "$file" ]; then
    echo "FAILED: $file does not exist (build it first)" >&2
    exit 1
  fi
done
# The player carries the song as a gzip member of the container: one of the
# members in its file must inflate to the song, byte for byte (or the file
# holds the song as it is).
if ! python3 - "$player" "$song" <<'PYTHON'
import sys, zlib
exe, song = (open(name, 'rb').read() for name in sys.argv[1:3])
if song in exe:
    sys.exit(0)
at = exe.find(b'\x1f\x8b\x08')
while at >= 0:
    try:
        if zlib.decompressobj(31).decompress(exe[at:]) == song:
            sys.exit(0)
    except zlib.error:
        pass
    at = exe.find(b'\x1f\x8b\x08', at + 1)
sys.exit(1)
PYTHON
then
  echo "FAILED: $player does not hold the song $song: it was built from another song; rebuild it" >&2
  exit 1
fi
if [ "$wine" -eq 0 ] && [ ! -x "$windowClose" ]; then
  echo "FAILED: $windowClose does not exist (build target window_close)" >&2
  exit 1
fi

# --- bookkeeping ---------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e.XXXXXX")
startNs=$(date +%s%N)
failures=0
started=()      # process ids, in the order the processes were started
declare -A reaped=()   # those already waited for: their ids may be reused
wineUsed=0

elapsed() { echo $(( ($(date +%s%N) - ${1:-$startNs}) / 1000000 )); }   # milliseconds
log() { printf '[%s s] %s\n' "$(awk -v ms="$(elapsed)" 'BEGIN { printf "%6.2f", ms / 1000 }')" "$*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# True while the process runs (an exited child that is not yet reaped is a
# zombie and no longer counts).
running() {
  local stat
  read -r stat 2>/dev/null < "/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Waits for one of our processes that has ended; its status in reapStatus.
reap() {
  wait "$1"
  reapStatus=$?
  reaped[$1]=1
}

# Stops one of our processes: SIGTERM, two seconds' grace, then SIGKILL.
stopProcess() {
  local pid=$1 i
  [ -n "${reaped[$pid]:-}" ] && return 0
  reaped[$pid]=1
  running "$pid" || { wait "$pid" 2>/dev/null; return 0; }
  kill -TERM "$pid" 2>/dev/null
  for i in $(seq 200); do running "$pid" || break; sleep 0.01; done
  running "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

cleanup() {
  local i
  for (( i=${#started[@]}-1; i>=0; i-- )); do
    stopProcess "${started[$i]}"
    # Wine's own helper processes (wineserver, services) belong to the
    # private prefix and end with it, after the Wine programs we started.
    if [ "$wineUsed" -eq 1 ] && [ "${started[$i]}" = "${wineMark:-}" ]; then
      wineserver -k >/dev/null 2>&1
      wineserver -w >/dev/null 2>&1
    fi
  done
  if [ "$keep" -eq 1 ] || [ "$failures" -gt 0 ]; then
    echo "files of this check kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# --- private environment -------------------------------------------------------
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
unset PULSE_SINK PULSE_SOURCE PULSE_COOKIE ALSA_CONFIG_PATH
if [ "$wine" -eq 1 ]; then
  export WINEPREFIX="$work/prefix" WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
  # The prefix's wineserver is marked by the first process that uses it.
  wineMark=""
fi

# The reference, rendered while everything else starts.
"$render" -o "$work/reference.wav" --seconds "$seconds" --region "$region" "$song" >"$work/render.log" 2>&1 &
renderPid=$!
started+=("$renderPid")

# X display: Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
started+=($!)
for i in $(seq 500); do [ -s "$work/display" ] && break; sleep 0.01; done
if [ ! -s "$work/display" ]; then
  fail "Xvfb did not start"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$(cat "$work/display")"

# Sound: a PulseAudio daemon of our own with a null sink, reached through its
# socket (Wine's driver and ALSA's "default" device both go to PULSE_SERVER).
pulseaudio --daemonize=no --system=no --exit-idle-time=-1 -n --use-pid-file=no --disallow-exit \
  --load="module-null-sink sink_name=e2e rate=44100 channels=2" \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$work/runtime/pulse.sock" \
  >"$work/pulseaudio.log" 2>&1 &
started+=($!)
export PULSE_SERVER="unix:$work/runtime/pulse.sock"
for i in $(seq 500); do pactl info >/dev/null 2>&1 && break; sleep 0.01; done
if ! pactl info >/dev/null 2>&1; then
  fail "PulseAudio did not start"; cat "$work/pulseaudio.log"; exit 1
fi
log "display $DISPLAY, PulseAudio at $PULSE_SERVER"

if [ "$wine" -eq 1 ]; then
  # A fresh prefix. Without a window manager Wine must draw its own frames
  # (Managed=N), or keys sent to the window may never reach the program.
  wineboot -i >"$work/wineboot.log" 2>&1 &
  wineMark=$!; started+=("$wineMark"); wineUsed=1
  reap "$wineMark"
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$work/wineboot.log" 2>&1
  wineserver -w
  log "Wine prefix ready"
fi

# --- one run of the player -----------------------------------------------------
playerPid=""
launchPlayer() {   # $1: log file
  if [ "$wine" -eq 1 ]; then
    wine "$player" >"$1" 2>&1 &
  else
    "$player" >"$1" 2>&1 </dev/null &
  fi
  playerPid=$!
  started+=("$playerPid")
}

# Waits up to $1 ms for the player to end; sets exitStatus and exitMs
# (milliseconds from $2, a start time in ns). Returns 1 if it still runs.
waitForExit() {
  local limitMs=$1 from=$2
  while running "$playerPid"; do
    [ "$(elapsed "$from")" -ge "$limitMs" ] && return 1
    sleep 0.005
  done
  exitMs=$(elapsed "$from")
  reap "$playerPid"
  exitStatus=$reapStatus
  return 0
}

# Finds the player's window by its caption and checks it; sets window.
findWindow() {   # $1: log file of the player
  local i ids
  window=""
  for i in $(seq 300); do
    ids=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null)
    [ -n "$ids" ] && break
    running "$playerPid" || break
    sleep 0.05
  done
  if [ -z "$ids" ]; then
    if running "$playerPid"; then
      fail "no visible window with the caption \"$caption\" within 15 s"
    else
      reap "$playerPid"
      fail "the player ended with exit status $reapStatus before its window appeared"
    fi
    sed 's/^/  player: /' "$1"
    return 1
  fi
  if [ "$(echo "$ids" | wc -l)" -ne 1 ]; then
    fail "$(echo "$ids" | wc -l) windows with the caption \"$caption\""
  fi
  window=$(echo "$ids" | head -1)
  return 0
}

# The window's outer geometry (frame and border included) must be 0,0 200 x 150.
checkWindow() {
  local info name x y w h b
  name=$(xdotool getwindowname "$window" 2>/dev/null)
  [ "$name" = "$caption" ] || fail "window caption is \"$name\", expected \"$caption\""
  info=$(xwininfo -id "$window")
  x=$(echo "$info" | awk -F: '/Absolute upper-left X/ {print $2+0}')
  y=$(echo "$info" | awk -F: '/Absolute upper-left Y/ {print $2+0}')
  w=$(echo "$info" | awk -F: '/^ *Width/ {print $2+0}')
  h=$(echo "$info" | awk -F: '/^ *Height/ {print $2+0}')
  b=$(echo "$info" | awk -F: '/Border width/ {print $2+0}')
  x=$((x - b)); y=$((y - b)); w=$((w + 2 * b)); h=$((h + 2 * b))
  # A window manager would put a frame around the window: then the frame,
  # the child of the root window, is what the user sees.
  local parent
  parent=$(xwininfo -children -id "$window" | awk '/Parent window id:/ {print $4}')
  local root
  root=$(xwininfo -root | awk '/Window id:/ {print $4}')
  if [ "$parent" != "$root" ]; then
    info=$(xwininfo -id "$parent")
    x=$(echo "$info" | awk -F: '/Absolute upper-left X/ {print $2+0}')
    y=$(echo "$info" | awk -F: '/Absolute upper-left Y/ {print $2+0}')
    w=$(echo "$info" | awk -F: '/^ *Width/ {print $2+0}')
    h=$(echo "$info" | awk -F: '/^ *Height/ {print $2+0}')
  fi
  log "window $window \"$name\": outer geometry ${w}x${h} at $x,$y"
  if [ "$x" -ne 0 ] || [ "$y" -ne 0 ] || [ "$w" -ne 200 ] || [ "$h" -ne 150 ]; then
    fail "window at $x,$y size ${w}x${h}; expected 0,0 and 200x150"
    command -v import >/dev/null && import -window root "$work/screen.png" 2>/dev/null
  fi
}

# Run 1: play, record, Escape.
runEscape() {
  local runStart parecPid i size launchNs escapeNs status
  runStart=$(date +%s%N)
  rm -f "$work/recording.wav"
  parec -d e2e.monitor --rate=44100 --channels=2 --format=s16le --latency-msec=20 \
    --file-format=wav "$work/recording.wav" 2>"$work/parec.log" &
  parecPid=$!; started+=("$parecPid")
  # The recording must already run when the player starts, so that it holds
  # all of the player's silent first second.
  for i in $(seq 500); do
    size=$(stat -c %s "$work/recording.wav" 2>/dev/null || echo 0)
    [ "$size" -gt 8864 ] && break
    sleep 0.01
  done
  [ "$size" -gt 8864 ] || { fail "parec recorded nothing"; cat "$work/parec.log"; return; }

  launchNs=$(date +%s%N)
  launchPlayer "$work/player-escape.log"
  findWindow "$work/player-escape.log" || { stopProcess "$parecPid"; return; }
  log "run 1: window after $(elapsed "$launchNs") ms"
  checkWindow
  # The player's sound must reach our sink (not a stand-in device).
  for i in $(seq 300); do
    [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && break
    running "$playerPid" || break
    sleep 0.01
  done
  if [ -n "$(pactl list short sink-inputs 2>/dev/null)" ]; then
    log "run 1: the player plays into the null sink"
  else
    fail "the player opened no stream on the PulseAudio sink within 3 s of its window"
  fi

  while [ "$(elapsed "$launchNs")" -lt $((seconds * 1000)) ]; do
    running "$playerPid" || break
    sleep 0.1
  done
  if ! running "$playerPid"; then
    reap "$playerPid"
    fail "the player ended by itself with exit status $reapStatus after $(elapsed "$launchNs") ms"
    sed 's/^/  player: /' "$work/player-escape.log"
    stopProcess "$parecPid"
    return
  fi
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  escapeNs=$(date +%s%N)
  xdotool key Escape
  log "run 1: Escape sent after $(elapsed "$launchNs") ms of playing"
  if waitForExit 5000 "$escapeNs"; then
    log "run 1: the player ended ${exitMs} ms after Escape, exit status $exitStatus"
    [ "$exitStatus" -eq 0 ] || fail "exit status $exitStatus after Escape, expected 0"
    [ "$exitMs" -le 1000 ] || fail "the player took ${exitMs} ms to end after Escape (at most 1000)"
  else
    fail "the player still runs 5 s after Escape"
    stopProcess "$playerPid"
  fi
  [ -s "$work/player-escape.log" ] && sed 's/^/  player: /' "$work/player-escape.log"
  stopProcess "$parecPid"

  # The recording against the offline render.
  if [ -z "${reaped[$renderPid]:-}" ]; then reap "$renderPid"; renderStatus=$reapStatus; fi
  status=$renderStatus
  if [ "$status" -ne 0 ]; then
    fail "render ended with exit status $status"; sed 's/^/  render: /' "$work/render.log"
    return
  fi
  "$match" --max-lag 6 --min-correlation 0.9 --lead-silence 0.9 \
    "$work/reference.wav" "$work/recording.wav" >"$work/match.log" 2>&1
  status=$?
  sed 's/^/  /' "$work/match.log"
  case $status in
    0) log "run 1: the recording matches the render" ;;
    3) silentSong=1
       log "run 1: the render is silent; the recording is not compared" ;;
    *) if [ "$1" = last ]; then
         fail "the recording does not match the render (recording_match status $status)"
       else
         mismatch=1
       fi ;;
  esac
  log "run 1 took $(elapsed "$runStart") ms"
}

# Run 2: play a little, then close the window.
runClose() {
  local runStart launchNs closeNs
  runStart=$(date +%s%N)
  launchPlayer "$work/player-close.log"
  findWindow "$work/player-close.log" || return
  launchNs=$(date +%s%N)
  sleep 2
  if ! running "$playerPid"; then
    reap "$playerPid"
    fail "the player ended by itself with exit status $reapStatus"
    return
  fi
  closeNs=$(date +%s%N)
  if [ "$wine" -eq 1 ]; then
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    closeNs=$(date +%s%N)
    xdotool key alt+F4
    log "run 2: Alt+F4 sent to the window"
  else
    "$windowClose" "$window" | sed 's/^/  /'
  fi
  if waitForExit 5000 "$closeNs"; then
    log "run 2: the player ended ${exitMs} ms after the window was closed, exit status $exitStatus"
    [ "$exitStatus" -eq 0 ] || fail "exit status $exitStatus after closing the window, expected 0"
  else
    fail "the player still runs 5 s after its window was closed"
    stopProcess "$playerPid"
  fi
  [ -s "$work/player-close.log" ] && sed 's/^/  player: /' "$work/player-close.log"
  log "run 2 took $(elapsed "$runStart") ms"
}

silentSong=0
mismatch=0
log "checking $player ($([ "$wine" -eq 1 ] && echo "under Wine" || echo "Linux")), reference rendered in regions of $region frames"
runEscape first
# A player starved of the processor (a machine loaded by other work) misses
# refills and its recording drifts from the render, which is not the fault
# checked for: a player that plays the wrong sound fails the second run too.
if [ "$mismatch" -eq 1 ]; then
  log "run 1: the recording does not match the render; once more, in case the machine was too busy"
  [ "$wine" -eq 1 ] && wineserver -w
  runEscape last
fi
# Wine keeps the key state for a while after its last process: let the
# prefix's server end before the next run.
[ "$wine" -eq 1 ] && wineserver -w
runClose

log "total $(elapsed) ms"
if [ "$failures" -gt 0 ]; then
  echo "FAILED: $failures check(s) failed"
  exit 1
fi
if [ "$silentSong" -eq 1 ]; then
  echo "SKIPPED: window, Escape and close checks passed, but the built-in song renders as silence, so the sound was not compared"
  exit $skipStatus
fi
echo "PASSED"
exit 0

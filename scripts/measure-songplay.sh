#!/usr/bin/env bash
# Measures songplay on the built-in song: how fast it makes the stream (the
# song file compiled in memory, and the container), its CPU share and memory
# while it plays in real time, and how long --watch takes from saving the song
# file to playing the new version at a given place. The stream goes to a file
# (-o), so no sound device is needed. A measurement, not a test: it prints
# figures and fails only when it cannot run.
#
# usage: scripts/measure-songplay.sh [--seconds N] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
build=build/release
usage() { echo "usage: scripts/measure-songplay.sh [--seconds N] [--build DIR]"; }
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) [ $# -ge 2 ] || { usage >&2; exit 2; }; seconds=$2; shift 2 ;;
    --build) [ $# -ge 2 ] || { usage >&2; exit 2; }; build=$2; shift 2 ;;
    -h|--help)
      usage
      echo "Plays the built-in song for N seconds (default 20) in real time, among other figures."
      echo "Builds songplay in DIR (default build/release) first."
      exit 0 ;;
    *) echo "measure-songplay.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done

cmake --build "$build" --target songplay >/dev/null
songplay=$build/tools/songplay/songplay
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. The whole stream at full speed.
for input in data/song.toml data/song.bin; do
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$songplay" --no-wait -o "$work/stream.raw" "$input"
  read -r wall user sys rss <"$work/time"
  song_seconds=$(awk -v b="$(stat -c %s "$work/stream.raw")" 'BEGIN { printf "%.1f", b / 4 / 44100 }')
  echo "full speed, $input: ${song_seconds} s of song in ${wall} s (user ${user} s, system ${sys} s)," \
    "$(awk -v s="$song_seconds" -v w="$wall" 'BEGIN { printf "%.0f", s / w }') x real time, max RSS ${rss} KiB"
done

# 2. Real time: CPU share of one core and memory over N seconds.
/usr/bin/time -f "%e %U %S %M" -o "$work/time" \
  timeout -s INT "$seconds" "$songplay" -o "$work/stream.raw" data/song.bin || true
# (time notes first that timeout ended with 124, having sent the signal)
read -r wall user sys rss < <(tail -n 1 "$work/time")
echo "real time, data/song.bin for ${wall} s: CPU $(awk -v u="$user" -v s="$sys" -v w="$wall" \
  'BEGIN { printf "%.1f", 100 * (u + s) / w }') % of one core (user ${user} s, system ${sys} s), max RSS ${rss} KiB"

# 3. --watch: from saving the song file to the switch, at about N seconds in.
cp -r data/song.toml data/song.score data/samples "$work/"
"$songplay" --watch -o /dev/null "$work/song.toml" 2>"$work/err" &
pid=$!
sleep "$seconds"
printf '\n# edited\n' >>"$work/song.toml"
saved=$(date +%s.%N)
while ! grep -q "playing the new version" "$work/err"; do
  kill -0 "$pid" 2>/dev/null || { echo "songplay ended early:"; cat "$work/err"; exit 1; }
  sleep 0.01
done
switched=$(date +%s.%N)
kill -INT "$pid"
wait "$pid" || true
echo "watch, at ${seconds} s into data/song.toml: $(awk -v a="$saved" -v b="$switched" \
  'BEGIN { printf "%.2f", b - a }') s from saving to the switch ($(grep -o 'from [0-9:]*' "$work/err"))"

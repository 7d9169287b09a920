#!/usr/bin/env bash
# How often ardour7-export aborts with a given LV2 instrument: a session with
# the instrument on two MIDI tracks (no notes), exported N times; prints the
# failures. Shows that the aborts check-plugin-ardour.sh works around are
# Ardour's: they come with Ardour's own a-fluidsynth as well.
#   count-ardour-export-aborts.sh URI N [RATE]
# e.g. urn:quillet:lv2:instrument, urn:ardour:a-fluidsynth,
# urn:ardour:a-reasonable-synth. LV2_PATH: build/release/lv2 and /usr/lib/lv2.
# Exit status: 0, 2 bad usage, 77 Ardour is missing.
set -uo pipefail
[ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
uri=$1 count=$2 rate=${3:-48000}
command -v ardour7-export >/dev/null || { echo "count-ardour-export-aborts: ardour7-export is missing (Debian: ardour)" >&2; exit 77; }
source="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LV2_PATH="$source/build/release/lv2:/usr/lib/lv2" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
session=$work/session
cat >"$work/make.lua" <<LUA
AudioEngine:set_backend ("None (Dummy)", "", "")
create_session ("$session", "session", $rate)
local info = ARDOUR.LuaAPI.new_plugin_info ("$uri", ARDOUR.PluginType.LV2)
assert (not info:isnil (), "the instrument is not found")
Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
  ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 2, "t",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
Session:save_state ("", false, false, false, false, false)
close_session ()
LUA
ardour7-lua "$work/make.lua" >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; exit 1; }
# Four seconds of session range, which the Lua bindings do not set.
sed -i 's|<Locations/>|<Locations><Location id="99999" name="session" start="a0" end="a1128960000" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>|' "$session/session.ardour"
failed=0
for i in $(seq "$count"); do
  if ! ardour7-export -o "$work/out.wav" "$session" session >"$work/export.log" 2>&1; then
    failed=$((failed + 1))
    echo "export $i: $(grep -o 'double free[^*]*\|free(): [^*]*' "$work/export.log" | head -1)"
  fi
done
echo "$uri at $rate Hz: $failed of $count exports failed"

#!/usr/bin/env bash
# The LV2 instrument in Ardour, headless (ardour7-lua and ardour7-export on
# the Dummy backend): a session with the instrument on two MIDI tracks, each
# fed a fixed phrase by a small Lua processor before it. Exported with the
# General MIDI set; then the instruments' state is given a song file (the
# repository's data/song.toml, with its score and samples, copied and reached
# through a chain of links) and the session exported, reopened and saved by
# Ardour (which keeps the song as its own links), exported again, and once
# more with the song file moved away (the session's copy of the song plays).
# The three song exports must be byte-identical, not silent, and differ from
# the General MIDI one.
#
# Not part of CTest: Ardour is no dependency of the build (Debian's
# `ardour` package; install it to run this). KEEP=1 keeps the work folder.
# Known: ardour7-export 7.3 aborts now and then as an export starts ("double
# free or corruption" in ExportFormatBase's destructor, from
# ExportGraphBuilder::reset in its first cycle): here 7 exports in 110 with
# this instrument, 2 in 40 with Ardour's own a-fluidsynth, none in 90 with
# its Reasonable Synth; valgrind finds no error in an export with this
# instrument. Ardour's fault, then: an export that aborts is run again, up to
# three times, and said so. (Counted with count-ardour-export-aborts.sh.)
#
# Usage: check-plugin-ardour.sh [--bundle-dir DIR]   (DIR holds quillet.lv2;
#        default build/release/lv2)
# Exit status: 0 identical, 1 not (or a step failed), 2 bad usage, 77 Ardour
# is missing.
set -euo pipefail

source="$(cd "$(dirname "$0")/../.." && pwd)"
lv2dir="$source/build/release/lv2"
while [ $# -gt 0 ]; do
  case "$1" in
    --bundle-dir) lv2dir="$2"; shift 2 ;;
    *) echo "usage: $0 [--bundle-dir DIR]" >&2; exit 2 ;;
  esac
done
[ -f "$lv2dir/quillet.lv2/manifest.ttl" ] || { echo "check-plugin-ardour: no quillet.lv2 in $lv2dir" >&2; exit 1; }
for tool in ardour7-lua ardour7-export python3; do
  command -v "$tool" >/dev/null || { echo "check-plugin-ardour: $tool is missing (Debian: ardour)" >&2; exit 77; }
done

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export LV2_PATH="$lv2dir" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts"
session="$work/session"
rate=48000
seconds=4

# Notes from the transport position: a note every quarter second, held for
# half of it, the same in every export.
cat > "$XDG_CONFIG_HOME/ardour7/scripts/quillet_phrase.lua" <<'LUA'
ardour { ["type"] = "dsp", name = "quillet phrase", category = "Utility", license = "MIT",
         author = "quillet", description = "A fixed phrase of notes from the transport position." }
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } } end
function dsp_has_midi_input () return true end
function dsp_has_midi_output () return true end
local notes = { 60, 64, 67, 72, 65, 69, 62, 71 }
local step = 12000
function dsp_run (_, _, n_samples)
  for k in pairs (midiout) do midiout[k] = nil end
  if not Session:transport_rolling () then return end
  local pos = Session:transport_sample ()
  for i = 0, n_samples - 1 do
    local t = pos + i
    local k = (t // step) % #notes + 1
    if t % step == 0 then
      midiout[#midiout + 1] = { time = i + 1, data = { 0x90, notes[k], 100 } }
    elseif t % step == step // 2 then
      midiout[#midiout + 1] = { time = i + 1, data = { 0x80, notes[k], 0 } }
    end
  end
end
LUA

cat > "$work/make.lua" <<LUA
AudioEngine:set_backend ("None (Dummy)", "", "")
create_session ("$session", "session", $rate)
local info = ARDOUR.LuaAPI.new_plugin_info ("urn:quillet:lv2:instrument", ARDOUR.PluginType.LV2)
assert (not info:isnil (), "the instrument is not found")
local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
  ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 2, "quillet",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
assert (tracks:size () == 2, "two tracks")
for track in tracks:iter () do
  local phrase = ARDOUR.LuaAPI.new_luaproc (Session, "quillet phrase")
  assert (not phrase:isnil (), "the phrase processor is not found")
  assert (track:add_processor_by_index (phrase, 0, nil, true) == 0)
end
Session:save_state ("", false, false, false, false, false)
close_session ()
LUA

cat > "$work/reopen.lua" <<LUA
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session ("$session", "session"), "the session does not open")
Session:save_state ("", false, false, false, false, false)
close_session ()
LUA

run() { "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log" >&2; echo "check-plugin-ardour: $* failed" >&2; exit 1; }; }
# An export, again when ardour7-export aborts (status 134, SIGABRT) as above.
export_session() {  # output.wav
  local attempt status
  for attempt in 1 2 3; do
    status=0
    ardour7-export -o "$1" "$session" session >"$work/step.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] && return 0
    [ "$status" -eq 134 ] || break
    echo "check-plugin-ardour: ardour7-export aborted (attempt $attempt of 3): $(grep -o 'double free[^*]*\|free(): [^*]*' "$work/step.log" | head -1)" >&2
  done
  cat "$work/step.log" >&2
  echo "check-plugin-ardour: the export to $1 failed" >&2
  exit 1
}

run ardour7-lua "$work/make.lua"
# The session range, which the Lua bindings do not set: what is exported.
python3 - "$session/session.ardour" "$((seconds * 282240000))" <<'PY'
import sys
path, end = sys.argv[1], sys.argv[2]
text = open(path).read()
assert "<Locations/>" in text, "the new session has locations"
text = text.replace("<Locations/>", '<Locations><Location id="99999" name="session" start="a0" end="a%s" '
                    'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>' % end)
open(path, "w").write(text)
PY
export_session "$work/set.wav"

# The song, beside its score and samples, and a chain of links to it.
mkdir -p "$work/song" "$work/links"
cp "$source/data/song.toml" "$source/data/song.score" "$work/song/"
cp -r "$source/data/samples" "$work/song/"
ln -s "$work/song/song.toml" "$work/links/c.toml"
ln -s c.toml "$work/links/b.toml"
ln -s b.toml "$work/links/a.toml"
states=$(find "$session/plugins" -name state.ttl)
[ "$(printf '%s\n' "$states" | wc -l)" = 2 ] || { echo "check-plugin-ardour: not two plugin states: $states" >&2; exit 1; }
for state in $states; do
  printf '%s\n' '@prefix state: <http://lv2plug.in/ns/ext/state#> .' \
    "<> state:state [ <urn:quillet:lv2:instrument#song> <$work/links/a.toml> ] ." >> "$state"
done
export_session "$work/first.wav"
run ardour7-lua "$work/reopen.lua"
export_session "$work/second.wav"
mv "$work/song" "$work/song-moved"
export_session "$work/third.wav"
# (ardour7-export keeps the plugin's log to itself: the exports tell. A song
# that does not load leaves the General MIDI set playing.)

python3 - "$work" "$((rate * seconds))" <<'PY'
import sys, wave, struct
work, frames = sys.argv[1], int(sys.argv[2])
def read(name):
    w = wave.open("%s/%s.wav" % (work, name))
    data = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(data) // 2), data)
    return open("%s/%s.wav" % (work, name), "rb").read(), w.getnframes(), max(abs(v) for v in samples)
gm, first, second, third = (read(n) for n in ("set", "first", "second", "third"))
same = first[0] == second[0] == third[0]
print("check-plugin-ardour: %d frames; peaks: General MIDI set %d, song %d, reopened %d, file moved %d; "
      "song exports %s, %s from the set's" % (first[1], gm[2], first[2], second[2], third[2],
      "byte-identical" if same else "DIFFERENT", "different" if first[0] != gm[0] else "NOT different"))
sys.exit(0 if same and first[1] == frames and first[2] > 0 and gm[2] > 0 and first[0] != gm[0] else 1)
PY

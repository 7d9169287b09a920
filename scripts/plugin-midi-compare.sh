#!/usr/bin/env bash
# The plugin without a song against the compiled song, for MIDI files: for
# each file, `songc --instruments default FILE.mid` rendered, and the plugin
# played the same MIDI, compared sample for sample (plugin_midi_compare).
#
# Usage: scripts/plugin-midi-compare.sh [--build DIR] [--seconds S] FILE.mid|FOLDER ...
set -euo pipefail
build=build/release seconds=120
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "plugin-midi-compare: unknown option $1" >&2; exit 2 ;;
    *) if [ -d "$1" ]; then files+=("$1"/*.mid); else files+=("$1"); fi; shift ;;
  esac
done
[ ${#files[@]} -gt 0 ] || { echo "usage: $0 [--build DIR] [--seconds S] FILE.mid|FOLDER ..." >&2; exit 2; }
tool="$build/tests/plugin/plugin_midi_compare"
set_file="$build/lv2/quillet.lv2/instruments/default.toml"
[ -x "$tool" ] || { echo "plugin-midi-compare: $tool is missing (build the release preset)" >&2; exit 2; }
for f in "${files[@]}"; do
  "$tool" "$set_file" "$f" "$seconds" 2>/dev/null || echo "$f: does not compile"
done

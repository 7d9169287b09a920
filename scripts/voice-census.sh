#!/bin/sh
# What General MIDI pieces keep sounding: each MIDI file is imported with
# songc --instruments SET and run through voice-census (bench/voice_census.cpp,
# built with the benchmarks), which prints per Channel the
# Voices, Layers, oscillators and LFOs rendered per block, the share of Voice
# time after note-offs and below -60 dB, and the blocks chorus and delay run.
# songdump --summary says which MIDI channel and program each Channel plays.
# A measurement, not a test.
#
#   scripts/voice-census.sh [--build build/release] [--instruments default] FILE.mid|FOLDER ...
set -eu
build=build/release
set_name=default
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --instruments) set_name=$2; shift 2 ;;
    --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    -*) echo "voice-census.sh: $1: unknown option" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: voice-census.sh [--build DIR] [--instruments SET] FILE.mid|FOLDER ..." >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in "$build/tools/songc/songc" "$build/tools/songdump/songdump"; do
    [ -e "$tool" ] || { echo "voice-census.sh: $tool: not built (cmake --build --preset release)" >&2; exit 1; }
done
census=$build/bench/voice_census
[ -x "$census" ] || { echo "voice-census.sh: $census: not built (cmake --build --preset release --target voice_census)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/voice-census.XXXXXX")
trap 'rm -rf "$work"' EXIT
for item in "$@"; do
    if [ -d "$item" ]; then
        find "$item" -maxdepth 1 -type f \( -name '*.mid' -o -name '*.midi' \) | sort
    else
        echo "$item"
    fi
done | while read -r mid; do
    song=$work/$(basename "$mid").bin
    "$build/tools/songc/songc" -q --instruments "$set_name" "$mid" -o "$song"
    "$build/tools/songdump/songdump" --summary "$song" | grep -i -E 'midi|channel' || true
    "$census" "$song"
    echo
done

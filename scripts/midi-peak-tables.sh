#!/bin/sh
# Writes midi/midi_peak_tables.inc anew from the default instrument set
# (data/instruments/default.toml): what one note of each instrument and one
# hit of each drum key peak at, which the file level of a MIDI import rests
# on. The level test (GeneralMidi.TheLevelTableHoldsWhatEachInstrumentPeaksAt)
# measures them and fails when the set no longer fits the table; run this
# after changing the set, then rebuild.
#
#   scripts/midi-peak-tables.sh [--build build/release]
set -eu
build=build/release
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "midi-peak-tables.sh: $1: unknown argument" >&2; exit 2 ;;
    esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
test=$build/tests/tools/test_tools
[ -x "$test" ] || { echo "midi-peak-tables.sh: $test: not built (cmake --build --preset release)" >&2; exit 1; }
out=$(mktemp "${TMPDIR:-/tmp}/midi-peak-tables.XXXXXX")
trap 'rm -f "$out"' EXIT
# The test fails while the set does not fit the old table; the table it
# writes is the new one all the same.
QUILLET_WRITE_PEAK_TABLES=$out "$test" --gtest_filter=GeneralMidi.TheLevelTableHoldsWhatEachInstrumentPeaksAt \
    >/dev/null 2>&1 || true
grep -q kDrumPeakFactors "$out" || { echo "midi-peak-tables.sh: the level test wrote no table" >&2; exit 1; }
clang-format --assume-filename=midi_peak_tables.h <"$out" >"$root/midi/midi_peak_tables.inc"
echo "wrote midi/midi_peak_tables.inc; rebuild, then run the level test"

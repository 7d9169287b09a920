#!/usr/bin/env bash
# The Windows example (examples/intro.c) end to end: built with the
# cross-built libquillet.a and the built-in song as songc --c writes it, run
# under Wine and recorded, the recording compared with render's, as the
# player's check does (scripts/e2e/check-player.sh, with the example's
# caption; the library counts blocks from the song's start, so the reference
# is rendered in regions of 256). It also builds the example with a
# one-Channel song and prints the sizes.
# Usage: check-example.sh SOURCE_DIR WINDOWS_LIBRARY SONGC RENDER MATCH
# Exit status: 0 passed, 1 failed, 77 skipped (no cross build, no MinGW-w64).
set -euo pipefail
source=$(realpath "$1") library=$2 songc=$3 render=$4 match=$5
if [ ! -f "$library" ]; then
  echo "SKIPPED: $library does not exist (cmake --preset windows && cmake --build --preset windows)"
  exit 77
fi
if ! command -v x86_64-w64-mingw32-gcc >/dev/null; then
  echo "SKIPPED: no x86_64-w64-mingw32-gcc (scripts/deps.sh test installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build="$source/examples/build-intro.sh"
(cd "$source/data" && "$songc" -q song.toml -o "$work/song.bin" --c "$work/song.h" --symbol song)
"$songc" -q "$source/tests/library/one_channel.toml" -o "$work/one.bin" --c "$work/one.h" --symbol song
"$build" "$work/song.h" "$library" "$source/include" "$work/intro.exe"
"$build" "$work/one.h" "$library" "$source/include" "$work/one.exe"
size() { stat -c %s "$1"; }
echo "intro.exe with the built-in song ($(size "$work/song.bin") bytes of container): $(size "$work/intro.exe") bytes"
echo "intro.exe with a one-Channel song ($(size "$work/one.bin") bytes of container): $(size "$work/one.exe") bytes"
echo "libquillet.a for Windows: $(size "$library") bytes"
# It needs what player.exe needs and no more.
dlls=$(x86_64-w64-mingw32-objdump -p "$work/intro.exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
[ "$dlls" = "dsound.dll kernel32.dll msvcrt.dll user32.dll " ] || { echo "FAILED: intro.exe imports $dlls"; exit 1; }
exec "$source/scripts/e2e/check-player.sh" --wine --player "$work/intro.exe" --song "$work/song.bin" \
  --region 256 --caption "quillet intro" --render "$render" --match "$match"

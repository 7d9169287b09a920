#!/usr/bin/env bash
# The Windows example (examples/intro.c) end to end: built with the
# cross-built libquillet.a and the built-in song as songc --c writes it, run
# under Wine and recorded, the recording compared with render's, as the
# player's check does (scripts/e2e/check-player.sh, with the example's
# caption; the library counts blocks from the song's start, so the reference
# is rendered in regions of 256). It also builds the example with a
# one-Channel song and prints the sizes. Before that, the library's own
# check on Windows: the install test's C program (render_song.c), built with
# the same library, renders the song under Wine byte for byte as render does.
# Usage: check-example.sh SOURCE_DIR WINDOWS_LIBRARY SONGC RENDER MATCH
# Exit status: 0 passed, 1 failed, 77 skipped (no cross build, no MinGW-w64).
set -euo pipefail
source=$(realpath "$1") library=$(realpath -m "$2") songc=$(realpath "$3") render=$(realpath "$4") match=$(realpath "$5")
if [ ! -f "$library" ]; then
  echo "SKIPPED: $library does not exist (cmake --preset windows && cmake --build --preset windows)"
  exit 77
fi
if ! command -v x86_64-w64-mingw32-gcc >/dev/null; then
  echo "SKIPPED: no x86_64-w64-mingw32-gcc (scripts/deps.sh test installs it)"
  exit 77
fi
command -v wine >/dev/null || { echo "SKIPPED: wine is not installed (scripts/deps.sh test)"; exit 77; }
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
cleanup() {
  if [ -d "$work/prefix" ]; then
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$work/prefix" wineserver -w 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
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

x86_64-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror -O2 -I"$source/include" \
  "$source/tests/library/render_song.c" "$library" -o "$work/render_song.exe"
(
  cd "$work"
  wineboot -i >/dev/null 2>&1 || true
  wine render_song.exe song.bin windows.raw </dev/null
  "$render" --raw song.bin -o linux.raw 2>/dev/null
  cmp linux.raw windows.raw || { echo "FAILED: the library under Wine renders otherwise than render"; exit 1; }
  echo "the library under Wine: $(($(stat -c %s windows.raw) / 4)) frames, identical to render's"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
)
unset WINEPREFIX
status=0
"$source/scripts/e2e/check-player.sh" --wine --player "$work/intro.exe" --song "$work/song.bin" \
  --region 256 --caption "quillet intro" --render "$render" --match "$match" || status=$?
exit $status

#!/bin/sh
# Builds intro.c into a Windows program with MinGW-w64, as small as the
# toolchain makes it (without the C runtime's start-up code, as player.exe),
# from the song header songc --c wrote (its array named `song`), the
# cross-built libquillet.a and its header.
# Usage: build-intro.sh SONG_H QUILLET_LIBRARY QUILLET_INCLUDE OUTPUT [CAPTION]
#   e.g. build-intro.sh song.h build/windows/library/libquillet.a include intro.exe "my intro"
set -eu
if [ $# -lt 4 ] || [ $# -gt 5 ]; then
  sed -n '2,8s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
header=$1 library=$2 include=$3 output=$4 caption=${5:-quillet intro}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$header" "$work/song.h"
escaped=$(printf '%s' "$caption" | sed 's/[\\"]/\\&/g')
${CC:-x86_64-w64-mingw32-gcc} -std=c99 -Wall -Wextra -Os -mwindows -I"$work" -I"$include" \
  -DINTRO_CAPTION="\"$escaped\"" -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables \
  "$here/intro.c" "$library" -ldsound -luser32 -lkernel32 -s -Wl,--gc-sections -nostartfiles -Wl,-e,introEntry \
  -o "$output"

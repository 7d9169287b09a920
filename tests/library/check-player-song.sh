#!/usr/bin/env bash
# The player built with another song and caption, in a build tree of its own:
# QUILLET_SONG as a song file (a relative path, from the top of the
# checkout where cmake runs, compiled by that build's songc) and then as a container, QUILLET_CAPTION with
# quotes in it. The player must carry the song (its deflated copy inflates to
# what songc writes for the song file) and the caption.
# Usage: check-player-song.sh SOURCE_DIR SONGC
set -euo pipefail
source=$(realpath "$1") songc=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
song=tests/library/one_channel.toml
"$songc" -q "$source/$song" -o "$work/expected.bin"
caption='my "first" intro'

holds() {   # player, container: the player's gzip member is the container
  python3 - "$1" "$2" <<'PYTHON'
import sys, zlib
exe, song = (open(name, 'rb').read() for name in sys.argv[1:3])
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
}

cd "$source"
cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF \
  -DQUILLET_PLUGIN=OFF -DQUILLET_SONG="$song" -DQUILLET_CAPTION="$caption" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the configuration with a song file"; }
cmake --build "$work/build" -j 2 --target player >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; fail "the build"; }
player="$work/build/shell/player"
holds "$player" "$work/expected.bin" || fail "the player does not carry songc's compile of $song"
holds "$player" "$source/data/song.bin" && fail "the player still carries the built-in song"
grep -qF "$caption" "$player" || fail "the player does not carry the caption $caption"

# A container, as the Windows preset takes it: the same song.
cp "$work/expected.bin" "$work/mine.bin"
cmake "$work/build" -DQUILLET_SONG="$work/mine.bin" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the configuration with a container"; }
cmake --build "$work/build" -j 2 --target player >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; fail "the build"; }
holds "$player" "$work/mine.bin" || fail "the player does not carry the container"

# A song that is not there stops the configuration, naming it.
if cmake "$work/build" -DQUILLET_SONG="$work/none.toml" >"$work/configure.log" 2>&1; then
  fail "a missing song was accepted"
fi
grep -q "QUILLET_SONG: $work/none.toml does not exist" "$work/configure.log" || { cat "$work/configure.log"; fail "no message"; }
echo "the player carries $song, then a container, captioned $caption"

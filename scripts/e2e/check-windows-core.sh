#!/usr/bin/env bash
# The Windows player's core, exactly: core_render.exe (tests/e2e/core_render.cpp,
# cross-built with the player's own core and mathematics functions) renders
# the built-in song to its end and the synthesizer tests' fixture song (every
# generator, effect and controller) under Wine, in several refill-region
# sizes, and each render must be the Linux render tool's byte for byte.
# Unlike the player check, which records the sound and correlates it, this
# compares every sample; unlike the player, the renders do not depend on
# timing.
#
# Usage: scripts/e2e/check-windows-core.sh --core core_render.exe
#          --render render --fixture-writer core_render [--regions "256 441 1000"]
#   --core            the Windows core_render (build/windows/shell/core_render.exe)
#   --render          the Linux render tool
#   --fixture-writer  the Linux core_render, which writes the fixture song
#   --regions         refill-region sizes to render in (default 256 441 1000:
#                     the render tool's, Wine's mixing period, and an odd one)
# Exit status 0 when every render is identical, 1 when one differs or fails,
# 2 bad usage, 77 skipped (no core_render.exe, or no Wine).
set -euo pipefail

core="" render="" writer="" regions="256 441 1000"
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    --core) core=${2:?--core needs a path}; shift ;;
    --render) render=${2:?--render needs a path}; shift ;;
    --fixture-writer) writer=${2:?--fixture-writer needs a path}; shift ;;
    --regions) regions=${2:?--regions needs sizes}; shift ;;
    *) echo "check-windows-core.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$core" ] || [ -z "$render" ] || [ -z "$writer" ]; then
  echo "check-windows-core.sh: --core, --render and --fixture-writer are required (see --help)" >&2
  exit 2
fi
if [ ! -f "$core" ]; then
  echo "SKIPPED: $core does not exist (cmake --preset windows && cmake --build --preset windows)"
  exit 77
fi
command -v wine >/dev/null || { echo "SKIPPED: wine is not installed (scripts/deps.sh test)"; exit 77; }
core=$(realpath "$core") render=$(realpath "$render") writer=$(realpath "$writer")

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
wineboot -i >/dev/null 2>&1 || true
"$writer" --fixture fixture.bin

failures=0
# check NAME SONG...: renders with the render tool to the song's end, then the
# same number of frames with core_render.exe under Wine, in every region size.
check() {
  local name=$1
  shift
  local region
  for region in $regions; do
    "$render" --raw --region "$region" -o linux.raw "$@"
    local frames=$(($(stat -c %s linux.raw) / 4))
    local status=0
    wine "$core" windows.raw "$frames" "$region" "$@" </dev/null || status=$?
    if [ "$status" -ne 0 ]; then
      echo "FAILED: $name, regions of $region: core_render.exe ended with status $status"
      failures=$((failures + 1))
      continue
    fi
    local first
    first=$({ cmp linux.raw windows.raw 2>&1 || true; } | awk '/differ/ { sub(",", "", $5); print $5; exit } /EOF/ { print "eof"; exit }')
    if [ -z "$first" ]; then
      echo "$name, regions of $region: $frames frames, identical"
    elif [ "$first" = eof ]; then
      echo "FAILED: $name, regions of $region: the Windows render has $(($(stat -c %s windows.raw) / 4)) frames, not $frames"
      failures=$((failures + 1))
    else
      local frame=$(((first - 1) / 4))
      echo "FAILED: $name, regions of $region: first difference at frame $frame" \
        "($(awk -v f="$frame" 'BEGIN { printf "%.3f", f / 44100 }') s) of $frames;" \
        "$(cmp -l linux.raw windows.raw | wc -l) bytes differ"
      failures=$((failures + 1))
    fi
  done
}
check "built-in song"
check "fixture song" fixture.bin
[ "$failures" -eq 0 ] || exit 1
echo "every render identical"

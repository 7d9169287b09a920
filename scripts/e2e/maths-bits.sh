#!/usr/bin/env bash
# Compares, bit for bit, what the mathematics functions of the Windows player
# give with what those of the Linux build (glibc) give, for every float input
# of each check: maths_bits (tests/e2e/maths_bits.cpp) built for Linux and for
# Windows, the Windows one run under Wine (Wine's own msvcrt.dll, not
# Windows').
#
# For each check it prints the inputs where the floats the synthesizer keeps
# differ ("kept", every input compared) and the inputs whose double results
# differ ("raw", counted in every Nth chunk of 2^20 inputs; the chunks with
# any difference are counted over all of them), with a few examples.
#
# Usage: scripts/e2e/maths-bits.sh [--jobs N] [--sample N] [--linux PATH]
#                                  [--windows PATH] [--no-fma] [--quick] [CHECK...]
#   --jobs N        processes at once for each side (default 8)
#   --sample N      count the raw differences in every Nth chunk (default 64)
#   --linux PATH    the Linux maths_bits (default build/release/tests/e2e/maths_bits)
#   --windows PATH  the Windows one (default build/windows/shell/maths_bits.exe,
#                   with the player's functions; maths_bits_msvcrt.exe beside it
#                   has msvcrt.dll's pow, sin and cos)
#   --no-fma        also compare glibc with glibc's variants without FMA
#                   (GLIBC_TUNABLES), which a processor without FMA runs
#   --quick         hash every 64th chunk only
#   CHECK           pow2, pan, sincos, atan:AMOUNT (default: pow2 pan sincos
#                   atan:0.45 atan:0.9, the amounts of the built-in song's
#                   distortion and the default)
# Exit status 0 when the kept floats agree everywhere, 1 when they do not,
# 2 bad usage, 77 when a program or Wine is missing. A full run takes tens of
# CPU minutes: it is a measurement, not a test.
set -euo pipefail
cd "$(dirname "$0")/../.."
export LC_ALL=C

jobs=8 sample=64 linux=build/release/tests/e2e/maths_bits windows=build/windows/shell/maths_bits.exe
noFma=0 quick=0 checks=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    --jobs) jobs=${2:?--jobs needs a number}; shift ;;
    --sample) sample=${2:?--sample needs a number}; shift ;;
    --linux) linux=${2:?--linux needs a path}; shift ;;
    --windows) windows=${2:?--windows needs a path}; shift ;;
    --no-fma) noFma=1 ;;
    --quick) quick=1 ;;
    pow2|pan|sincos|atan:*) checks+=("$1") ;;
    *) echo "maths-bits.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[ ${#checks[@]} -gt 0 ] || checks=(pow2 pan sincos atan:0.45 atan:0.9)
for tool in "$linux" "$windows"; do
  [ -f "$tool" ] || { echo "SKIPPED: $tool does not exist"; exit 77; }
done
command -v wine >/dev/null || { echo "SKIPPED: wine is not installed"; exit 77; }
linux=$(realpath "$linux") windows=$(realpath "$windows")

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
wineboot -i >/dev/null 2>&1 || true

readonly chunk=$((1 << 20))
# The bit patterns each check covers: every float for the exponential and the
# distortion, the non-negative ones for the pan law, and the filter's bounded
# angles (1e-3 to 3 radians) for the sine and cosine.
rangeOf() {
  case "$1" in
    pan) echo "0 $((0x80000000))" ;;
    sincos) echo "$((0x3a800000)) $((0x40400001))" ;;
    *) echo "0 $((1 << 32))" ;;
  esac
}
# Bytes of a dump record: the raw doubles, then the kept floats.
layoutOf() {
  "$linux" "$1" --layout
}

# side SIDE ARGS...: one maths_bits process of a side, run in $work (Wine
# reaches files there by relative names).
side() {
  local which=$1
  shift
  case "$which" in
    linux) (cd "$work" && nice "$linux" "$@") ;;
    nofma) (cd "$work" && GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2 nice "$linux" "$@") ;;
    windows) (cd "$work" && nice wine "$windows" "$@" | tr -d '\r') ;;
  esac
}

# hashes SIDE CHECK OUT: the chunk lines of one side over the check's range, in
# $jobs processes, each over one stretch (with --quick, every 64th chunk).
hashes() {
  local which=$1 check=$2 out=$3 first end
  read -r first end < <(rangeOf "$check")
  local chunks=$(((end - first + chunk - 1) / chunk))
  local per=$(((chunks + jobs - 1) / jobs)) pids=()
  for ((j = 0; j < jobs; ++j)); do
    (
      for ((c = j * per; c < (j + 1) * per && c < chunks; c += (quick ? 1 : per))); do
        local a=$((first + c * chunk)) b
        if [ "$quick" -eq 1 ]; then
          ((c % 64 == 0)) || continue
          b=$((a + chunk))
        else
          b=$((first + (j + 1) * per * chunk))
        fi
        ((b > end)) && b=$end
        side "$which" "$check" "$a" "$b"
      done >"$out.$j"
    ) &
    pids+=($!)
  done
  local status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  cat "$out".[0-9]* | sort >"$out"
  rm -f "$out".[0-9]*
  return $status
}

# recordAt DUMP I: record I of a dump as hexadecimal doubles, then floats.
recordAt() {
  local at=$(($2 * record))
  { od -An -tx8 -j "$at" -N "$rawBytes" "$1"
    ((keptBytes == 0)) || od -An -tx4 -j $((at + rawBytes)) -N "$keptBytes" "$1"; } | tr -s ' \n' '  '
}

# compare CHECK NAME OTHER: how the side OTHER differs from glibc.
compare() {
  local check=$1 name=$2 other=$3 first end
  read -r first end < <(rangeOf "$check")
  read -r rawBytes keptBytes < <(layoutOf "$check")
  record=$((rawBytes + keptBytes))
  local ref=$work/$check.linux alt=$work/$check.$other
  join "$ref" "$alt" >"$work/joined"
  local total rawChunks
  total=$(wc -l <"$work/joined")
  if [ "$total" -eq 0 ] || [ "$total" -ne "$(wc -l <"$ref")" ] || [ "$total" -ne "$(wc -l <"$alt")" ]; then
    echo "maths-bits.sh: $check: the two sides did not hash the same chunks" >&2
    exit 1
  fi
  rawChunks=$(awk '$2 != $4' "$work/joined" | wc -l)
  # Dumped: every chunk whose kept floats differ, and the sampled chunks
  # whose doubles differ.
  local rawInputs=0 keptInputs=0 sampledInputs=0 examples=0
  while read -r hex rawA keptA rawB keptB; do
    local a=$((0x$hex)) index=$(((0x$hex - first) / chunk))
    local isSample=$((index % sample == 0))
    [ "$keptA" != "$keptB" ] || [ "$isSample" -eq 1 ] || continue
    local b=$((a + chunk))
    ((b > end)) && b=$end
    if [ "$isSample" -eq 1 ]; then sampledInputs=$((sampledInputs + b - a)); fi
    [ "$rawA" != "$rawB" ] || [ "$keptA" != "$keptB" ] || continue
    side linux "$check" "$a" "$b" ref.dump >/dev/null
    side "$other" "$check" "$a" "$b" alt.dump >/dev/null
    local size=$(((b - a) * record))
    if [ "$(stat -c %s "$work/ref.dump")" -ne "$size" ] || [ "$(stat -c %s "$work/alt.dump")" -ne "$size" ]; then
      echo "maths-bits.sh: $check: a dump of chunk $hex is not $size bytes" >&2
      exit 1
    fi
    # Examples: inputs whose kept floats differ first, else whose doubles do.
    local counts
    counts=$({ cmp -l "$work/ref.dump" "$work/alt.dump" || true; } | awk -v rec="$record" -v raw="$rawBytes" \
      -v room=$((3 - examples)) '
      {
        i = int(($1 - 1) / rec); off = ($1 - 1) % rec
        if (off < raw) { if (!(i in r)) { r[i] = 1; rawList[++nr] = i } }
        else if (!(i in k)) { k[i] = 1; keptList[++nk] = i }
      }
      END {
        ne = 0
        for (n = 1; n <= nk && ne < room; ++n) { print keptList[n] > "/dev/stderr"; ++ne }
        for (n = 1; n <= nr && ne < room && nk == 0; ++n) { print rawList[n] > "/dev/stderr"; ++ne }
        print nr + 0, nk + 0, ne
      }' 2>"$work/shown")
    read -r r k e <<<"$counts"
    if [ "$isSample" -eq 1 ]; then rawInputs=$((rawInputs + r)); fi
    keptInputs=$((keptInputs + k))
    while read -r i; do
      [ -n "$i" ] || continue
      printf '      input %08x: glibc %s\n      %19s %s\n' $((a + i)) "$(recordAt "$work/ref.dump" "$i")" \
        "$name" "$(recordAt "$work/alt.dump" "$i")" >>"$work/examples"
    done <"$work/shown"
    examples=$((examples + e))
  done <"$work/joined"
  printf '  %-10s %-20s kept floats: %d inputs differ (%d chunks of 2^20 hashed); doubles: %d of %d sampled inputs differ, %d of %d chunks have some\n' \
    "$check" "$name" "$keptInputs" "$total" "$rawInputs" "$sampledInputs" "$rawChunks" "$total"
  if [ -s "$work/examples" ]; then cat "$work/examples"; fi
  rm -f "$work/examples" "$work/ref.dump" "$work/alt.dump"
  if [ "$keptInputs" -ne 0 ]; then differ=1; fi
}

echo "glibc: $(ldd --version 2>/dev/null | head -n 1); wine: $(wine --version 2>/dev/null)"
echo "Windows side: $windows; from msvcrt.dll: $(x86_64-w64-mingw32-objdump -p "$windows" 2>/dev/null |
  awk '/DLL Name:/ { on = $3 ~ /msvcrt/; next } on && $NF ~ /^(pow|sin|cos|atan|fmod)$/ { printf "%s ", $NF }')"
echo "(examples: the doubles, then the kept floats, in hexadecimal)"
differ=0
for check in "${checks[@]}"; do
  hashes linux "$check" "$work/$check.linux"
  hashes windows "$check" "$work/$check.windows"
  compare "$check" "Windows under Wine" windows
  windowsDiffer=$differ
  if [ "$noFma" -eq 1 ]; then
    hashes nofma "$check" "$work/$check.nofma"
    compare "$check" "glibc without FMA" nofma
    differ=$windowsDiffer
  fi
done
exit $differ

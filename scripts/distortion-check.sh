#!/bin/sh
# The arctangent curve's quick path checked against its formula on every
# float, for each amount given (default: a spread of amounts, among them the
# floats next to 0 and 1), on each lane path the processor has (or the one
# given with --lanes), on THREADS threads (default 8): how many frames it
# gives, how many it leaves to the formula, how many differ (must be none),
# the time taken, and the largest relative error of its double on a sample.
# bench/distortion_check.cpp, built with the benchmarks. A measurement, not
# a test; exits 1 if any frame differs.
#
#   scripts/distortion-check.sh [--build build/release] [--threads 8] [--lanes portable|avx2] [AMOUNT ...]
set -eu
build=build/release
threads=8
paths="portable avx2"
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --lanes) paths=$2; shift 2 ;;
    --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    -*) echo "distortion-check.sh: $1: unknown option" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || set -- 0.9 0.5 0.1 1e-7 0.99999994
root=$(cd "$(dirname "$0")/.." && pwd)
check=$build/bench/distortion_check
[ -x "$check" ] || { echo "distortion-check.sh: $check: not built (cmake --build --preset release --target distortion_check)" >&2; exit 1; }
status=0
for path in $paths; do
    if [ "$path" = avx2 ] && ! grep -qw avx2 /proc/cpuinfo; then
        echo "distortion-check.sh: avx2: not on this processor, skipped" >&2
        continue
    fi
    "$check" "$threads" "$path" "$@" || status=1
done
exit $status

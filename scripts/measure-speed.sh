#!/usr/bin/env bash
# Measures the synthesizer's render speed against another git revision, side
# by side in one run: the benchmarks of bench_synth (BuiltinSong, WorstCase,
# RandomSongs) built from this working tree and from REV, run in turns
# (this tree, REV, this tree, ...) so that both see the same load, and the
# median of each; then callgrind's instruction counts for the same work,
# which do not swing with the machine's load. A measurement, not a test: it
# prints figures and fails only when it cannot run.
#
# Both builds take the benchmark sources of this tree (bench/), so that both
# revisions run the same benchmark code over their own synthesizer. Both are
# Release builds in a temporary folder (removed at the end; --keep keeps it,
# and its old/ and new/ builds, with render and songc, serve
# scripts/measure-midi-speed.py --build).
#
# usage: scripts/measure-speed.sh [--runs N] [--filter REGEX] [--no-callgrind] [--keep] [REV]
#   REV   the revision to compare with (default: where this branch left main,
#         git merge-base HEAD main)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
filter='BuiltinSong|WorstCase|RandomSongs'
callgrind=1
keep=0
rev=
usage() { echo "usage: scripts/measure-speed.sh [--runs N] [--filter REGEX] [--no-callgrind] [--keep] [REV]"; }
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || { usage >&2; exit 2; }; runs=$2; shift 2 ;;
    --filter) [ $# -ge 2 ] || { usage >&2; exit 2; }; filter=$2; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    --keep) keep=1; shift ;;
    -h|--help)
      usage
      echo "Builds REV (default: git merge-base HEAD main) and this working tree, runs bench_synth's"
      echo "benchmarks of both in turns N times (default 5), prints the medians and their ratio, then"
      echo "callgrind's instructions per second of audio of each."
      exit 0 ;;
    -*) echo "measure-speed.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) [ -z "$rev" ] || { usage >&2; exit 2; }; rev=$1; shift ;;
  esac
done
[ -n "$rev" ] || rev=$(git merge-base HEAD main)
if ! git rev-parse --verify --quiet "$rev^{commit}" >/dev/null; then
  echo "measure-speed.sh: $rev: no such revision" >&2
  exit 2
fi
if [ "$callgrind" -eq 1 ] && ! command -v valgrind >/dev/null; then
  echo "measure-speed.sh: valgrind is not installed (scripts/deps.sh); --no-callgrind measures without it" >&2
  exit 1
fi

# RandomSongs makes its songs with each revision's own song toolchain.
if ! git diff --quiet "$rev" -- songlib/random_song.cpp songlib/random_song.h writer/writer.cpp; then
  echo "measure-speed.sh: warning: the random songs are made differently in $rev; RandomSongs compares different songs" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-speed.XXXXXX")
if [ "$keep" -eq 0 ]; then trap 'rm -rf "$work"' EXIT; else echo "keeping $work"; fi
short=$(git rev-parse --short "$rev")

# REV's sources with this tree's benchmarks.
mkdir -p "$work/old-src"
git archive "$rev" | tar -x -C "$work/old-src"
rm -rf "$work/old-src/bench"
cp -r bench "$work/old-src/bench"
# The song toolchain's library was quillet_songtool before it took its
# folder's name.
if ! grep -q "quillet_songlib" "$work/old-src/songlib/CMakeLists.txt"; then
  sed -i 's/quillet_songlib/quillet_songtool/g' "$work/old-src/bench/CMakeLists.txt"
fi

configure() {  # source, build
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=ON \
    -DQUILLET_PLAYER=OFF -DQUILLET_PLUGIN=OFF >"$2.log" 2>&1 || { cat "$2.log" >&2; exit 1; }
  cmake --build "$2" -j "$(nproc)" --target bench_synth render songc >>"$2.log" 2>&1 || { cat "$2.log" >&2; exit 1; }
}
echo "building $short and this tree in $work ..." >&2
configure "$work/old-src" "$work/old"
configure . "$work/new"

# Runs in turns, each run's JSON kept.
for ((r = 1; r <= runs; ++r)); do
  for which in new old; do
    echo "run $r of $runs: $which" >&2
    nice -n 0 "$work/$which/bench/bench_synth" --benchmark_filter="$filter" --benchmark_format=json \
      >"$work/$which-$r.json" 2>/dev/null
  done
done

# Instruction counts: the render loop only (renderRegion and what it calls),
# per second of audio. The built-in song's first ten seconds through the
# render tool; WorstCase and RandomSongs as they run, whole iterations.
if [ "$callgrind" -eq 1 ]; then
  for which in new old; do
    echo "callgrind: $which" >&2
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='renderRegion*' \
      --callgrind-out-file="$work/cg-$which-builtin.out" \
      "$work/$which/tools/render/render" --raw --frames 441000 -o /dev/null >/dev/null 2>&1
    for name in WorstCase RandomSongs; do
      valgrind --tool=callgrind --collect-atstart=no --toggle-collect='renderRegion*' \
        --callgrind-out-file="$work/cg-$which-$name.out" \
        "$work/$which/bench/bench_synth" --benchmark_filter="^$name" --benchmark_format=json \
        >"$work/cg-$which-$name.json" 2>/dev/null
    done
  done
fi

python3 - "$work" "$runs" "$short" "$callgrind" <<'EOF'
import json, re, statistics, sys
work, runs, short, callgrind = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "1"

def load(which):
    times = {}
    for r in range(1, runs + 1):
        with open(f"{work}/{which}-{r}.json") as f:
            for b in json.load(f)["benchmarks"]:
                times.setdefault(b["name"].split("/")[0], []).append(b["realtime"])
    return times

new, old = load("new"), load("old")
print(f"real-time factor (seconds of audio per second of one core), median of {runs} runs in turns")
print(f"{'benchmark':<14}{'this tree':>12}{short:>12}{'ratio':>8}   runs (this tree / {short})")
for name in new:
    n, o = statistics.median(new[name]), statistics.median(old.get(name, [float('nan')]))
    runs_text = " ".join(f"{x:.1f}" for x in new[name]) + " / " + " ".join(f"{x:.1f}" for x in old.get(name, []))
    print(f"{name:<14}{n:>12.2f}{o:>12.2f}{n / o:>8.2f}   {runs_text}")

if callgrind:
    def instructions(path):
        with open(path) as f:
            for line in f:
                m = re.match(r"(summary|totals): (\d+)", line)
                if m:
                    return int(m.group(2))
        raise SystemExit(f"measure-speed.sh: no total in {path}")
    def frames(path):
        with open(path) as f:
            return json.load(f)["benchmarks"][0]["framesOfAllRuns"]
    print()
    print("callgrind: instructions per second of audio in the render loop (millions)")
    print(f"{'load':<28}{'this tree':>12}{short:>12}{'ratio':>8}")
    b_new = instructions(f"{work}/cg-new-builtin.out") / 10.0
    b_old = instructions(f"{work}/cg-old-builtin.out") / 10.0
    print(f"{'built-in song, first 10 s':<28}{b_new / 1e6:>12.1f}{b_old / 1e6:>12.1f}{b_old / b_new:>8.2f}")
    # Over every run of the benchmark in its process, the estimating runs too.
    for name in ("WorstCase", "RandomSongs"):
        i_new = instructions(f"{work}/cg-new-{name}.out") / (frames(f"{work}/cg-new-{name}.json") / 44100)
        i_old = instructions(f"{work}/cg-old-{name}.out") / (frames(f"{work}/cg-old-{name}.json") / 44100)
        print(f"{name:<28}{i_new / 1e6:>12.1f}{i_old / 1e6:>12.1f}{i_old / i_new:>8.2f}")
EOF

#!/usr/bin/env bash
# Runs the fuzzers for longer than scripts/test.sh does, all at once, each on
# J workers (libFuzzer's fork mode):
#   scripts/fuzz.sh --minutes M --jobs J [--target NAME] [--fresh]
# NAME: loader, song_file, midi or plugin (default: all four, M minutes).
# Builds the fuzzer configuration (build/fuzz) when needed. Each target keeps
# a working corpus in build/fuzz/corpus-NAME, which grows from run to run
# (--fresh starts it anew), seeded from fuzz_seeds, fuzz/regressions/ and the
# song files in data/. A crash, a sanitizer report, a hang (-timeout) or
# memory past the limit (-rss_limit_mb) is a finding: its input is left in
# build/fuzz/findings/NAME-*. Prints, for each target, the runs executed, the
# runs per second per worker and the findings; exits 1 when anything was
# found, 2 on bad usage.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
minutes="" jobs="" only="" fresh=0
while [ $# -gt 0 ]; do
  case $1 in
  --minutes) minutes=${2:-}; shift 2 || usage ;;
  --jobs) jobs=${2:-}; shift 2 || usage ;;
  --target) only=${2:-}; shift 2 || usage ;;
  --fresh) fresh=1; shift ;;
  -h | --help) usage ;;
  *) echo "fuzz.sh: unknown argument '$1'" >&2; usage ;;
  esac
done
[[ $minutes =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "fuzz.sh: --minutes needs a number of minutes" >&2; usage; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: --jobs needs a whole number of workers" >&2; usage; }
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60 + 0.5); print s < 1 ? 1 : s }')

all=(loader song_file midi plugin)
targets=("${all[@]}")
if [ -n "$only" ]; then
  [[ " ${all[*]} " == *" $only "* ]] || { echo "fuzz.sh: no target '$only' (${all[*]})" >&2; exit 2; }
  targets=("$only")
fi

# The largest input of each target: room for every kind of table and score
# line a song file holds, and for a MIDI file of several tracks; a larger
# input mostly makes each run slower.
declare -A maxLen=([loader]=65536 [song_file]=4096 [midi]=16384 [plugin]=2048)
declare -A dict=([song_file]=fuzz/song_file.dict [midi]=fuzz/midi.dict)

out=build/fuzz
if [ ! -f "$out/build.ninja" ]; then
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DQUILLET_FUZZ=ON \
    -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF -DQUILLET_PLAYER=OFF >"$out.configure.log" 2>&1 ||
    { cat "$out.configure.log"; echo "fuzz.sh: the fuzzer configuration failed" >&2; exit 2; }
fi
build=(fuzz_seeds)
for t in "${targets[@]}"; do build+=("fuzz_$t"); done
# One build at a time in the folder, should two of these scripts run at once.
if ! flock "$out/.build-lock" cmake --build "$out" -j "$jobs" --target "${build[@]}"; then
  echo "fuzz.sh: the fuzzer build failed" >&2
  exit 2
fi
for t in "${targets[@]}"; do
  [ -x "$out/fuzz/fuzz_$t" ] || { echo "fuzz.sh: $out/fuzz/fuzz_$t was not built" >&2; exit 2; }
done
mkdir -p "$out/findings"

# One target: its seeds, then M minutes on J workers; its figures go to
# $out/result-NAME (runs, runs per second per worker, findings).
fuzzTarget() {  # name
  local t=$1 corpus=$out/corpus-$1 seeds=$out/seeds-$1 log=$out/fuzz-$1.log
  [ "$fresh" -eq 1 ] && rm -rf "$corpus"
  rm -rf "$seeds"
  mkdir -p "$corpus" "$seeds"
  "$out/fuzz/fuzz_seeds" --target "$t" "$seeds" || { echo "fuzz.sh: fuzz_seeds --target $t failed" >&2; echo "0 0 1" >"$out/result-$t"; return; }
  case $t in
  loader) cp data/song.bin "$seeds/" ;;
  song_file) cp data/song.toml fuzz/mapped_song.toml "$seeds/" ;;
  esac
  if [ -d "fuzz/regressions/$t" ]; then
    find "fuzz/regressions/$t" -type f ! -name README.md -exec cp {} "$seeds/" \;
  elif [ "$t" = loader ]; then
    find fuzz/regressions -maxdepth 1 -name "*.bin" -exec cp {} "$seeds/" \;
  fi
  local before options start status elapsed last runs rate found
  before=$(find "$out/findings" -name "$t-*" | wc -l)
  options=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds"
    -timeout=10 -rss_limit_mb=2048 -max_len="${maxLen[$t]}" -artifact_prefix="$out/findings/$t-")
  [ -n "${dict[$t]:-}" ] && options+=(-dict="${dict[$t]}")
  echo "== fuzz_$t: $seconds s on $jobs worker(s), corpus $corpus ($(find "$corpus" -type f | wc -l) inputs)"
  start=$(date +%s)
  "$out/fuzz/fuzz_$t" "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1
  status=$?
  elapsed=$(($(date +%s) - start))
  # Fork mode's status lines: "#RUNS: cov: ... exec/s: N ...".
  last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1)
  runs=$(echo "$last" | sed -E 's/^#([0-9]+):.*/\1/')
  runs=${runs:-0}
  rate=$(awk -v r="$runs" -v s="$elapsed" -v j="$jobs" 'BEGIN { printf "%.0f", (s > 0 ? r / s / j : 0) }')
  found=$(($(find "$out/findings" -name "$t-*" | wc -l) - before))
  if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then
    echo "fuzz.sh: fuzz_$t ended with status $status and no input kept; see $log" >&2
    found=1
  fi
  echo "$runs $rate $found" >"$out/result-$t"
}

# Every target at once, each on its own J workers.
for t in "${targets[@]}"; do
  rm -f "$out/result-$t"
  fuzzTarget "$t" &
done
wait
declare -A runs rate found
for t in "${targets[@]}"; do
  read -r runs[$t] rate[$t] found[$t] <"$out/result-$t" 2>/dev/null || { runs[$t]=0 rate[$t]=0 found[$t]=1; }
done

echo
printf '%-10s %12s %18s %9s\n' target runs "runs/s per worker" findings
total=0 findings=0
for t in "${targets[@]}"; do
  printf '%-10s %12s %18s %9s\n' "$t" "${runs[$t]}" "${rate[$t]}" "${found[$t]}"
  total=$((total + runs[$t]))
  findings=$((findings + found[$t]))
done
echo "$total runs in all on $jobs worker(s); $findings finding(s)$([ "$findings" -gt 0 ] && echo " in $out/findings/")"
[ "$findings" -eq 0 ]

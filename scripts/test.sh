#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
cmake --preset release -DQUILLET_TESTS=ON -DQUILLET_BENCH=ON >/dev/null  # play.sh may have turned them off
cmake --build --preset release -j "$jobs"
# The Windows player, cross-built with MinGW-w64 (build/windows/shell/player.exe);
# the end-to-end tests run it under Wine.
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset release -j "$jobs" --label-exclude e2e
# The end-to-end players play in real time: one at a time, on an otherwise idle machine.
ctest --preset release -j 1 --label-regex e2e
# The loader fuzzer: clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, 60 seconds from a seed corpus made by the
# container writer (plus the built-in song and the kept regression inputs).
# An input that finds a fault is left in build/fuzz/findings/; keep it in
# fuzz/regressions/, whose files the ordinary tests replay.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILLET_FUZZ=ON -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF -DQUILLET_PLAYER=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_loader fuzz_seeds
rm -rf build/fuzz/corpus
mkdir -p build/fuzz/corpus build/fuzz/findings
build/fuzz/fuzz/fuzz_seeds build/fuzz/corpus
cp data/song.bin build/fuzz/corpus/
find fuzz/regressions -name "*.bin" -exec cp {} build/fuzz/corpus/ \;
build/fuzz/fuzz/fuzz_loader -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz/findings/ -print_final_stats=1 build/fuzz/corpus

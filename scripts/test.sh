#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
# The Windows player, cross-built with MinGW-w64 (build/windows/shell/player.exe);
# the end-to-end tests run it under Wine.
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset release -j "$jobs" --label-exclude e2e
# The end-to-end players play in real time: one at a time, on an otherwise idle machine.
ctest --preset release -j 1 --label-regex e2e

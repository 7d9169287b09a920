#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
# The Windows player, cross-built with MinGW-w64 (build/windows/shell/player.exe).
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

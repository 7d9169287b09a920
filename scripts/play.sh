#!/usr/bin/env bash
# Builds the player and plays the built-in song (Escape ends it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh play
cmake --preset release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF >/dev/null
cmake --build --preset release -j "$(nproc)" --target player
exec build/release/shell/player

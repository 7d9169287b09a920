#!/usr/bin/env bash
# Builds everything and runs every test. Every test step runs even when an
# earlier one failed; the last line says plainly whether everything passed:
#   PASSED: N passed, 0 failed
#   FAILED: N passed, M failed (the steps that failed)
set -uo pipefail
cd "$(dirname "$0")/.."

logs=$(mktemp -d "${TMPDIR:-/tmp}/quillet-test.XXXXXX")
trap 'rm -rf "$logs"' EXIT
passed=0 failedTests=0 skipped=0
failedSteps=()

finish() {
  if [ ${#failedSteps[@]} -eq 0 ]; then
    echo "PASSED: $passed passed, 0 failed$([ "$skipped" -gt 0 ] && echo ", $skipped skipped")"
    exit 0
  fi
  local steps
  steps=$(printf '%s; ' "${failedSteps[@]}")
  echo "FAILED: $passed passed, $failedTests failed$([ "$skipped" -gt 0 ] && echo ", $skipped skipped") (${steps%; })"
  exit 1
}

# A build that fails leaves nothing to test.
build() {  # name, command...
  local name=$1
  shift
  if ! "$@"; then
    failedSteps+=("$name")
    finish
  fi
}
# The same, its output shown only when it fails.
quietly() {  # command...
  "$@" >"$logs/quiet.log" 2>&1 || { cat "$logs/quiet.log"; return 1; }
}

# Runs ctest with the given arguments (on the release build, or on the one
# testPreset names) and adds its counts; its skipped tests are listed in
# $logs/skipped.
runTests() {  # name, ctest arguments...
  local name=$1 log="$logs/ctest.log" status
  shift
  ctest --preset "${testPreset:-release}" --output-on-failure "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  local line total failed
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    failedSteps+=("$name: ctest ran no test")
    return
  fi
  failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed.*/\1/')
  total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
  grep -E '^\s+[0-9]+ - .* \(Skipped\)$' "$log" | sed -E 's/^\s+[0-9]+ - //' >"$logs/skipped"
  local skips
  skips=$(wc -l <"$logs/skipped")
  skipped=$((skipped + skips))
  passed=$((passed + total - failed - skips))
  failedTests=$((failedTests + failed))
  if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ]; then failedSteps+=("$name"); fi
}

scripts/deps.sh test || { failedSteps+=("scripts/deps.sh test"); finish; }
jobs=$(nproc)
# play.sh may have configured the same build without tests and benchmarks.
build "the release configuration" quietly cmake --preset release -DQUILLET_TESTS=ON -DQUILLET_BENCH=ON
build "the release build" cmake --build --preset release -j "$jobs"
# The Windows player, cross-built with MinGW-w64 (build/windows/shell/player.exe);
# the end-to-end tests run it under Wine.
build "the windows configuration" quietly cmake --preset windows
build "the windows build" cmake --build --preset windows -j "$jobs"

# The house style: every C++ file as clang-format (Debian 12's, version 14)
# writes it with .clang-format.
if ! git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror; then
  failedSteps+=("unformatted code (clang-format -i on the files named above)")
fi
# Test names short and stable: no name over 160 characters, none carrying a
# printed parameter.
if ! scripts/check-test-names.sh build/release; then
  failedSteps+=("test names (scripts/check-test-names.sh)")
fi

# Every mutation of the golden renders' mutation check still finds the code
# it changes (the check itself is scripts/mutation-check.sh, a long run).
if ! scripts/mutation-check.sh -a; then
  failedSteps+=("mutations that no longer apply (scripts/mutation-check.sh)")
fi
# The folders include one another one way: no cycle, nothing upward.
if ! scripts/check-layering.py; then
  failedSteps+=("folder layering (scripts/check-layering.py --graph)")
fi

runTests "the tests" -j "$jobs" --label-exclude e2e
# The end-to-end tests play in real time: one at a time. Everything they need
# is installed and built above, so a skipped one is a failure here.
runTests "the end-to-end tests" -j 1 --label-regex e2e
if [ -s "$logs/skipped" ]; then
  failedSteps+=("end-to-end tests skipped: $(paste -sd, "$logs/skipped")")
fi

# The debug build with AddressSanitizer, UndefinedBehaviorSanitizer and the
# leak check at every exit, undefined behaviour ending the test (the presets
# in CMakePresets.json): the tests that do not play in
# real time.
if quietly cmake --preset debug -DQUILLET_TESTS=ON && quietly cmake --build --preset debug -j "$jobs"; then
  testPreset=debug runTests "the debug tests" -j "$jobs" --label-exclude e2e
else
  failedSteps+=("the debug build (cmake --build --preset debug)")
fi
# CMake's default generator, as packagers and IDEs use it (the builds above
# use Ninja): the targets that compile sources generated in another folder,
# from an empty folder, where nothing generated is there yet.
rm -rf build/makefiles
if ! quietly cmake -S . -B build/makefiles -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=ON \
  -DQUILLET_BENCH=OFF -DQUILLET_TOOLS=OFF -DQUILLET_PLAYER=OFF -DQUILLET_PLUGIN=OFF ||
  ! quietly cmake --build build/makefiles -j "$jobs" --target render_digest_clang; then
  failedSteps+=("the build with Unix Makefiles (build/makefiles)")
fi

# The fuzzers (the loader, the song file compiler, the MIDI import and the
# plugin's message path): clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, 30 seconds each on two workers, from fresh
# corpora seeded by fuzz_seeds, the song files in data/ and the kept
# regression inputs (scripts/fuzz.sh runs them for longer). An input that
# finds a fault is left in build/fuzz/findings/; keep it in fuzz/regressions/,
# whose files the ordinary tests replay.
if ! scripts/fuzz.sh --minutes 0.5 --jobs 2 --fresh; then
  failedSteps+=("the fuzzers found a fault (build/fuzz/findings/)")
fi
finish

#!/usr/bin/env bash
# Fails when a test name that ctest lists is longer than 160 characters or
# carries a printed parameter ("GetParam() = ...", a memory dump that changes
# from run to run). Names are listed with the test program that holds them.
# Usage: scripts/check-test-names.sh [build-dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "check-test-names: $build: not a configured build folder" >&2
  exit 2
fi
ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, os, sys
limit = 160
bad = []
for test in json.load(sys.stdin)["tests"]:
    name = test["name"]
    program = os.path.basename(test.get("command", ["?"])[0])
    problems = []
    if len(name) > limit:
        problems.append("%d characters" % len(name))
    if "GetParam() =" in name:
        problems.append("printed parameter")
    if problems:
        bad.append((program, name, problems))
for program, name, problems in bad:
    shown = name if len(name) <= 200 else name[:200] + "..."
    print("%s: %s: %s" % (program, ", ".join(problems), shown))
if bad:
    print("check-test-names: %d test names over %d characters or with a printed parameter" % (len(bad), limit), file=sys.stderr)
    sys.exit(1)
'

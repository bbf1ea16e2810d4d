#!/usr/bin/env bash
# Every crash state a power cut can leave of an update, for each engine (see
# tests/update/PowerLoss_test.cpp and the model in tests/update/PowerLoss.h):
# each prefix of the update's recorded file operations with unflushed data
# dropped or read as zeros and unflushed files and folders as at their last
# flush, each recovered and updated again, and a power cut during the
# recovery of every state that leaves a journal.
#   scripts/powerloss.sh
# Builds update_tests in build-powerloss (RelWithDebInfo) under the build
# lock, prints per engine the operations recorded, the states generated and
# tried and the failures, and the sums; fails unless no state failed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh" >/dev/null
flock /tmp/build.lock cmake -S "$here" -B "$here/build-powerloss" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
flock /tmp/build.lock cmake --build "$here/build-powerloss" -j4 --target update_tests
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
status=0
POWERLOSS_FULL=1 "$here/build-powerloss/bin/update_tests" \
  --gtest_filter='Engines/PowerLoss*' >"$out" 2>&1 || status=$?
grep -E '^power loss|^\[  (PASSED|FAILED)|Failure' "$out" || true
awk '/^power loss/ {
       for (i = 1; i <= NF; ++i) {
         if ($(i + 1) == "operations") ops += $i
         if ($(i + 1) == "crash" && $(i + 2) == "states") gen += $i
         if ($(i + 1) == "distinct," && $(i + 2) == "all") tried += $i
         if ($(i + 1) == "states" && $(i + 2) == "generated,") cutgen += $i
         if ($(i + 1) == "distinct" && $(i + 2) == "tried;") cut += $i
         if ($(i + 1) == "failures") failed += $i
       }
     }
     END {
       printf "power loss in all: %d operations recorded, %d crash states generated, %d distinct " \
              "tried; a power cut during recovery: %d states generated, %d tried; %d failures\n",
              ops, gen, tried, cutgen, cut, failed
     }' "$out"
exit "$status"

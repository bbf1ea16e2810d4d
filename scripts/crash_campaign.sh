#!/usr/bin/env bash
# The long crash campaign: updates of a real installation, from the shared
# folder and from the reference application server, killed with SIGKILL at
# each file operation in turn and at random moments, each followed by a
# recovery and a further update (see tests/update/CrashCampaign_test.cpp).
#   scripts/crash_campaign.sh [kills per engine]   (default 500: 1500 in all)
# Builds update_tests in build-campaign under the build lock and prints the
# count of good endings per engine and in all; fails unless every kill ended
# in the old or the new tree.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
kills="${1:-500}"
"$here/scripts/setup.sh" >/dev/null
flock /tmp/build.lock cmake -S "$here" -B "$here/build-campaign" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
flock /tmp/build.lock cmake --build "$here/build-campaign" -j2 --target update_tests
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
status=0
CRASH_CAMPAIGN_KILLS="$kills" "$here/build-campaign/bin/update_tests" \
  --gtest_filter='Engines/CrashCampaign.*' >"$out" 2>&1 || status=$?
grep -E '^crash campaign|^\[  (PASSED|FAILED)|Failure' "$out" || true
awk '/^crash campaign/ {
       for (i = 1; i <= NF; ++i) {
         if ($(i + 1) == "kills") kills += $i
         if ($(i + 1) == "good") good += $i
       }
     }
     END { printf "crash campaign in all: %d kills, %d good endings\n", kills, good }' "$out"
exit "$status"

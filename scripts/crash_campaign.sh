#!/usr/bin/env bash
# The long crash campaign: updates of a real installation killed with SIGKILL
# at each file operation in turn and at random moments, each followed by a
# recovery and a further update (see tests/update/CrashCampaign_test.cpp).
#   scripts/crash_campaign.sh [kills]      (default 500; at least 500 counts)
# Builds update_tests in build-campaign under the build lock and prints the
# count of good endings per engine.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
kills="${1:-500}"
"$here/scripts/setup.sh" >/dev/null
flock /tmp/build.lock cmake -S "$here" -B "$here/build-campaign" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
flock /tmp/build.lock cmake --build "$here/build-campaign" -j2 --target update_tests
CRASH_CAMPAIGN_KILLS="$kills" "$here/build-campaign/bin/update_tests" \
  --gtest_filter='Engines/CrashCampaign.*' | grep -E '^crash campaign|^\[  (PASSED|FAILED)'

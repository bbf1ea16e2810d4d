#!/usr/bin/env bash
# Builds the screenshot tool (without the tests) and draws the program's
# windows offscreen into screenshots/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build-demo"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_TESTS=OFF \
  -- screenshots
QT_QPA_PLATFORM=offscreen "$build/bin/screenshots" "${1:-$root/screenshots}"

#!/usr/bin/env bash
# Builds the screenshot tools (without the tests) and draws the windows
# offscreen into screenshots/: the updater's windows, then the Payment
# plug-in's with data from the reference application server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/screenshots}"
bash "$root/scripts/setup.sh"
build="$root/build-demo"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_TESTS=OFF \
  -- screenshots payment_screenshots appserver
QT_QPA_PLATFORM=offscreen "$build/bin/screenshots" "$out"
source "$root/scripts/payment_server.sh"
# The sample server's administrator (outside/appserver/payment/appserver.ini).
DESKHOST_PASSWORD=ivanov123 QT_QPA_PLATFORM=offscreen \
  "$build/bin/payment_screenshots" "$PAYMENT_URL" ivanov "$out"

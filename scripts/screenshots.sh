#!/usr/bin/env bash
# Builds the project and draws its windows offscreen into screenshots/: the
# updater's windows, then the Payment plug-in's with data from the reference
# application server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/screenshots}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
QT_QPA_PLATFORM=offscreen "$root/build/bin/screenshots" "$out"
source "$root/scripts/payment_server.sh"
# The sample server's administrator (outside/appserver/payment/appserver.ini).
DESKHOST_PASSWORD=ivanov123 QT_QPA_PLATFORM=offscreen \
  "$root/build/bin/payment_screenshots" "$PAYMENT_URL" ivanov "$out"

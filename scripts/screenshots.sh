#!/usr/bin/env bash
# Builds the project and draws its windows offscreen into screenshots/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
QT_QPA_PLATFORM=offscreen "$root/build/bin/screenshots" "${1:-$root/screenshots}"

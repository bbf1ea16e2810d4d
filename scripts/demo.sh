#!/usr/bin/env bash
# Sets up, builds and runs the main job as far as the program does it today:
# the main client stand-in starts the updater in update mode and ends; the
# updater waits for it, and starts it again with its switches and
# "/AFTERUPDATE". Everything runs in a private folder; the boot log and the
# command lines the client received are printed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
# Only the two programs, without the tests (and without GoogleTest).
build="$root/build-demo"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_TESTS=OFF \
  -- updater deskhost
bin="$build/bin"

world="$(mktemp -d)"
trap 'rm -rf "$world"' EXIT
mkdir -m 700 "$world/runtime"
export XDG_DATA_HOME="$world/data" XDG_CONFIG_HOME="$world/config" XDG_RUNTIME_DIR="$world/runtime"
export DESKHOST_ARGS_FILE="$world/client-args" DESKHOST_EXIT_FILE="$world/exit"
export DESKHOST_START_UPDATER="$bin/updater.exe" DESKHOST_UPDATE_KIND=0
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

echo "== the client starts the updater and ends after two seconds"
"$bin/DeskHost.exe" "/UPDATESHAREPATH:/mnt/reference copy" &
client=$!
sleep 2
touch "$DESKHOST_EXIT_FILE"
wait "$client"
for _ in $(seq 100); do
  grep -q "Updater finished" "$world/data/ClientUpdater/ClientLog/VskBoot.log" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5
echo "== command lines the client was started with (one record each):"
cat "$DESKHOST_ARGS_FILE"
echo "== boot log:"
tr -d '\r' < "$world/data/ClientUpdater/ClientLog/VskBoot.log"

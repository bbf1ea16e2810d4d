#!/usr/bin/env bash
# The main job, end to end, in a private folder:
#   - a reference installation (a few files in folders, one executable) is
#     generated and served by the reference application server;
#   - an older installation beside it has its settings file pointing at that
#     server;
#   - the main client stand-in of the older installation starts updater.exe in
#     update mode and ends; the updater logs in, loads the update parameters,
#     waits for the client, updates the installation from the server and
#     starts the client again.
# At the end it prints the boot log, the command lines the client received and
# a summary (files copied and deleted, whether the installation now equals the
# reference). Without a display everything runs headless: messages on the
# console, progress on the terminal.
#
#   bash scripts/demo.sh            the unattended update
#   bash scripts/demo.sh settings   the settings window instead (needs a display):
#                                   choose "Удаленное соединение" and press OK
# UPDATER_DEMO_BIN names a folder of programs built already (updater.exe,
# DeskHost.exe, appserver): nothing is built then (the test suite runs the
# demo on its own build so).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-update}"
if [ -n "${UPDATER_DEMO_BIN:-}" ]; then
  bin="$UPDATER_DEMO_BIN"
else
  bash "$root/scripts/setup.sh"
  # Only the programs, without the tests (and without GoogleTest).
  build="$root/build-demo"
  bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_TESTS=OFF \
    -- updater deskhost appserver
  bin="$build/bin"
fi

world="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  touch "$world/exit" 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT
mkdir -m 700 "$world/runtime"
export XDG_DATA_HOME="$world/data" XDG_CONFIG_HOME="$world/config" XDG_RUNTIME_DIR="$world/runtime"
export TMPDIR="$world/tmp" LC_ALL=C.UTF-8
mkdir -p "$TMPDIR"
export DESKHOST_ARGS_FILE="$world/client-args" DESKHOST_EXIT_FILE="$world/exit"
log="$world/data/ClientUpdater/ClientLog/VskBoot.log"
if [ "$mode" != settings ]; then unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; fi

# --- the reference installation and the server's settings ------------------
ref="$world/server/reference"
mkdir -p "$ref/lib" "$ref/reports"
cp "$bin/DeskHost.exe" "$bin/updater.exe" "$ref/"
printf 'core package, edition 2\n' > "$ref/Core.bpl"
printf 'ledger package, edition 2\n' > "$ref/Ledger.bpl"
head -c 300000 /dev/urandom > "$ref/reports/Forms.bpl"  # three parts of 100000 bytes
printf '#!/bin/sh\necho "rendering %%s" "$1"\n' > "$ref/lib/render.so"
chmod 755 "$ref/lib/render.so"
cat > "$world/server/resources.xml" <<'EOF'
<RESOURCELIST CAPTION="Список ресурсов"><RESOURCE>
  <RESOURCE NAME="INI" CAPTION="Конфигурация подключения" REQUIRED="0"><ITEM><ITEM PATH="*.INI"/></ITEM></RESOURCE>
  <RESOURCE NAME="UPDATER" CAPTION="Обновление клиентской части" REQUIRED="1"><ITEM><ITEM PATH="UPDATER.EXE"/></ITEM></RESOURCE>
  <RESOURCE NAME="CLIENT" CAPTION="Клиентское приложение" REQUIRED="1"><ITEM>
    <ITEM PATH="DESKHOST.EXE"/><ITEM PATH="*.BPL"/><ITEM PATH="reports\*.bpl"/><ITEM PATH="lib\*.so"/>
  </ITEM></RESOURCE>
</RESOURCE></RESOURCELIST>
EOF
cat > "$world/server/appserver.ini" <<'EOF'
[update]
client_resource_description=@resources.xml
client_update_type_default=2
EOF
"$bin/appserver" --root "$world/server" > "$world/server.out" 2>"$world/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening ' "$world/server.out" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/^listening //p' "$world/server.out")"
[ -n "$port" ] || { echo "the reference server did not start"; cat "$world/server.err"; exit 1; }
echo "== reference application server on http://127.0.0.1:$port/app"

# --- the older installation ---------------------------------------------------
client="$world/client"
mkdir -p "$client/lib" "$client/reports"
cp "$bin/DeskHost.exe" "$bin/updater.exe" "$client/"
printf 'core package, edition 1\n' > "$client/Core.bpl"
cp "$ref/Ledger.bpl" "$client/Ledger.bpl"
touch -r "$ref/Ledger.bpl" "$client/Ledger.bpl"
printf 'a library the reference no longer has\n' > "$client/lib/legacy.so"
printf '[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://127.0.0.1:%s/app\n' "$port" > "$client/Vsk2Clnt.ini"
echo "== installation before the update:"
(cd "$client" && find . -type f | sort | sed 's/^/   /')
(cd "$client" && find . -type f -exec sha1sum {} + | sort -k2) > "$world/before"

if [ "$mode" = settings ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "The settings window needs a display (DISPLAY or WAYLAND_DISPLAY)."; exit 1
  fi
  echo "== the settings window: choose \"Удаленное соединение\" and press OK"
  "$client/updater.exe" || true
else
  export DESKHOST_START_UPDATER="$client/updater.exe" DESKHOST_UPDATE_KIND=2
  echo "== the client starts the updater and ends once the updater waits for it"
  "$client/DeskHost.exe" "/X:demo" &
  client_pid=$!
  for _ in $(seq 200); do grep -q "Controller stopping" "$log" 2>/dev/null && break; sleep 0.1; done
  touch "$DESKHOST_EXIT_FILE"
  wait "$client_pid"
fi
for _ in $(seq 600); do
  grep -q "Connection close: ok" "$log" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5

echo "== boot log:"
tr -d '\r' < "$log" | sed 's/^/   /'
echo "== command lines the client was started with (one line each):"
python3 - "$DESKHOST_ARGS_FILE" <<'EOF' || true
import shlex, sys
try:
    data = open(sys.argv[1], encoding="utf-8").read().split("\n")
except FileNotFoundError:
    data = []
i = 0
while i < len(data) and data[i].startswith("ARGS "):
    count, items, i = int(data[i][5:]), [], i + 1
    for _ in range(count):
        items.append(data[i + 1]); i += 2
    print("   DeskHost.exe " + " ".join(shlex.quote(a) for a in items))
EOF
echo "== summary:"
# The installation's own files (the update's lock and journal) are the
# updater's, not the client's: they are never compared with the reference.
(cd "$client" && find . -type f ! -name .updater.lock ! -name .updater.journal \
  -exec sha1sum {} + | sort -k2) > "$world/after"
python3 - "$world/before" "$world/after" <<'EOF'
import sys
def read(name):
    return {line[42:].strip(): line[:40] for line in open(name, encoding="utf-8") if line.strip()}
before, after = read(sys.argv[1]), read(sys.argv[2])
copied = sorted(f for f in after if before.get(f) != after[f])
deleted = sorted(f for f in before if f not in after)
print("   files copied: %d %s" % (len(copied), " ".join(f[2:] for f in copied)))
print("   files deleted: %d %s" % (len(deleted), " ".join(f[2:] for f in deleted)))
EOF
if diff -rq --exclude='*.ini' --exclude=.updater.lock --exclude=.updater.journal \
    "$ref" "$client" > "$world/diff" 2>&1; then
  echo "   the installation now equals the reference: yes"
else
  echo "   the installation now equals the reference: NO"; sed 's/^/   /' "$world/diff"
fi
if [ -x "$client/lib/render.so" ]; then echo "   lib/render.so is executable: yes"; fi
# No record at all when nobody started the client (an update by hand from
# the settings window does not restart it).
restarts=0
if [ -f "$DESKHOST_ARGS_FILE" ]; then restarts=$(grep -c '^ARGS ' "$DESKHOST_ARGS_FILE" || true); fi
if [ "$restarts" -eq 0 ]; then
  echo "   client started: 0 times"
else
  last="$(grep -n '^ARGS ' "$DESKHOST_ARGS_FILE" | tail -n 1 | cut -d: -f1)"
  echo "   client started: $restarts time(s), the last one with /AFTERUPDATE: $(
    tail -n "+$last" "$DESKHOST_ARGS_FILE" | grep -q '^/AFTERUPDATE$' && echo yes || echo no)"
fi

# Sourced by the scripts that show the Payment plug-in: starts the reference
# application server on a private copy of outside/appserver/payment (its users
# and the plug-in's data files) and sets, for what the script runs next:
#   PAYMENT_TMP       the private folder
#   PAYMENT_SERVER_PID  the server's process
#   PAYMENT_URL       the server's address
#   CLIENTUPDATER_REGISTRY_DIR  a registry store of its own in that folder
# The server is ended and the folder removed on every way out of the script
# (its end, a failure, SIGINT, SIGTERM, SIGHUP); a signal ends the script with
# 128 + its number. A server that does not start ends the script with 1.
# Needs $root (the project) and a build in $build (default $root/build).
PAYMENT_TMP="$(mktemp -d "${TMPDIR:-/tmp}/payment.XXXXXX")"
PAYMENT_SERVER_PID=
payment_server_cleanup() {
  if [ -n "$PAYMENT_SERVER_PID" ]; then
    kill "$PAYMENT_SERVER_PID" 2>/dev/null || true
    wait "$PAYMENT_SERVER_PID" 2>/dev/null || true  # its status is not the script's
  fi
  rm -rf "$PAYMENT_TMP"
}
trap payment_server_cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cp -r "$root/outside/appserver/payment" "$PAYMENT_TMP/server"
"${build:-$root/build}/bin/appserver" --root "$PAYMENT_TMP/server" > "$PAYMENT_TMP/listening" &
PAYMENT_SERVER_PID=$!
for _ in $(seq 100); do
  grep -q '^listening' "$PAYMENT_TMP/listening" 2>/dev/null && break
  kill -0 "$PAYMENT_SERVER_PID" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^listening' "$PAYMENT_TMP/listening" 2>/dev/null; then
  echo "payment_server.sh: the application server did not start" >&2
  exit 1
fi
PAYMENT_URL="http://127.0.0.1:$(awk '/^listening/ {print $2}' "$PAYMENT_TMP/listening")/app"
export CLIENTUPDATER_REGISTRY_DIR="$PAYMENT_TMP/registry"

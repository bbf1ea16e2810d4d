# Sourced by the scripts that show the Payment plug-in: starts the reference
# application server on a private copy of outside/appserver/payment (its users
# and the plug-in's data files) and sets, for what the script runs next:
#   PAYMENT_TMP       the private folder (removed on exit)
#   PAYMENT_URL       the server's address
#   CLIENTUPDATER_REGISTRY_DIR  a registry store of its own in that folder
# Needs $root (the project) and a build in $build (default $root/build).
PAYMENT_TMP="$(mktemp -d "${TMPDIR:-/tmp}/payment.XXXXXX")"
cp -r "$root/outside/appserver/payment" "$PAYMENT_TMP/server"
"${build:-$root/build}/bin/appserver" --root "$PAYMENT_TMP/server" > "$PAYMENT_TMP/listening" &
PAYMENT_SERVER_PID=$!
trap 'kill "$PAYMENT_SERVER_PID" 2>/dev/null; wait "$PAYMENT_SERVER_PID" 2>/dev/null; rm -rf "$PAYMENT_TMP"' EXIT
for _ in $(seq 100); do
  grep -q '^listening' "$PAYMENT_TMP/listening" 2>/dev/null && break
  sleep 0.1
done
PAYMENT_URL="http://127.0.0.1:$(awk '/^listening/ {print $2}' "$PAYMENT_TMP/listening")/app"
export CLIENTUPDATER_REGISTRY_DIR="$PAYMENT_TMP/registry"

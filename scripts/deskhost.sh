#!/usr/bin/env bash
# Opens an object of the Payment plug-in in the main client stand-in, with the
# reference application server and the plug-in's sample data:
#   bash scripts/deskhost.sh [ProgID] [login]
# default Payment.ExtStatusModule as ivanov. The server knows ivanov
# (password ivanov123, an administrator) and petrov (petrov123); the client
# asks for the password. Other objects: Payment.ExchFileNumModule,
# Payment.RoleChoiceObject. Builds first when there is no build ($build, by
# default build/ of the project). The client ends when its window is closed
# or on Ctrl+C; the server and its folder go with the script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${build:-$root/build}"
if [ ! -x "$build/bin/DeskHost.exe" ] || [ ! -f "$build/bin/Payment.dll" ]; then
  bash "$root/scripts/setup.sh"
  bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
source "$root/scripts/payment_server.sh"
"$build/bin/DeskHost.exe" "/REGSERVER:$build/bin/Payment.dll"
"$build/bin/DeskHost.exe" "/OPEN:${1:-Payment.ExtStatusModule}" "/URL:$PAYMENT_URL" \
  "/USER:${2:-ivanov}"

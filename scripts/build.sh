#!/usr/bin/env bash
# Configures and builds one flavour of the project: everything, or only the
# targets named after "--".
#   build.sh <folder> [cmake options...] [-- targets...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$1"; shift
options=() targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
  options+=("$1"); shift
done
cmake -S "$root" -B "$folder" -G Ninja "${options[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$folder" -j"$(nproc)" --target "${targets[@]}"
else
  cmake --build "$folder" -j"$(nproc)"
fi

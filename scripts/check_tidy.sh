#!/usr/bin/env bash
# Fails when clang-tidy (the root .clang-tidy: bug-prone patterns, needless
# copies, a few modern forms, and clang's thread-safety analysis of the
# annotated locks) finds anything in the program's own code, and names the
# file, line and check. The sources are configured with clang in their own
# folder (build-tidy) for the compile commands; nothing is built.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-tidy"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DUPDATER_TESTS=OFF >/dev/null
# The program's layers, as scripts/layers.txt lists them, and the plug-in.
folders="$(grep -v '^#' "$root/scripts/layers.txt" | tr -s ' \n' '|' | sed 's/^|//; s/|$//')|payment"
log="$build/tidy.log"
if ! run-clang-tidy-14 -p "$build" -quiet -j "$(nproc)" \
    -extra-arg=-Wthread-safety -extra-arg=-Wno-unknown-warning-option \
    "^$root/($folders)/" >"$log" 2>&1; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(warning|error): ' | sort -u >&2 || cat "$log" >&2
  echo "tidy: clang-tidy found the problems above" >&2
  exit 1
fi
echo "tidy: the program's code is as clang-tidy wants it"

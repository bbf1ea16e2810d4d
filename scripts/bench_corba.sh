#!/usr/bin/env bash
# Benchmark of the CORBA transport against the HTTP transport, printed as a
# ratio measured in the same run.
#   scripts/bench_corba.sh [megabytes]   (default: 200)
# Installs what is missing, builds Release with benchmarks in build-bench,
# starts the reference application server (HTTP and CORBA endpoints) on free
# loopback ports with a generated file in a private temporary folder, fetches
# the file in 100000-byte ProcessJob parts through the bridge library and
# through the HTTP transport, in turn, five rounds (the best counts); then
# stops the server and removes the folder. Needs the file's size on the
# temporary folder's disk and about four times it in memory.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
flock /tmp/build.lock cmake -S "$here" -B "$here/build-bench" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DUPDATER_BENCH=ON -DUPDATER_TESTS=OFF >/dev/null
flock /tmp/build.lock cmake --build "$here/build-bench" -j2 --target corba_bench appserver orblink
work="$(mktemp -d "${TMPDIR:-/tmp}/corba-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$here/build-bench/bin/corba_bench" "$work" "${1:-200}"

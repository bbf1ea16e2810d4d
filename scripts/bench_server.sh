#!/usr/bin/env bash
# Benchmarks of the update from the application server, printed as ratios
# against peers measured in the same run.
#   scripts/bench_server.sh [files] [megabytes] [large file megabytes]
#                                                  (default: 2000, 300, 1024)
# Installs what is missing, builds Release with benchmarks in build-bench,
# generates the reference installation in a private temporary folder, serves
# it with the reference application server on a free loopback port, and
# compares the full update with curl (100000-byte ranges and whole files on
# one connection, alone and followed by an fsync of every file and folder curl
# wrote), the unchanged comparison with rsync --checksum --dry-run, and
# measures the updater's peak memory on one large file; then stops the
# servers and removes the folder. Needs about three times the tree plus twice
# the large file on the temporary folder's disk; takes a few minutes.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
flock /tmp/build.lock cmake -S "$here" -B "$here/build-bench" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DUPDATER_BENCH=ON -DUPDATER_TESTS=OFF >/dev/null
flock /tmp/build.lock cmake --build "$here/build-bench" -j2 --target server_update_bench appserver
work="$(mktemp -d "${TMPDIR:-/tmp}/server-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$here/build-bench/bin/server_update_bench" "$work" "${1:-2000}" "${2:-300}" "${3:-1024}"

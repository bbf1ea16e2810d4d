#!/usr/bin/env bash
# Benchmarks of the update engine against peer tools, printed as ratios.
#   scripts/bench.sh [files] [megabytes]     (default: 2000 files, 300 MB)
# Installs what is missing, builds Release with benchmarks in build-bench,
# generates the tree in a private temporary folder, runs the comparisons
# (full update with its flushes vs rsync --fsync and cp -a, nothing changed
# vs rsync --dry-run, both also without flushes and journal, metadata system
# calls per file counted by strace beside rsync's, CRC-32 vs plain reads;
# every side in each round, the median of the per-round ratios) and removes
# the folder again. Needs about three times the tree's size on the temporary
# folder's disk; takes a few minutes.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
flock /tmp/build.lock cmake -S "$here" -B "$here/build-bench" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DUPDATER_BENCH=ON -DUPDATER_TESTS=OFF >/dev/null
flock /tmp/build.lock cmake --build "$here/build-bench" -j2 --target update_bench
work="$(mktemp -d "${TMPDIR:-/tmp}/update-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$here/build-bench/bin/update_bench" "$work" "${1:-2000}" "${2:-300}"

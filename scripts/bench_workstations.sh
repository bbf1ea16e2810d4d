#!/usr/bin/env bash
# Many workstations at once against the reference application server, printed
# as ratios against curl in the same run.
#   scripts/bench_workstations.sh [files] [MiB] [crowds] [rounds]
#                                        (default: 40, 8, 50,200, 1)
# Installs what is missing, builds Release with benchmarks in build-bench,
# generates a reference installation in a private temporary folder and serves
# it with the reference application server on a free loopback port. For each
# crowd size N (a comma-separated list) it starts N real updater.exe processes
# together, each in a workstation folder of its own with the default
# FilesInFlight, and N curl processes together, each fetching the same files
# whole on one connection, and prints for each side the time until all have
# ended, how many failed and the server's peak of open connections, and the
# ratio of the two times. Run it by hand on a quiet machine: 200 updaters at
# once take a few GB of memory and about 200 times the reference (plus the
# programs) on the temporary folder's disk; it removes the folder at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
flock /tmp/build.lock cmake -S "$here" -B "$here/build-bench" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DUPDATER_BENCH=ON -DUPDATER_TESTS=OFF >/dev/null
flock /tmp/build.lock cmake --build "$here/build-bench" -j2 --target workstations_bench
work="$(mktemp -d "${TMPDIR:-/tmp}/workstations-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
ulimit -n "$(ulimit -Hn)"
"$here/build-bench/bin/workstations_bench" "$work" "${1:-40}" "${2:-8}" "${3:-50,200}" "${4:-1}"

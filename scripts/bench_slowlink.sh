#!/usr/bin/env bash
# The update over a slow line, printed as ratios against curl and aria2c on
# the same line.
#   scripts/bench_slowlink.sh [rtts_ms] [mbit] [rounds] [rounds_of_the_300_mib_file]
#                             [divisor] [references]
#   (default: 10,50,100,200, 100, 3, 1, 1, 40x1M,400x100K,5x20M,1x300M)
# Installs what is missing, builds Release with benchmarks in build-bench,
# checks the delaying relay (bench/SlowLink.cpp: round trip, rate, two
# transfers sharing it) at each round trip, generates the references (40
# files x 1 MiB, 400 x 100 KiB, 5 x 20 MiB, one of 300 MiB) in a private
# temporary folder and serves each with the reference application server
# behind the relay. At each round trip and the rate it times in interleaved
# rounds the real updater.exe's unattended update of an installation holding
# only the client (the default FilesInFlight) against curl fetching the same
# files whole on one connection and aria2c fetching them on eight, prints the
# line's limit (payload / rate + one round trip) beside them, the ratios of
# the times and the processor time of each per MB, and the program's start
# (exec to the first request at the server, the settings store's flushes
# under strace) against curl's one request. The 300 MiB file takes many
# minutes at the longer round trips (one part in flight); its rounds are
# counted apart (0 leaves it out); a divisor above 1 makes every reference
# smaller for a quick look. BENCH_PROGRAMS=<another build's bin folder>
# times that build's updater.exe with the same peers. Needs about three
# times 500 MiB on the temporary folder's disk; the full run takes most of
# an hour.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
flock /tmp/build.lock cmake -S "$here" -B "$here/build-bench" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DUPDATER_BENCH=ON -DUPDATER_TESTS=OFF >/dev/null
flock /tmp/build.lock cmake --build "$here/build-bench" -j2 --target slow_link_bench
work="$(mktemp -d "${TMPDIR:-/tmp}/slowlink-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$here/build-bench/bin/slow_link_bench" "$work" "${1:-10,50,100,200}" "${2:-100}" "${3:-3}" \
  "${4:-1}" "${5:-1}" "${6:-40x1M,400x100K,5x20M,1x300M}"

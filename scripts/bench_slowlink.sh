#!/usr/bin/env bash
# The update over a slow line, printed as ratios against curl on the same line.
#   scripts/bench_slowlink.sh [rtt_ms] [mbit] [files_in_flight] [rounds] [large_rounds]
#                             [large_files] [large_mib]   (default: 50, 100, 4, 3, 1, 2000, 300)
# Installs what is missing, builds Release with benchmarks in build-bench,
# checks the delaying relay (bench/SlowLink.cpp: round trip, rate, two
# transfers sharing it), generates two references (40 files x 1 MiB and 2000
# files / 300 MiB) in a private temporary folder and serves each with the
# reference application server behind the relay. At the given round trip and
# rate (mbit 0: no limit) and again with no delay and no limit, it times in
# interleaved rounds the real updater.exe's unattended update of an
# installation holding only the client (FilesInFlight=1 and =files_in_flight)
# against curl fetching the same files whole on one connection, and the
# program's start (exec to the first request at the server, the settings
# store's flushes under strace) against curl's one request. large_rounds is the
# number of rounds of the 300 MiB reference on the slow line (each takes
# minutes there today; 0 leaves it out there); rounds is that of everything
# else. large_files and large_mib make the large reference smaller for a quick
# look. Needs about three times 340 MiB on the temporary folder's disk; takes
# about a quarter of an hour with the defaults.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
flock /tmp/build.lock cmake -S "$here" -B "$here/build-bench" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DUPDATER_BENCH=ON -DUPDATER_TESTS=OFF >/dev/null
flock /tmp/build.lock cmake --build "$here/build-bench" -j2 --target slow_link_bench
work="$(mktemp -d "${TMPDIR:-/tmp}/slowlink-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$here/build-bench/bin/slow_link_bench" "$work" "${1:-50}" "${2:-100}" "${3:-4}" "${4:-3}" "${5:-1}" \
  "${6:-2000}" "${7:-300}"

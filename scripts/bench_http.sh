#!/usr/bin/env bash
# Benchmarks of the HTTP transport and the payload compression, printed as
# ratios against peers measured in the same run.
#   scripts/bench_http.sh [megabytes] [compression megabytes]   (default: 200, 64)
# Installs what is missing, builds Release with benchmarks in build-bench,
# starts the reference application server on a free loopback port with a
# generated file in a private temporary folder, compares ProcessJob part
# requests with curl's range requests and whole-file GET, and PackPayload /
# UnpackPayload with zlib's compress2 / uncompress; then stops the server and
# removes the folder. Needs the file's size on the temporary folder's disk and
# about four times it in memory; takes about a minute.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
flock /tmp/build.lock cmake -S "$here" -B "$here/build-bench" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DUPDATER_BENCH=ON -DUPDATER_TESTS=OFF >/dev/null
flock /tmp/build.lock cmake --build "$here/build-bench" -j2 --target http_bench appserver
work="$(mktemp -d "${TMPDIR:-/tmp}/http-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$here/build-bench/bin/http_bench" "$work" "${1:-200}" "${2:-64}"

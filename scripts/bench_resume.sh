#!/usr/bin/env bash
# The bytes on the wire again when a large file cut short is resumed,
# printed as a ratio to the file's size.
#   scripts/bench_resume.sh [megabytes]   (default: 300)
# Installs what is missing, builds Release with benchmarks in build-bench,
# serves one file that does not compress with the reference application
# server, which breaks the connection in every part from nine tenths of the
# file on; the failed update keeps what arrived, and the next update (the
# fault gone) resumes it. BENCH_PARTS_IN_FLIGHT sets PartsInFlight.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
flock /tmp/build.lock cmake -S "$here" -B "$here/build-bench" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DUPDATER_BENCH=ON -DUPDATER_TESTS=OFF >/dev/null
flock /tmp/build.lock cmake --build "$here/build-bench" -j2 --target resume_bench appserver
work="$(mktemp -d "${TMPDIR:-/tmp}/resume-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$here/build-bench/bin/resume_bench" "$work" "${1:-300}"

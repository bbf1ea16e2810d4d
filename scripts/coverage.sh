#!/usr/bin/env bash
# A map of what the tests run: builds everything with gcov's counters in
# build-coverage/, runs every test, and prints line and branch coverage per
# top-level folder, then every branch of the safety code that no test took
# (the transaction, the journal, the recovery, the fetch of files, the caps
# on what peers send, the certificate checks, the file operations), so that
# the next untested branch is seen before a fault hides in it. The figures
# are a map, not a score: nothing fails on them.
#   coverage.sh [ctest arguments...]   e.g. coverage.sh -L update_tests
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build-coverage"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DUPDATER_COVERAGE=ON
find "$build" -name '*.gcda' -delete
export QT_QPA_PLATFORM=offscreen
# What libgcov itself has to say goes to a file, not into the programs' own
# standard error that tests read.
export GCOV_ERROR_FILE="$build/gcov-errors.log"
(cd "$build" && ctest -j"$(nproc)" --timeout 600 "$@") || echo "coverage: some tests failed; the map shows what ran"
json="$build/coverage.json"
# The reference server is a peer, not the program: it is left out. Exception edges and branches the compiler made unreachable are left out:
# they are the compiler's, not the program's.
gcovr --root "$root" --object-directory "$build" --json "$json" \
  --exclude-throw-branches --exclude-unreachable-branches \
  --exclude "$root/tests/" --exclude "$root/bench/" --exclude "$root/tools/" \
  --exclude "$root/outside/appserver/" \
  --exclude "$root/build[^/]*/" --gcov-ignore-parse-errors >/dev/null
python3 "$root/scripts/coverage_map.py" "$root" "$json"

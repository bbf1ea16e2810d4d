#!/usr/bin/env bash
# Builds the tests of what crosses threads with ThreadSanitizer and runs them;
# a data race or a lock-order inversion fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_TSAN=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target jobs_tests platform_tests server_tests appserver
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
cd "$build"
ctest -j"$(nproc)" --output-on-failure --timeout 600 -R '^(ServerJobs|JobsEndToEnd|ServerTasks|StdHandlers|ThreadPool|UIThread|Presenter|IndyHttpLibTest|HttpTransportTest)\.'

#!/usr/bin/env bash
# Builds the tests of what crosses threads with ThreadSanitizer and runs them;
# a data race or a lock-order inversion fails the run, and so does a selection
# that misses any of the suites it means to run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-tsan"
# Each test program (its ctest label) with the suites of it that run: "*" for
# every test of the program. A suite is matched with and without the prefix
# of a parameterised instantiation ("Transports/JobsEndToEnd.Runs/HTTP").
declare -A suites=(
  [errors_tests]='*'
  [jobs_tests]='*'
  [tasks_tests]='*'
  [session_tests]='JobsEndToEnd HandlersOverCorba HandlersOverCorbaSsl'
  [platform_tests]='ThreadPool UIThread Presenter SignalWatch'
  [platform_ui_tests]='UIThread'
  [wire_tests]='IndyHttpLibTest HttpTransportTest AppServerTest'
  [update_tests]='ServerUpdateTest'
)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_TSAN=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${!suites[@]}" appserver
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
cd "$build"

# The selection of one program: its label, and its suites unless "*".
selection() {
  local program="$1" names="$2"
  local args=(-L "^${program}\$")
  if [ "$names" != '*' ]; then args+=(-R "^([^/]+/)?(${names// /|})\\."); fi
  printf '%s\n' "${args[@]}"
}
# How many tests ctest would run for a selection.
count() { ctest -N "$@" | sed -n 's/^Total Tests: //p'; }

for program in "${!suites[@]}"; do
  names="${suites[$program]}"
  mapfile -t selected < <(selection "$program" "$names")
  total="$(count "${selected[@]}")"
  if [ "${total:-0}" -eq 0 ]; then
    echo "tsan: no test of $program is selected" >&2; exit 1
  fi
  if [ "$names" != '*' ]; then
    for suite in $names; do
      mapfile -t one < <(selection "$program" "$suite")
      if [ "$(count "${one[@]}")" -eq 0 ]; then
        echo "tsan: no test of suite $suite in $program is selected" >&2; exit 1
      fi
    done
  fi
  echo "tsan: $program, $total tests"
  ctest -j"$(nproc)" --output-on-failure --timeout 600 --no-tests=error "${selected[@]}"
done

#!/usr/bin/env bash
# Builds the libFuzzer programs (tests/fuzz/*_fuzz.cpp) with clang in their own
# build folder and runs each for a bounded time from its committed seed
# corpus. A crash, a hang (longer than 10 s for one input), a sanitizer report
# or more than 2 GB of memory fails the run; the input that caused it is left
# in build-fuzz/fuzz/findings/<program>/ (rerun: <program> <that file>).
#   fuzz.sh [seconds per program, default 60]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
bash "$root/scripts/setup.sh"
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_FUZZ=ON -DUPDATER_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j"$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
status=0
for source in "$root"/tests/fuzz/*_fuzz.cpp; do
  program="$(basename "$source" .cpp)"
  seeds="$root/tests/fuzz/corpus/$program"
  # New inputs go to the build folder; the committed seeds stay as they are.
  work="$build/fuzz/corpus/$program"
  findings="$build/fuzz/findings/$program"
  mkdir -p "$work" "$findings"
  echo "fuzz: $program for ${seconds}s"
  if ! "$build/fuzz/$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$seeds"; then
    echo "fuzz: $program found a problem; the input is in $findings" >&2
    status=1
  fi
done
exit "$status"

#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test. A sanitizer report fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
# The folders form layers: no include may point up. The check's own test
# first (an upward include planted in a small tree must fail it).
python3 "$root/scripts/check_layers_test.py"
python3 "$root/scripts/check_layers.py" "$root"
# Every C++ file is as clang-format (the root .clang-format) makes it.
bash "$root/scripts/check_format.sh"
# The program's code passes clang-tidy (the root .clang-tidy), clang's
# thread-safety analysis of the annotated locks included.
bash "$root/scripts/check_tidy.sh"
# The parsers of outside input first: a short, bounded libFuzzer run each.
bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-45}"
# What crosses threads (jobs, the thread pool, the UI-thread hand-off) once
# more under ThreadSanitizer.
bash "$root/scripts/tsan.sh"
build="$root/build-asan"
# The benchmarks are built too (not run), so that a change of the program's
# interfaces cannot leave one that no longer compiles.
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=ON \
  -DUPDATER_BENCH=ON
# The sanitizer runtime's record of dynamic thread-local storage can read a
# bogus range from glibc's thread vector once a loaded component library
# has thread-local data, and the leak checker's tracer then crashes at exit
# ("Tracer caught signal 11", "DTLS ... at 0x3e9-..."): that record is off.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest -j"$(nproc)" --output-on-failure --timeout 600

# Flags of a libFuzzer build (UPDATER_FUZZ=ON), included by the top-level
# CMakeLists.txt before any target is defined: every library is instrumented
# for coverage and checked by AddressSanitizer and UndefinedBehaviorSanitizer;
# only the fuzz programs (tests/fuzz/CMakeLists.txt) link libFuzzer's driver.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "UPDATER_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
add_compile_options(
  -fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# Sourced by tools/test and tools/fuzz: the two builds they make, configured in one place.
#
# The test build (build-test/, or $QV_TEST_BUILD_DIR): clang, unoptimised, with AddressSanitizer and
# UndefinedBehaviorSanitizer. It holds the test programs and the libFuzzer targets alike: the
# libraries the fuzz targets read through are compiled once, with the fuzzer's coverage feedback,
# and linked by both (tools/fuzz builds only the fuzz targets and what they need).
# The optimised build (build-test-opt/, or $QV_TEST_OPT_BUILD_DIR): the libraries in the
# configuration tools/run ships (RelWithDebInfo, the default compiler), and the test programs, whose
# own code is compiled at -O0: the optimiser would spend more time on it than on the libraries, and
# what it changes in the libraries' results is what this build is for. It builds what the suite runs
# (the qv_tests target), not the program.
# Under CI (CI=true) both keep line tables only as debug information: a sanitizer's or a crash's
# stack still names file and line, and the builds, which CI makes from nothing every run, compile and
# link faster. A developer's builds keep full information for the debugger.
TEST_BUILD=${QV_TEST_BUILD_DIR:-build-test}
OPT_BUILD=${QV_TEST_OPT_BUILD_DIR:-build-test-opt}
if [[ ${CI:-} == true ]]; then
  QV_DEBUG_INFO=-g1
else
  QV_DEBUG_INFO=-g
fi

# build_test_build [target...]: configures the test build and builds the targets named (default: all).
build_test_build() {
  cmake -S . -B "$TEST_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_DEBUG="$QV_DEBUG_INFO" -DCMAKE_CXX_FLAGS_DEBUG="$QV_DEBUG_INFO" \
    -DQV_SANITIZE=ON -DQV_FUZZ=ON -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$TEST_BUILD" ${1:+--target "$@"}
}

# build_opt_build [target...]: configures the optimised build and builds the targets named (default:
# what the suite runs).
build_opt_build() {
  cmake -S . -B "$OPT_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $QV_DEBUG_INFO -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $QV_DEBUG_INFO -DNDEBUG" \
    -DQV_SANITIZE=OFF -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF -DQV_TEST_CODE_OPTIMIZATION=-O0 >/dev/null
  cmake --build "$OPT_BUILD" --target "${@:-qv_tests}"
}

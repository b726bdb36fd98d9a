#!/bin/sh
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite; then builds the
# fuzz targets with clang and runs each one briefly.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

JOBS=$(nproc 2>/dev/null || echo 2)
BUILD=${SA_TEST_BUILD_DIR:-build-test}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSA_SANITIZE=ON -DSA_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

./scripts/run-fuzz.sh "${SA_FUZZ_SECONDS:-20}"

#!/usr/bin/env bash
# Builds the library, the program and the tests with clang 14 and libc++
# (cmake/clang-libcxx.cmake), checks that every source compiles with what
# POSIX.1-2008 declares (tools/check-posix-only.sh), and runs every test;
# each skipped test is listed with its reason.
# Usage: tools/libcxx-test.sh [build folder]   (JOBS, CMAKE_FLAGS from the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-libcxx}
jobs=${JOBS:-$(nproc)}
start=$SECONDS

# shellcheck disable=SC2086  # CMAKE_FLAGS holds several flags
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/clang-libcxx.cmake ${CMAKE_FLAGS:-}
cmake --build "$build" -j "$jobs"
echo "libcxx-test: built after $((SECONDS - start)) s"
JOBS=$jobs tools/check-posix-only.sh "$build"
echo "libcxx-test: POSIX-only check done after $((SECONDS - start)) s"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" \
  --output-junit "$(cd "$build" && pwd)/test-results.xml" || status=$?
tools/show-skips.sh "$build/test-results.xml"
echo "libcxx-test: tests done after $((SECONDS - start)) s"
exit "$status"

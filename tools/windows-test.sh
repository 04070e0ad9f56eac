#!/usr/bin/env bash
# Cross-builds every source of the program for Windows without libsndfile
# and libsoxr (CLIPCORPUS_WINDOWS_HOST_TESTS: their headers only), and runs
# the tests that need neither library under wine, in a wine prefix of its
# own that is removed afterwards.
# Usage: tools/windows-test.sh [build folder]   (JOBS, CMAKE_FLAGS from the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
# wine turns Windows' UTF-16 names into the locale's bytes: without a UTF-8
# locale (a minimal system sets none) every non-ASCII name fails. C.UTF-8 is
# in every glibc.
export LC_ALL=C.UTF-8
build=${1:-build-windows-tests}
jobs=${JOBS:-$(nproc)}
start=$SECONDS

# shellcheck disable=SC2086  # CMAKE_FLAGS holds several flags
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCLIPCORPUS_WINDOWS_HOST_TESTS=ON ${CMAKE_FLAGS:-}
# The program itself cannot be linked without the libraries: its sources
# compile (clipcorpus_core, clipcorpus_main_object), the tests link.
cmake --build "$build" -j "$jobs" --target clipcorpus_core clipcorpus_main_object clipcorpus_portable_tests
echo "windows-test: built after $((SECONDS - start)) s"

scratch=$(mktemp -d -t clipcorpus-wine.XXXXXX)
# TMPDIR too: wine's own temporary folders (wine-*) go with the scratch folder.
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  TMPDIR="$scratch"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$WINEPREFIX"
# One server for the whole run, started before the prefix is filled: each
# test process then starts in ~0.3 s.
wineserver -p
wineboot --init >/dev/null 2>&1
echo "windows-test: wine ready after $((SECONDS - start)) s"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --output-junit "$PWD/$build/test-results.xml"
tools/show-skips.sh "$build/test-results.xml"
echo "windows-test: tests done after $((SECONDS - start)) s"

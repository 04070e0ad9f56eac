#!/usr/bin/env bash
# Cross-builds the program and every test that Windows can run against the
# static mingw libsndfile and libsoxr in PREFIX (make windows-test builds
# them from Debian's sources), and runs the tests under wine, in a wine
# prefix of its own that is removed afterwards: the library-free tests, the
# conversions and container tables in process, and the end-to-end tests of
# the real clipcorpus.exe. Each skipped test is listed with its reason, and
# so is each test source that is not built for Windows.
# Usage: tools/windows-test.sh BUILD_FOLDER PREFIX   (JOBS, CMAKE_FLAGS from the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
# wine turns Windows' UTF-16 names into the locale's bytes: without a UTF-8
# locale (a minimal system sets none) every non-ASCII name fails. C.UTF-8 is
# in every glibc.
export LC_ALL=C.UTF-8
[ $# -eq 2 ] || { echo "usage: tools/windows-test.sh BUILD_FOLDER PREFIX" >&2; exit 2; }
build=$1
prefix=$2
jobs=${JOBS:-$(nproc)}
start=$SECONDS

# The toolchain file counts only when a build folder is first configured;
# given again, CMake warns that it is unused.
toolchain=()
[ -f "$build/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
# shellcheck disable=SC2086  # CMAKE_FLAGS holds several flags
cmake -S . -B "$build" -G Ninja "${toolchain[@]}" -DCLIPCORPUS_WINDOWS_PREFIX="$prefix" \
  ${CMAKE_FLAGS:-}
# The targets the tests need: the fuzz checks are for POSIX hosts.
cmake --build "$build" -j "$jobs" --target clipcorpus clipcorpus_portable_tests platform_probe \
  clipcorpus_tests
tools/windows-imports.sh "$build/clipcorpus.exe"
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
status=0
rm -f "$build/interrupt-results.xml"
# On a loaded machine wine now and then fails to start a test program at
# all (no output, in a hundredth of a second): a failed test is started once
# more, so that only a test that fails twice fails the stage.
ctest --test-dir "$build" --output-on-failure -j "$jobs" -E '^Windows(Interrupt|Console)\.' \
  --repeat until-pass:2 --output-junit "$PWD/$build/test-results.xml" || status=$?
# The console control events need a console, which wine gives a program
# started from a terminal: script(1) gives these tests one.
script -qec "ctest --test-dir '$build' --output-on-failure -R '^Windows(Interrupt|Console)\.' \
  --output-junit '$PWD/$build/interrupt-results.xml'" /dev/null | tr -d '\r' |
  sed 's/\x1b\[[0-9;]*m//g' || status=1
[ -f "$build/interrupt-results.xml" ] || status=1
tools/show-skips.sh "$build/test-results.xml"
tools/show-skips.sh "$build/interrupt-results.xml"
# Whole test sources that need what only Linux has.
for source in fault_injection_test.cpp:"preloaded fault hooks (LD_PRELOAD), mounts, rlimits, signals and another user" \
  fuzz_replay_test.cpp:"the fuzz checks' model of the metadata reader is POSIX's (symbolic links, mkdtemp); the seeds are used by the other tests" \
  cpu_quota_test.cpp:"Linux's cgroup files (Windows counts the affinity mask alone)" \
  allocation_test.cpp:"not tried on Windows (it replaces operator new for its whole program)" \
  check-man.sh:"a shell script (the man page)" compare_summary_test.sh:"a shell script (make bench-compare)"; do
  echo "not built for Windows: ${source%%:*}: ${source#*:}"
done
echo "windows-test: tests done after $((SECONDS - start)) s"
exit "$status"

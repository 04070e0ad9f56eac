#!/usr/bin/env bash
# Builds static libsndfile and libsoxr from Debian's source packages
# (tools/debian-sources.sh) with clang and the sanitizers, for the fuzzers:
# libsndfile with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
# coverage, libsoxr with AddressSanitizer alone (its SIMD code loads through
# pointers that UBSan's alignment check reports by design).
# Usage: tools/fuzz-libs.sh FOLDER   (JOBS from the environment)
#   FOLDER/sources/   the source packages, checked and unpacked
#   FOLDER/prefix/    include/, lib/ and BUILD-INFO.txt (the versions, the
#                     compiler and the flags they were built with)
# A second call reuses the prefix while BUILD-INFO.txt would read the same;
# a change of Debian version, compiler or flags rebuilds.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: tools/fuzz-libs.sh FOLDER" >&2; exit 2; }
folder=$1
jobs=${JOBS:-$(nproc)}
start=$SECONDS
cc=clang-14
command -v "$cc" >/dev/null || { echo "fuzz-libs: $cc is missing (Debian: clang-14)" >&2; exit 1; }

tools/debian-sources.sh "$folder/sources"
# UBSan in libsndfile reports and goes on (the fuzzer's UBSAN_OPTIONS make a
# report fatal unless fuzz/library-reports.supp lists it); the program's own
# code is built with -fno-sanitize-recover.
sndfile_flags="-O1 -g -fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"
soxr_flags="-O2 -g -fsanitize=address"
# The flags replace the build type's own (-O3 -DNDEBUG): asserts stay on.
common=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
sndfile_options=(-DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DBUILD_PROGRAMS=OFF
  -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF -DBUILD_REGTEST=OFF
  -DENABLE_PACKAGE_CONFIG=OFF)
soxr_options=(-DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF)

info() {
  echo "Static libraries for the fuzzers, built by tools/fuzz-libs.sh from Debian's"
  echo "source packages, with Debian's patches applied:"
  sed 's/^\([^ ]*\) \([^ ]*\) .*/  \1 \2/' "$folder/sources/VERSIONS"
  echo "Compiler: $($cc --version | head -n 1)"
  echo "CMake: $(cmake --version | head -n 1)"
  echo "Options, both: ${common[*]}"
  echo "libsndfile: $sndfile_flags ${sndfile_options[*]}"
  echo "libsoxr: $soxr_flags ${soxr_options[*]}"
}
prefix=$folder/prefix
wanted=$(info)
if [ -f "$prefix/BUILD-INFO.txt" ] && [ "$(cat "$prefix/BUILD-INFO.txt")" = "$wanted" ]; then
  echo "fuzz-libs: reused the instrumented libraries in $prefix"
  exit 0
fi

rm -rf "$prefix" "$folder/build"
log=$folder/build.log
: >"$log"
build() {
  local name=$1 flags=$2
  shift 2
  local step=$SECONDS
  if ! { cmake -S "$folder/sources/$name" -B "$folder/build/$name" -G Ninja \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS_RELEASE="$flags" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -Wno-dev \
    "${common[@]}" "$@" &&
    cmake --build "$folder/build/$name" -j "$jobs" &&
    cmake --install "$folder/build/$name"; } >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz-libs: building $name failed (the end of $log is above)" >&2
    exit 1
  fi
  echo "fuzz-libs: built $name in $((SECONDS - step)) s"
}
echo "fuzz-libs: building instrumented libsndfile and libsoxr (log: $log)"
build libsndfile "$sndfile_flags" "${sndfile_options[@]}"
build libsoxr "$soxr_flags" "${soxr_options[@]}"
# The check that the fuzzers link these: a symbol only an instrumented build has.
for library in libsndfile libsoxr; do
  # (grep -c reads to the end: -q would stop nm with SIGPIPE under pipefail.)
  nm "$prefix/lib/$library.a" 2>/dev/null | grep -c ' U __asan_report_' >/dev/null || {
    echo "fuzz-libs: $prefix/lib/$library.a holds no AddressSanitizer checks" >&2
    exit 1
  }
done
echo "$wanted" >"$prefix/BUILD-INFO.txt"
rm -rf "$folder/build"
echo "fuzz-libs: $prefix ready after $((SECONDS - start)) s"

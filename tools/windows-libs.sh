#!/usr/bin/env bash
# Builds static mingw-w64 libsndfile and libsoxr from Debian's source
# packages (tools/debian-sources.sh) into a prefix that the Windows build
# links against.
# Usage: tools/windows-libs.sh FOLDER   (JOBS from the environment)
#   FOLDER/sources/   the source packages, checked and unpacked
#   FOLDER/prefix/    include/, lib/, BUILD-INFO.txt (the versions, the
#                     toolchain and the options they were built with) and
#                     source-packages/ (the Debian source packages themselves)
# A second call reuses the prefix while BUILD-INFO.txt would read the same;
# a change of version, compiler, CMake, toolchain file or options rebuilds.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: tools/windows-libs.sh FOLDER" >&2; exit 2; }
folder=$1
jobs=${JOBS:-$(nproc)}
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
start=$SECONDS

tools/debian-sources.sh "$folder/sources"
# Everything that is not wanted in a program that reads and writes WAV:
# no codec libraries (FLAC, Ogg, Opus, MPEG), programs, examples or tests.
common=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
sndfile_options=(-DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DBUILD_PROGRAMS=OFF
  -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF -DBUILD_REGTEST=OFF)
soxr_options=(-DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF)

info() {
  echo "These static libraries were built for clipcorpus.exe by tools/windows-libs.sh"
  echo "from Debian's source packages, with Debian's patches applied:"
  echo
  sed 's/^\([^ ]*\) \([^ ]*\) .*/  \1 \2/' "$folder/sources/VERSIONS"
  echo
  echo "SHA-256 of the source packages:"
  sed 's/^/  /' "$folder/sources/SHA256SUMS"
  echo
  echo "Compiler: $(x86_64-w64-mingw32-gcc-posix --version | head -n 1)," \
    "Debian packages $(dpkg-query -W -f '${Package} ${Version}, ' gcc-mingw-w64-x86-64-posix \
      mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 2>/dev/null | sed 's/, $//')"
  echo "CMake: $(cmake --version | head -n 1)"
  echo "Toolchain file: cmake/mingw-w64-x86_64.cmake (sha256 $(sha256sum <"$toolchain" | cut -d' ' -f1))"
  echo "Options, both: ${common[*]}"
  echo "Options, libsndfile: ${sndfile_options[*]}"
  echo "Options, libsoxr: ${soxr_options[*]}"
}
prefix=$folder/prefix
wanted=$(info)
if [ -f "$prefix/BUILD-INFO.txt" ] && [ "$(cat "$prefix/BUILD-INFO.txt")" = "$wanted" ]; then
  echo "windows-libs: reused the libraries in $prefix"
  exit 0
fi

rm -rf "$prefix" "$folder/build"
log=$folder/build.log
: >"$log"
build() {
  local name=$1
  shift
  local step=$SECONDS
  if ! { cmake -S "$folder/sources/$name" -B "$folder/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" -Wno-dev \
    "${common[@]}" "$@" &&
    cmake --build "$folder/build/$name" -j "$jobs" &&
    cmake --install "$folder/build/$name"; } >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "windows-libs: building $name failed (the end of $log is above)" >&2
    exit 1
  fi
  echo "windows-libs: built $name in $((SECONDS - step)) s"
}
echo "windows-libs: building libsndfile and libsoxr for mingw-w64 (log: $log)"
build libsndfile "${sndfile_options[@]}"
build libsoxr "${soxr_options[@]}"
mkdir "$prefix/source-packages"
cp "$folder/sources/packages/"* "$folder/sources/SHA256SUMS" "$prefix/source-packages/"
echo "$wanted" >"$prefix/BUILD-INFO.txt"
rm -rf "$folder/build"
echo "windows-libs: $prefix ready after $((SECONDS - start)) s"

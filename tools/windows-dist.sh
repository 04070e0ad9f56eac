#!/usr/bin/env bash
# Packs the Windows download: clipcorpus-<version>-windows-x86_64.zip with
# clipcorpus.exe, the Windows read-me, the notices of what is linked into it,
# the licence texts those notices name and the program's own source (for the
# relinking that the LGPL allows). Text files get CR LF line ends.
# Usage: tools/windows-dist.sh [Windows build folder] [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
out=${2:-.}
exe=$build/clipcorpus.exe
[ -f "$exe" ] || { echo "windows-dist: no $exe (make windows builds it)" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "windows-dist: no project version in $build/CMakeCache.txt" >&2; exit 1; }
# The versions the .exe reports, from the strings linked into it.
sndfile=$(grep -aoE 'libsndfile-[0-9][0-9a-z.]*' "$exe" | head -n 1 | sed 's/^libsndfile-//' || true)
soxr=$(grep -aoE 'libsoxr-[0-9][0-9a-z.]*' "$exe" | head -n 1 | sed 's/^libsoxr-//' || true)
[ -n "$sndfile" ] && [ -n "$soxr" ] ||
  { echo "windows-dist: $exe holds no libsndfile or libsoxr version string" >&2; exit 1; }

licences=(/usr/share/common-licenses/LGPL-2.1 /usr/share/common-licenses/Apache-2.0
  /usr/share/doc/mingw-w64-common/copyright /usr/share/doc/gcc-mingw-w64-base/copyright)
for file in "${licences[@]}"; do
  [ -f "$file" ] || { echo "windows-dist: $file is missing (base-files, mingw-w64)" >&2; exit 1; }
done

name=clipcorpus-$version-windows-x86_64
stage=$(mktemp -d "${TMPDIR:-/tmp}/clipcorpus-dist.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/licences"
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
fill() {
  sed -e "s/@VERSION@/$version/g" -e "s/@SNDFILE_VERSION@/$sndfile/g" -e "s/@SOXR_VERSION@/$soxr/g" "$1" |
    sed 's/\r$//; s/$/\r/' >"$2"
}
# Stripped: the debug symbols are most of its size and no user needs them.
x86_64-w64-mingw32-strip -o "$stage/$name/clipcorpus.exe" "$exe"
fill doc/windows/README.txt "$stage/$name/README.txt"
fill doc/windows/NOTICES.txt "$stage/$name/NOTICES.txt"
crlf /usr/share/common-licenses/LGPL-2.1 "$stage/$name/licences/LGPL-2.1.txt"
crlf /usr/share/common-licenses/Apache-2.0 "$stage/$name/licences/Apache-2.0.txt"
crlf /usr/share/doc/mingw-w64-common/copyright "$stage/$name/licences/mingw-w64-runtime.txt"
crlf /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/$name/licences/gcc-runtime.txt"
# The source of the commit checked out, with the changes in the work tree
# to tracked files (git stash create makes that commit without touching them).
tree=$(git stash create)
git archive --format=tar.gz --prefix="clipcorpus-$version/" \
  -o "$stage/$name/clipcorpus-$version-source.tar.gz" "${tree:-HEAD}"
mkdir -p "$out"
zip="$(cd "$out" && pwd)/$name.zip"
rm -f "$zip"
# Fixed times, so that the same inputs give the same archive.
find "$stage/$name" -exec touch -h -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}" {} +
(cd "$stage" && find "$name" -print | LC_ALL=C sort | zip -q -X -D "$zip" -@)
echo "windows-dist: $zip (libsndfile $sndfile, libsoxr $soxr):"
unzip -l "$zip"

#!/usr/bin/env bash
# Packs the Windows download: clipcorpus-<version>-windows-x86_64.zip with
# clipcorpus.exe, the Windows read-me, the notices of what is linked into it,
# the licence texts those notices name, the program's own source (for the
# relinking that the LGPL allows) and, when the libraries were built from
# Debian's source packages (make windows), those packages and the record of
# how they were built, so that the download itself holds every source the
# LGPL asks for. Text files get CR LF line ends; README.txt a UTF-8 BOM.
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
# The prefix it was linked against; built from Debian's sources, it says so.
prefix=$(sed -n 's/^CLIPCORPUS_WINDOWS_PREFIX:PATH=//p' "$build/CMakeCache.txt")
debian=""
if [ -f "$prefix/BUILD-INFO.txt" ] && [ -d "$prefix/source-packages" ]; then
  debian=$prefix
  sndfile_debian=$(sed -n 's/^  libsndfile \([^ ]*\)$/\1/p' "$prefix/BUILD-INFO.txt")
  soxr_debian=$(sed -n 's/^  libsoxr \([^ ]*\)$/\1/p' "$prefix/BUILD-INFO.txt")
  case $sndfile_debian-$soxr_debian in
    "$sndfile"-*-"$soxr"-*) ;;
    *) echo "windows-dist: $exe holds libsndfile $sndfile and libsoxr $soxr, but $prefix was" \
      "built from $sndfile_debian and $soxr_debian: run make windows again" >&2; exit 1 ;;
  esac
  sndfile=$sndfile_debian soxr=$soxr_debian
else
  echo "windows-dist: $prefix has no Debian source packages (BUILD-INFO.txt, source-packages/):" \
    "the download holds no library sources, and whoever hands it out must offer them" >&2
fi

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
# The table of what is linked in, lined up whatever the versions' lengths.
table() {
  printf '  %-*s %s\n' 28 "libsndfile $sndfile" "reads and writes the WAV files"
  printf '  %-*s %s\n' 28 "libsoxr $soxr" "changes the frame rate"
}
# Where the libraries' sources are: in this download, or to be offered.
library_sources() {
  if [ -n "$debian" ]; then
    cat <<'TEXT'
  - You are entitled to the complete source code of the libsndfile and
    libsoxr versions named above, and it is in this archive, in
    library-sources\: Debian's source packages as Debian's archive serves
    them (each a .dsc, the upstream .orig.tar and Debian's .debian.tar,
    whose patches include security fixes; "dpkg-source -x <name>.dsc"
    unpacks one with them applied), their SHA-256 sums, and BUILD-INFO.txt,
    which names the compiler, its version and the options they were built
    with. tools/windows-libs.sh in clipcorpus's source builds them so.
TEXT
  else
    cat <<'TEXT'
  - You are entitled to the complete source code of the libsndfile and
    libsoxr versions named above. Whoever gave you this archive must offer
    it to you from the same place, or with a written offer valid for at
    least three years; both projects also publish every release of their
    source.
TEXT
  fi
}
fill() {
  # Through the environment: awk -v would take the backslashes as escapes.
  TABLE=$(table) SOURCES=$(library_sources) awk '$0 == "@LIBRARY_TABLE@" { print ENVIRON["TABLE"]; next }
    $0 == "@LIBRARY_SOURCES@" { print ENVIRON["SOURCES"]; next } 1' "$1" |
    sed -e "s/@VERSION@/$version/g" -e "s/@SNDFILE_VERSION@/$sndfile/g" -e "s/@SOXR_VERSION@/$soxr/g" |
    sed 's/\r$//; s/$/\r/' >"$2"
}
# Stripped: the debug symbols are most of its size and no user needs them.
x86_64-w64-mingw32-strip -o "$stage/$name/clipcorpus.exe" "$exe"
# With a byte-order mark: Notepad before Windows 10 1903 reads UTF-8 without one as ANSI.
fill doc/windows/README.txt "$stage/README.txt"
{ printf '\xEF\xBB\xBF' && cat "$stage/README.txt"; } >"$stage/$name/README.txt"
fill doc/windows/NOTICES.txt "$stage/$name/NOTICES.txt"
crlf LICENSE "$stage/$name/LICENSE.txt"
crlf /usr/share/common-licenses/LGPL-2.1 "$stage/$name/licences/LGPL-2.1.txt"
crlf /usr/share/common-licenses/Apache-2.0 "$stage/$name/licences/Apache-2.0.txt"
crlf /usr/share/doc/mingw-w64-common/copyright "$stage/$name/licences/mingw-w64-runtime.txt"
crlf /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/$name/licences/gcc-runtime.txt"
# The source of the commit checked out, with the changes in the work tree
# to tracked files (git stash create makes that commit without touching them).
tree=$(git stash create)
git archive --format=tar.gz --prefix="clipcorpus-$version/" \
  -o "$stage/$name/clipcorpus-$version-source.tar.gz" "${tree:-HEAD}"
if [ -n "$debian" ]; then
  mkdir "$stage/$name/library-sources"
  cp "$debian/source-packages/"* "$stage/$name/library-sources/"
  crlf "$debian/BUILD-INFO.txt" "$stage/$name/library-sources/BUILD-INFO.txt"
  (cd "$stage/$name/library-sources" && sha256sum --quiet --strict -c SHA256SUMS) ||
    { echo "windows-dist: the source packages in $debian differ from their sums" >&2; exit 1; }
fi
mkdir -p "$out"
zip="$(cd "$out" && pwd)/$name.zip"
rm -f "$zip"
# Fixed times, so that the same inputs give the same archive.
find "$stage/$name" -exec touch -h -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}" {} +
(cd "$stage" && find "$name" -print | LC_ALL=C sort | zip -q -X -D "$zip" -@)
echo "windows-dist: $zip (libsndfile $sndfile, libsoxr $soxr):"
unzip -l "$zip"
echo "windows-dist: $(du -k "$zip" | cut -f1) KiB"

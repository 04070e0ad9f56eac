#!/usr/bin/env bash
# make install: installs the missing packages, builds the program and its
# man page and changelog up to date in the build folder, then installs them
# under the build's CMAKE_INSTALL_PREFIX (/usr/local), or under DESTDIR.
# Run as root (sudo make install) in a tree that is not root's, the build
# runs as the tree's owner, so that the build folder stays theirs; only the
# packages and the copy into the prefix are done as root. The folders it
# makes are listed in the build folder's install_folders.txt, for make uninstall.
# Usage: tools/install.sh <build folder>   (JOBS, CMAKE_FLAGS, DESTDIR from the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/install.sh <build folder>}
say() { echo "make install: $*"; }
# shellcheck source=tools/install-build.sh
. tools/install-build.sh

tools/install-deps.sh

# The build folder must be the builder's (one left by root cannot be reused).
again="make install"
[ "$(id -u)" -ne 0 ] || again="sudo make install"
find_builder
check_build_folder "$build" "$again" "installing as root"
configure_build "$build"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [ -z "${DESTDIR:-}" ] && [ "$(id -u)" -ne 0 ] && ! [ -w "$prefix/bin" ]; then
  say "$prefix/bin is not writable by $(id -un): run sudo make install" >&2
  exit 1
fi
build_installed "$build"
# The folders this install makes, recorded before it runs (a failed install
# may have made some): make uninstall removes those alone, once empty, and no
# standard folder that was there before (tools/uninstall.sh). A scratch
# install shows which folders the install rules fill.
dest=$(install_destination)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/clipcorpus-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
DESTDIR=$scratch cmake --install "$build" >/dev/null
record=$build/install_folders.txt
made=()
while IFS= read -r dir; do
  [ -e "$dest$dir" ] || made+=("$dest$dir")
done < <(cd "$scratch" && find . -mindepth 1 -type d -printf '/%P\n')
if [ ${#made[@]} -gt 0 ]; then
  { [ ! -f "$record" ] || cat "$record"; printf '%s\n' "${made[@]}"; } | sort -u >"$record.new"
  mv "$record.new" "$record"
fi
DESTDIR=$dest cmake --install "$build"
# cmake writes the list of installed files into the build folder.
if [ ${#as_builder[@]} -gt 0 ]; then
  for file in "$build/install_manifest.txt" "$record"; do
    [ ! -e "$file" ] || chown "$uid:$gid" "$file"
  done
fi

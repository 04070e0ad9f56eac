#!/usr/bin/env bash
# make install then make uninstall into scratch DESTDIRs, with the real
# install rules and build folder: every file the install put there goes, a
# user's file in the prefix stays, standard folders that were there before
# stay, and the folders the install made go once empty, so the DESTDIR is
# as it was before. Also: another DESTDIR is left alone, a missing manifest
# falls back to the install rules, and a user who cannot write the prefix
# is stopped before anything is removed. The build folder's records are put
# back afterwards. 77: the program or its man page is not built up to date
# (the test would build them), or ninja is missing.
# Usage: tests/make_uninstall_test.sh <source folder> <build folder>
set -uo pipefail
source=$1
build=$2
unset MAKEFLAGS MFLAGS MAKELEVEL DESTDIR
command -v ninja >/dev/null || { echo "skipped: no ninja"; exit 77; }
[ -f "$build/build.ninja" ] || { echo "skipped: $build is not configured"; exit 77; }
targets=(clipcorpus)
grep -q '^build clipcorpus_docs:' "$build/build.ninja" && targets+=(clipcorpus_docs)
pending=$(ninja -C "$build" -n "${targets[@]}" 2>&1)
[[ $pending == *"no work to do"* ]] || { echo "skipped: ${targets[*]} not built up to date in $build"; exit 77; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/clipcorpus-uninstall-test.XXXXXX") || exit 1
saved=$scratch/saved
mkdir "$saved"
for record in install_manifest.txt install_folders.txt; do
  [ ! -e "$build/$record" ] || cp -p "$build/$record" "$saved/"
done
restore() {
  for record in install_manifest.txt install_folders.txt; do
    if [ -e "$saved/$record" ]; then cp -p "$saved/$record" "$build/"; else rm -f "$build/$record"; fi
  done
  rm -rf "$scratch"
}
trap restore EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# make in the source tree: status, stdout, stderr.
run() {
  make -C "$source" --no-print-directory BUILD="$build" "$@" >"$scratch/out" 2>"$scratch/err"
  status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}
tree_of() { find "$1" -type d -printf '%P/\n' -o -printf '%P %y %s\n' | sort; }
installed_paths() { sed "s|^|$1|" "$build/install_manifest.txt"; echo; }
# Installs into $1, checks each listed file is there, and that the list has the program and man page.
install_into() {
  local d=$1 what=$2 path
  run install DESTDIR="$d"
  [ "$status" -eq 0 ] || { fail "$what: make install failed: $err"; return 1; }
  if ! grep -qx '.*/bin/clipcorpus' "$build/install_manifest.txt" ||
    ! grep -qx '.*/man1/clipcorpus\.1\.gz' "$build/install_manifest.txt" ||
    ! grep -q '/share/doc/' "$build/install_manifest.txt"; then
    fail "$what: the manifest lacks the program, the man page or the docs"
  fi
  while IFS= read -r path; do
    [ -z "$path" ] || [ -f "$path" ] || fail "$what: $path not installed"
  done < <(installed_paths "$d")
}

# Two DESTDIRs: one empty, one with standard folders and the user's files,
# in a folder the install fills (bin) and in one above a folder it makes
# (share/doc). Each must be as before after make uninstall, the other untouched.
empty=$scratch/empty
mkdir "$empty"
skeleton=$scratch/skeleton
mkdir -p "$skeleton/usr/local/bin" "$skeleton/usr/local/share/man/man1" "$skeleton/usr/local/share/doc"
echo "the user's" >"$skeleton/usr/local/bin/mine"
echo "the user's" >"$skeleton/usr/local/share/doc/README"
before_empty=$(tree_of "$empty")
before_skeleton=$(tree_of "$skeleton")
install_into "$empty" "empty DESTDIR" && install_into "$skeleton" "skeleton DESTDIR" || exit 1
files=$(grep -c . "$build/install_manifest.txt")
after_install=$(tree_of "$empty")

# A user who cannot write the prefix is stopped, nothing removed: the first
# line says so (make adds its own error line).
user=nobody
if [ "$(id -u)" -ne 0 ] || ! id -u "$user" >/dev/null 2>&1; then
  echo "not checked: a user who cannot write the prefix (needs root, and a user '$user')"
elif chmod 755 "$scratch" &&
  ! runuser -u "$user" -- test -r "$build/install_manifest.txt" -a -x "$source/tools/uninstall.sh" -a -x "$skeleton"; then
  echo "not checked: a user who cannot write the prefix ($user cannot read the build folder)"
else
  runuser -u "$user" -- make -C "$source" --no-print-directory BUILD="$build" uninstall DESTDIR="$skeleton" \
    >"$scratch/out" 2>"$scratch/err"
  status=$?
  first=$(head -n 1 "$scratch/err")
  [ "$status" -ne 0 ] || fail "read-only prefix: status 0"
  [ "$(grep -vc '^make: \*\*\*' "$scratch/err")" -eq 1 ] || fail "read-only prefix: more than one line: $(cat "$scratch/err")"
  [[ $first == "make uninstall: $skeleton/usr/local/"*" is not writable by $user: run sudo make uninstall DESTDIR=$skeleton" ]] ||
    fail "read-only prefix: $first"
  [ -z "$(cat "$scratch/out")" ] || fail "read-only prefix: printed: $(cat "$scratch/out")"
fi

run uninstall DESTDIR="$skeleton"
[ "$status" -eq 0 ] || fail "skeleton: make uninstall failed: $err"
[ "$(tree_of "$skeleton")" = "$before_skeleton" ] ||
  fail "skeleton: not as before make install:"$'\n'"$(diff <(echo "$before_skeleton") <(tree_of "$skeleton"))"
[ "$(tree_of "$empty")" = "$after_install" ] || fail "make uninstall DESTDIR=$skeleton changed $empty"
[ "$(grep -c '^make uninstall: removed /' <<<"$out")" -eq "$files" ] ||
  fail "skeleton: not one line per removed file: $out"
[[ $(tail -n 1 <<<"$out") == "make uninstall: removed $files of the $files files"* ]] ||
  fail "skeleton: no summary last: $out"

# A user's file in a folder the install made keeps it and the folders above;
# once that file is gone, make uninstall again removes them.
doc=$(grep -m 1 '/share/doc/' "$build/install_manifest.txt")
doc=${doc%/*}
echo "the user's" >"$empty$doc/notes"
run uninstall DESTDIR="$empty"
[ "$(cat "$empty$doc/notes" 2>/dev/null)" = "the user's" ] || fail "the user's notes in $doc are gone"
[ "$(find "$empty" ! -type d)" = "$empty$doc/notes" ] || fail "left besides the notes: $(find "$empty" ! -type d)"
if [ "$(grep -c '^make uninstall: kept ' <<<"$out")" -ne 1 ] ||
  [[ $out != *"kept the folder $empty$doc, which make install made: it is not empty"* ]]; then
  fail "not one line that says $doc is kept: $out"
fi
rm "$empty$doc/notes"
run uninstall DESTDIR="$empty"
[ "$(tree_of "$empty")" = "$before_empty" ] || fail "the made folders stay once empty: $(find "$empty" -mindepth 1)"
[[ $(tail -n 1 <<<"$out") == "make uninstall: none of the $files files make install puts in place is there; removed "*" folders it made" ]] ||
  fail "uninstall again, the files gone: $out"
run uninstall DESTDIR="$empty"
[[ $out == "make uninstall: nothing to remove: none of the $files files"* ]] || fail "uninstall a third time: $out"

# No manifest (the build folder cleaned since): the install rules' files go,
# the folders stay, since nothing shows the install made them.
d=$scratch/no-manifest
mkdir "$d"
if install_into "$d" "no manifest"; then
  folders=$(find "$d" -type d | sort)
  rm -f "$build/install_manifest.txt" "$build/install_folders.txt"
  run uninstall DESTDIR="$d"
  [ "$status" -eq 0 ] || fail "no manifest: make uninstall failed: $err"
  [[ $out == "make uninstall: $build/install_manifest.txt is missing"* ]] ||
    fail "no manifest: the first line does not say so: $out"
  [ -z "$(find "$d" ! -type d)" ] || fail "no manifest: left: $(find "$d" ! -type d)"
  [ "$(find "$d" -type d | sort)" = "$folders" ] || fail "no manifest: removed folders it cannot tell were made"
fi

[ "$failures" -eq 0 ] || exit 1
echo "make uninstall: every DESTDIR as before make install"

#!/usr/bin/env bash
# A build folder left to another user (a sudo run's) stops make configure,
# build, demo and test with one line that says how to mend it; make build
# under sudo builds as the tree's owner, so that a plain make afterwards
# works, in either order; make clean reports a folder it cannot remove and
# fails. Runs in a scratch tree that nobody owns, with the Makefile, the
# tools and a CMake project that builds one file. 77: not root, or no
# nobody to be.
# Usage: tests/make_build_owner_test.sh <source folder>
set -uo pipefail
source=$1
unset MAKEFLAGS MFLAGS MAKELEVEL
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root, to make files of another user's"; exit 77; }
user=nobody
if ! uid=$(id -u "$user" 2>/dev/null) || [ "$uid" -eq 0 ]; then
  echo "skipped: no user '$user' to run make as"
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/clipcorpus-owner.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir "$tree" "$tree/tools"
cp "$source/Makefile" "$tree/"
cp "$source"/tools/*.sh "$tree/tools/"
cat >"$tree/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(owner_test NONE)
add_custom_target(built ALL COMMAND ${CMAKE_COMMAND} -E touch built)
EOF
chown -R "$user" "$scratch"
runuser -u "$user" -- test -w "$tree" ||
  { echo "skipped: $user cannot reach ${TMPDIR:-/tmp}"; exit 77; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
as_user() { runuser -u "$user" -- "$@"; }
# Runs make in the scratch tree as root or as the user: status, stdout, stderr.
run() {
  local who=$1
  shift
  if [ "$who" = root ]; then
    make -C "$tree" --no-print-directory "$@" >"$scratch/out" 2>"$scratch/err"
  else
    as_user make -C "$tree" --no-print-directory "$@" >"$scratch/out" 2>"$scratch/err"
  fi
  status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}
foreign() { find "$tree/build" ! -user "$user" -print -quit; }

# A build folder make must not touch: how it is spoiled, who runs make, and
# what the one line must say.
spoil_root() { mkdir -p "$tree/build/CMakeFiles"; touch "$tree/build/CMakeCache.txt"; }
spoil_inner() {
  as_user mkdir -p "$tree/build"
  mkdir -p "$tree/build/demo/filelists"
}
spoil_mode() { as_user mkdir -p "$tree/build/CMakeFiles" && chmod a-w "$tree/build/CMakeFiles"; }
cases=(
  "spoil_root|$user|build/ belongs to root (from a sudo run); remove it with \"sudo rm -rf build\" or give it back with \"sudo chown -R $user build\", then run make TARGET again"
  "spoil_root|root|build/ belongs to root (from a sudo run); remove it with \"sudo rm -rf build\" or give it back with \"sudo chown -R $user build\", then run make TARGET again"
  "spoil_inner|$user|build/ holds files of root (from a sudo run); remove it"
  "spoil_inner|root|build/ holds files of root (from a sudo run); remove it"
  "spoil_mode|$user|build/ is not writable by $user; make it writable with \"chmod -R u+rwX build\""
)
# Each spoiled folder and target in a tree of its own, all at once: make
# starts slowly, and twenty runs one after another take seconds.
check_case() {
  local spoil=$1 who=$2 expected=$3 target=$4 index=$5
  local tree=$scratch/case-$index scratch=$scratch/case-$index-files
  mkdir "$scratch"
  cp -a "$scratch/../tree" "$tree"
  "$spoil"
  local before
  before=$(find "$tree/build" -printf '%p %u %m\n' | sort)
  run "$who" "$target"
  local what="$spoil, make $target as $who" want=${expected//TARGET/$target}
  {
    [ "$status" -ne 0 ] || echo "FAIL: $what: status 0"
    [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || echo "FAIL: $what: not one line on stderr: $err"
    [[ $err == *"$want"* ]] || echo "FAIL: $what: stderr lacks '$want': $err"
    [ -z "$out" ] || echo "FAIL: $what: printed on stdout: $out"
    [ "$(find "$tree/build" -printf '%p %u %m\n' | sort)" = "$before" ] || echo "FAIL: $what: changed build/"
  } >"$scratch/verdict"
}
index=0
for entry in "${cases[@]}"; do
  IFS='|' read -r spoil who expected <<<"$entry"
  for target in configure build demo test; do
    index=$((index + 1))
    check_case "$spoil" "$who" "$expected" "$target" "$index" &
  done
done
wait
for verdict in "$scratch"/case-*-files/verdict; do
  [ -s "$verdict" ] || continue
  cat "$verdict"
  failures=$((failures + $(wc -l <"$verdict")))
done
[ "$(ls "$scratch"/case-*-files/verdict | wc -l)" -eq "$index" ] || fail "not every case gave its verdict"
rm -rf "$tree/build"

# Both orders: the build under sudo (root in the user's tree) leaves build/
# the user's, and a plain make build then works, and the other way round.
for order in "root $user" "$user root $user"; do
  rm -rf "$tree/build"
  for who in $order; do
    run "$who" build
    [ "$status" -eq 0 ] || fail "make build as $who (order: $order): status $status: $err"
    [ -f "$tree/build/built" ] || fail "make build as $who (order: $order) built nothing"
    [ -z "$(foreign)" ] || fail "make build as $who (order: $order) left $(foreign) to another user"
  done
done
run root build
[[ $out == *"building as $user, who owns this tree"* ]] ||
  fail "make build under sudo does not say it builds as $user: $out"

# make clean: a folder it cannot remove gets one line, not one per file,
# the others are removed and said so, and the clean fails.
rm -rf "$tree/build"
spoil_root
touch "$tree/build/CMakeFiles/a" "$tree/build/CMakeFiles/b"
as_user mkdir "$tree/build-tsan"
as_user touch "$tree/build-tsan/x"
run "$user" clean
[ "$status" -ne 0 ] || fail "make clean that could not remove build/: status 0"
lines=$(printf '%s\n' "$err" | grep -c '^make clean:')
[ "$lines" -eq 1 ] || fail "make clean: $lines lines for build/, not one: $err"
[[ $err == *'make clean: could not remove build (Permission denied); "sudo rm -rf build" removes it'* ]] ||
  fail "make clean: no line that says how to remove build/: $err"
! printf '%s\n' "$err" | grep -q '^rm:' || fail "make clean let rm's lines through: $err"
[ "$out" = "removed build-tsan" ] || fail "make clean printed '$out', not 'removed build-tsan'"
[ ! -e "$tree/build-tsan" ] || fail "make clean left build-tsan"
run root clean
if [ "$status" -ne 0 ] || [ "$out" != "removed build" ] || [ -e "$tree/build" ]; then
  fail "make clean as root: status $status, printed '$out'"
fi

[ "$failures" -eq 0 ] || exit 1
echo "make: ${#cases[@]} spoiled build folders stopped 4 targets each; both orders kept build/ the user's; make clean failed on what it could not remove"

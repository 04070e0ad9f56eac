# shellcheck shell=bash
# Sourced by tools/install.sh and tools/uninstall.sh: where DESTDIR puts the
# files, and the build of what make install installs, as the tree's owner
# when root runs in another user's tree. The caller sets `say` (its message
# prefix) and runs in the tree's root.

# DESTDIR made absolute, empty for the root of the file system.
install_destination() {
  local dest=
  if [ -n "${DESTDIR:-}" ]; then
    dest=$(realpath -ms -- "$DESTDIR")
    [ "$dest" != / ] || dest=
  fi
  printf '%s' "$dest"
}

# Sets `uid` and `gid` (the tree's owner) and `as_builder` (how to run a
# command as them: empty unless root works in another user's tree).
find_builder() {
  # shellcheck disable=SC2034  # the callers give files back to uid:gid
  read -r uid gid < <(stat -c '%u %g' .)
  as_builder=()
  [ "$(id -u)" -ne 0 ] || [ "$uid" -eq 0 ] || as_builder=(tools/as-owner.sh run)
}

# Stops when the build folder $1 is not the builder's to use, saying to run
# $2 again once mended; when root builds for the owner, says so, and that
# root does $3 ("installing as root").
check_build_folder() {
  local problem
  problem=$(tools/as-owner.sh check "$1" "$2") || true
  [ -z "$problem" ] || { say "$problem" >&2; exit 1; }
  if [ ${#as_builder[@]} -gt 0 ]; then
    say "building as $(id -nu "$uid" 2>/dev/null || echo "user $uid"), who owns this tree; $3"
  fi
}

# Configures the build folder $1 with CMAKE_FLAGS.
configure_build() {
  local cmake_flags
  read -r -a cmake_flags <<<"${CMAKE_FLAGS:-}"
  "${as_builder[@]}" cmake -S . -B "$1" -G Ninja "${cmake_flags[@]}" >/dev/null
}

# Brings what make install installs up to date in the build folder $1.
build_installed() {
  local targets=(clipcorpus)
  grep -q '^build clipcorpus_docs:' "$1/build.ninja" && targets+=(clipcorpus_docs)
  "${as_builder[@]}" cmake --build "$1" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
}

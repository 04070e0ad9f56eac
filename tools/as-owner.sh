#!/usr/bin/env bash
# Keeps a build folder its user's. Run as root in a tree that is another
# user's (sudo make demo), the build runs as the tree's owner, as in
# tools/install.sh, so that a plain make afterwards can reuse the folder.
# Otherwise the builder is the user running make.
# Usage: tools/as-owner.sh check <build folder> <command to run again>
#          prints one line that says how to mend the build folder when it
#          (or a file in it) is another user's or the builder cannot write it
#        tools/as-owner.sh run <command ...>
#          runs the command as the builder
set -euo pipefail
tree=$(dirname "$0")/..

tree_uid=$(stat -c %u "$tree")
builder=$(id -u)
[ "$builder" -ne 0 ] || builder=$tree_uid
name_of() { id -nu "$1" 2>/dev/null || echo "user $1"; }

case ${1:-} in
  check)
    [ $# -eq 3 ] || { echo "usage: tools/as-owner.sh check <build folder> <command>" >&2; exit 2; }
    build=${2%/}
    again=$3
    # Root writes anything; another builder needs the whole folder.
    if ! [ -e "$build" ] || [ "$builder" -eq 0 ]; then exit 0; fi
    shown=$(printf %q "$build")
    # The first entry of another user's, or a folder the builder cannot write.
    # An unreadable folder of another user's is printed before find descends.
    entry=$(find "$build" \( ! -user "$builder" -o -type d ! -perm -u=wx \) -print -quit 2>/dev/null) ||
      true
    [ -n "$entry" ] || exit 0
    owner_uid=$(stat -c %u "$entry")
    if [ "$owner_uid" != "$builder" ]; then
      owner=$(name_of "$owner_uid")
      [ "$owner_uid" -ne 0 ] || owner="root (from a sudo run)"
      what="belongs to $owner"
      [ "$entry" = "$build" ] || what="holds files of $owner"
      chown_to=$(id -nu "$builder" 2>/dev/null || echo "$builder")
      echo "$build/ $what; remove it with \"sudo rm -rf $shown\" or give it back with" \
        "\"sudo chown -R $chown_to $shown\", then run $again again"
    else
      echo "$build/ is not writable by $(name_of "$builder"); make it writable with" \
        "\"chmod -R u+rwX $shown\" or remove it with \"rm -rf $shown\", then run $again again"
    fi
    exit 1
    ;;
  run)
    shift
    [ $# -gt 0 ] || { echo "usage: tools/as-owner.sh run <command ...>" >&2; exit 2; }
    if [ "$(id -u)" -ne 0 ] || [ "$builder" -eq 0 ]; then exec "$@"; fi
    owner=$(name_of "$builder")
    groups=(--clear-groups)
    getent passwd "$builder" >/dev/null && groups=(--init-groups)
    home=$(getent passwd "$builder" | cut -d: -f6 || true)
    exec setpriv --reuid="$builder" --regid="$(stat -c %g "$tree")" "${groups[@]}" \
      env HOME="${home:-/nonexistent}" USER="$owner" LOGNAME="$owner" "$@"
    ;;
  *)
    echo "usage: tools/as-owner.sh check <build folder> <command> | run <command ...>" >&2
    exit 2
    ;;
esac

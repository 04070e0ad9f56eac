#!/usr/bin/env bash
# make clean: removes the given build folders and files that exist and says
# which; one it cannot remove (say one a sudo run left to root) gets one line
# on stderr, not rm's line per file, and fails the clean.
# Usage: tools/clean.sh <folder or file ...>
set -uo pipefail
status=0
for folder in "$@"; do
  [ -e "$folder" ] || [ -L "$folder" ] || continue
  if error=$(rm -rf -- "$folder" 2>&1); then
    echo "removed $folder"
    continue
  fi
  status=1
  reason=$(printf '%s\n' "$error" | sed -n '1s/.*: //p')
  hint=""
  if [ "$reason" = "Permission denied" ] && [ "$(id -u)" -ne 0 ]; then
    hint="; \"sudo rm -rf $(printf %q "$folder")\" removes it"
  fi
  echo "make clean: could not remove $folder (${reason:-rm failed})$hint" >&2
done
exit "$status"

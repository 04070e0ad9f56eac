#!/usr/bin/env bash
# make uninstall: removes the files that make install put in place, as the
# build folder's install_manifest.txt (cmake's) lists them, under DESTDIR.
# Of the folders, only those the install made (install_folders.txt, written
# by tools/install.sh) go, and only once empty: a standard folder that was
# there before, such as share/man/man1, stays. With no manifest (another
# build folder installed, or this one was cleaned since), the list comes
# from this tree's install rules: the build brought up to date as make
# install does, then installed into a scratch folder. Run as root
# (sudo make uninstall) in a tree that is not root's, that build runs as the
# tree's owner; only the removal is done as root.
# Usage: tools/uninstall.sh <build folder>   (JOBS, CMAKE_FLAGS, DESTDIR from the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/uninstall.sh <build folder>}
build=${build%/}
say() { echo "make uninstall: $*"; }
# shellcheck source=tools/install-build.sh
. tools/install-build.sh

dest=$(install_destination)
again="make uninstall${DESTDIR:+ DESTDIR=$(printf %q "$DESTDIR")}"
find_builder

manifest=$build/install_manifest.txt
record=$build/install_folders.txt
if ! [ -f "$manifest" ]; then
  say "$manifest is missing (no make install from $build/): removing the files this tree's install rules name"
  tools/install-deps.sh
  [ "$EUID" -ne 0 ] || again="sudo $again"
  check_build_folder "$build" "$again" "removing as root"
  configure_build "$build"
  build_installed "$build"
  scratch=$("${as_builder[@]}" mktemp -d "${TMPDIR:-/tmp}/clipcorpus-uninstall.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  # Writes the manifest, with the paths under the prefix, as a real install would.
  "${as_builder[@]}" env DESTDIR="$scratch" cmake --install "$build" >/dev/null
fi

files=()
# cmake ends the last line without a newline.
while IFS= read -r file || [ -n "$file" ]; do
  [ -n "$file" ] || continue
  # cmake writes absolute paths; anything else would remove what it does not name.
  if [[ $file != /* || /$file/ == */../* ]]; then
    say "$manifest: '$file' is not an absolute path; nothing removed" >&2
    exit 1
  fi
  files+=("$dest$file")
done <"$manifest"

# Checked before anything goes, so that a refusal leaves the install whole.
if [ "$EUID" -ne 0 ]; then
  for path in "${files[@]}"; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    folder=${path%/*}
    [ -w "$folder" ] && [ -x "$folder" ] && continue
    say "$folder is not writable by $(id -un): run sudo $again" >&2
    exit 1
  done
fi

removed=0
missing=0
for path in "${files[@]}"; do
  if [ -d "$path" ] && ! [ -L "$path" ]; then
    say "kept $path: a folder, where make install put a file"
  elif [ -e "$path" ] || [ -L "$path" ]; then
    rm -f -- "$path"
    say "removed $path"
    removed=$((removed + 1))
  else
    missing=$((missing + 1))
  fi
done

# The folders above the files, up to DESTDIR, that the record says an
# install made: the deepest first, each only if it is empty by then.
folders=0
if [ -f "$record" ]; then
  mapfile -t made <"$record"
  declare -A recorded=()
  for folder in "${made[@]}"; do recorded[$folder]=1; done
  declare -A above=()
  for path in "${files[@]}"; do
    folder=${path%/*}
    while [ -n "$folder" ] && [ "$folder" != "$dest" ]; do
      [ -z "${recorded[$folder]:-}" ] || above[$folder]=1
      folder=${folder%/*}
    done
  done
  declare -A done_with=()
  kept=()
  while IFS= read -r folder; do
    [ -n "$folder" ] || continue
    if [ -d "$folder" ] && ! [ -L "$folder" ] && rmdir -- "$folder" 2>/dev/null; then
      say "removed the folder $folder, which make install made"
      folders=$((folders + 1))
      done_with[$folder]=1
    elif ! [ -e "$folder" ] && ! [ -L "$folder" ]; then
      done_with[$folder]=1
    else
      # One line for the deepest: the folders above it are kept by it.
      [[ " ${kept[*]} " == *" $folder/"* ]] ||
        say "kept the folder $folder, which make install made: it is not empty"
      kept+=("$folder")
    fi
  done < <(printf '%s\n' "${!above[@]}" | sort -r)
  if [ ${#done_with[@]} -gt 0 ]; then
    for folder in "${made[@]}"; do
      [ -n "${done_with[$folder]:-}" ] || printf '%s\n' "$folder"
    done >"$record.new"
    if [ -s "$record.new" ]; then
      mv "$record.new" "$record"
      [ ${#as_builder[@]} -eq 0 ] || chown "$uid:$gid" "$record"
    else
      rm -f "$record.new" "$record"
    fi
  fi
fi

listed=${#files[@]}
if [ "$removed" -gt 0 ]; then
  summary="removed $removed of the $listed files make install puts in place"
  [ "$missing" -eq 0 ] || summary+=" ($missing were not there)"
  [ "$folders" -eq 0 ] || summary+=", and $folders folders it made"
elif [ "$folders" -gt 0 ]; then
  summary="none of the $listed files make install puts in place is there; removed $folders folders it made"
else
  summary="nothing to remove: none of the $listed files make install puts in place is there"
fi
say "$summary"

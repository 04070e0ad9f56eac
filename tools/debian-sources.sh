#!/usr/bin/env bash
# Fetches the Debian source packages of libsndfile and libsoxr that the
# Windows build (and any other build of the libraries of our own) is made
# from, checks them and unpacks them with Debian's patches applied.
#
# Usage: tools/debian-sources.sh FOLDER
#   FOLDER/packages/   the .dsc, .orig.tar.* and .debian.tar.* files as fetched
#   FOLDER/SHA256SUMS  their SHA-256 sums
#   FOLDER/VERSIONS    one line per package: name, Debian version, upstream version
#   FOLDER/libsndfile/, FOLDER/libsoxr/   the unpacked, patched sources
# A second call with the same versions checks the sums and reuses the files.
# Prints one line at the end; apt's own output is shown only when it fails.
#
# apt fetches with a configuration of its own: the deb-src entries are made
# from the machine's Debian entries (their addresses, suites and keys), and
# the lists, caches and state live in FOLDER/apt. The machine's apt set-up is
# read for those entries (and a proxy, if one is set) and never changed; its
# configuration snippets and hooks are not run. apt checks each file against
# the signed index, so a file that differs from the archive's is refused.
set -euo pipefail

# The versions built; a change here rebuilds everything made from them.
packages=(libsndfile=1.2.0-1+deb12u1 libsoxr=0.1.3-4)

[ $# -eq 1 ] || { echo "usage: tools/debian-sources.sh FOLDER" >&2; exit 2; }
mkdir -p "$1"
folder=$(cd "$1" && pwd)
fail() { echo "debian-sources: $*" >&2; exit 1; }
for tool in apt-get dpkg-source sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian: apt, dpkg-dev, coreutils)"
done

listed() { cut -d' ' -f1,2 "$folder/VERSIONS" | paste -sd, | sed 's/,/, /g'; }
# Made before with these versions, every file as it was fetched.
reusable() {
  [ -f "$folder/VERSIONS" ] &&
    [ "$(cut -d' ' -f1,2 "$folder/VERSIONS")" = "$(printf '%s\n' "${packages[@]}" | tr '=' ' ')" ] &&
    (cd "$folder/packages" && sha256sum --quiet --strict -c ../SHA256SUMS) >/dev/null 2>&1 ||
    return 1
  local entry
  for entry in "${packages[@]}"; do [ -d "$folder/${entry%%=*}" ] || return 1; done
}
if reusable; then
  echo "debian-sources: reused $(listed) in $1"
  exit 0
fi

start=$SECONDS
rm -rf "$folder/apt" "$folder/packages" "$folder/SHA256SUMS" "$folder/VERSIONS"
for entry in "${packages[@]}"; do rm -rf "${folder:?}/${entry%%=*}"; done
apt_dir=$folder/apt
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
  "$apt_dir/parts" "$folder/packages"

# The machine's Debian entries, as apt itself sees them: one deb-src entry
# per address, with the suites and components it has and the key it is signed with.
# shellcheck disable=SC2016  # apt fills in the $(FIELD)s
apt-get indextargets --format '$(ORIGIN)|$(SITE)|$(RELEASE)|$(COMPONENT)|$(SOURCESENTRY)' |
  awk -F'|' '$1 == "Debian"' | sort -u >"$apt_dir/targets"
[ -s "$apt_dir/targets" ] ||
  fail "apt knows no Debian archive on this machine (apt-get indextargets lists none; run apt-get update)"
# The key: the entry's Signed-By (either format), else apt's trusted keys.
signed_by() {
  local file=${1%:*} line=${1##*:}
  case $file in
    *.sources)
      awk -v n="$line" 'BEGIN { p = 1 } /^[[:space:]]*$/ { p++; next }
        p == n && tolower($1) == "signed-by:" { print $2; exit }' "$file" ;;
    *) sed -n "${line}p" "$file" | grep -o 'signed-by=[^] ]*' | head -n 1 | cut -d= -f2 ;;
  esac
}
while IFS='|' read -r _ site release component entry; do
  key=$(signed_by "$entry" 2>/dev/null || true)
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' "$site" "$release" "$component"
  [ -z "$key" ] || printf 'Signed-By: %s\n' "$key"
  echo
done <"$apt_dir/targets" >"$apt_dir/sources/debian.sources"

# The machine's proxy, if it has one, is the one setting taken over.
config=$apt_dir/apt.conf
{
  printf 'Dir::Etc::Parts "%s";\nDir::Etc::main "/dev/null";\n' "$apt_dir/parts"
  apt-config dump 2>/dev/null | grep -E '^Acquire::(https?|ftp)::Proxy' || true
} >"$config"
apt=(env APT_CONFIG="$config" apt-get -q
  -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
  -o Dir::State::status=/dev/null -o Dir::Etc::Preferences=/dev/null
  -o Dir::Etc::PreferencesParts="$apt_dir/parts" -o Dir::Log="$apt_dir"
  -o APT::Sandbox::User="$(id -un)")
log=$apt_dir/log
# run WHAT COMMAND...: the command's output goes to the log, shown if it fails.
run() {
  local what=$1
  shift
  "$@" >>"$log" 2>&1 || { cat "$log" >&2; fail "$what failed (its output is above)"; }
}
run "apt-get update" "${apt[@]}" update

# The versions the index offers, so that a version gone from the archive
# says so instead of apt's "Unable to find a source package".
for entry in "${packages[@]}"; do
  name=${entry%%=*} version=${entry#*=}
  offered=$("${apt[@]/apt-get/apt-cache}" showsrc --only-source "$name" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -u | paste -sd' ')
  case " $offered " in
    *" $version "*) ;;
    *) fail "Debian's archive no longer offers $name $version (it offers: ${offered:-none});" \
      "change the version in tools/debian-sources.sh to one it offers" ;;
  esac
done
(cd "$folder/packages" && run "apt-get source" "${apt[@]}" source --download-only "${packages[@]}")
(cd "$folder/packages" && sha256sum -- * >../SHA256SUMS)

# Unpacked with Debian's patches applied; dpkg-source checks each file
# against the .dsc (whose own sum apt checked against the signed index).
for entry in "${packages[@]}"; do
  name=${entry%%=*} version=${entry#*=}
  (cd "$folder" && run "dpkg-source -x" dpkg-source -x "packages/${name}_${version#*:}.dsc" "$name")
  # It links the upstream tarball beside the folder; the one in packages/ is kept.
  rm -f "$folder/${name}_"*.orig.tar.*
  upstream=${version%-*}
  echo "$name $version ${upstream#*:}" >>"$folder/VERSIONS"
done
rm -rf "$apt_dir"
echo "debian-sources: fetched, checked and unpacked $(listed) in $1 in $((SECONDS - start)) s"

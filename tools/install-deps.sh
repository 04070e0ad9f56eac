#!/usr/bin/env bash
# Installs the Debian packages that are missing, with sudo when not root, and
# asks nothing: one line says what it installs and why, apt's and dpkg's own
# output goes to a log that is shown only when they fail. Prints nothing
# when every package is there.
# Usage: tools/install-deps.sh [--for REASON] [extra package ...]
set -euo pipefail
reason="to build and test clipcorpus"
[ $# -eq 0 ] || reason="that this step needs"
if [ "${1:-}" = --for ]; then
  reason="for $2"
  shift 2
fi
packages=(cmake ninja-build g++ pkg-config libsndfile1-dev libsoxr-dev libgtest-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# sudo resets the environment, so the front end is set inside it (env).
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null ||
    { echo "install-deps: installing ${missing[*]} needs root, and sudo is missing" >&2; exit 1; }
  as_root=(sudo "${as_root[@]}")
fi
echo "install-deps: installing ${missing[*]} $reason (Debian packages, with apt-get)"
log=$(mktemp "${TMPDIR:-/tmp}/clipcorpus-apt.XXXXXX")
trap 'rm -f "$log"' EXIT
apt=(apt-get -q -y -o DPkg::Lock::Timeout=300 -o Dpkg::Use-Pty=0 -o Dpkg::Options::=--force-confdef
  -o Dpkg::Options::=--force-confold)
if ! { "${as_root[@]}" "${apt[@]}" update && "${as_root[@]}" "${apt[@]}" install "${missing[@]}"; } \
  </dev/null >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps: apt-get failed installing ${missing[*]} (its output is above)" >&2
  exit 1
fi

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
# sudo asks for a password, when it does, here and not amid the lines below.
[ "$(id -u)" -eq 0 ] || "${as_root[@]}" true
echo "install-deps: installing ${missing[*]} $reason (Debian packages, with apt-get)"
log=$(mktemp "${TMPDIR:-/tmp}/clipcorpus-apt.XXXXXX")
apt=(apt-get -q -y -o DPkg::Lock::Timeout=300 -o Dpkg::Use-Pty=0 -o Dpkg::Options::=--force-confdef
  -o Dpkg::Options::=--force-confold)
{ "${as_root[@]}" "${apt[@]}" update && "${as_root[@]}" "${apt[@]}" install "${missing[@]}"; } \
  </dev/null >"$log" 2>&1 &
apt_pid=$!
trap 'kill "$apt_pid" 2>/dev/null || true; rm -f "$log"' EXIT

# apt's own output stays in the log; every 5 s one line says how far it is,
# from the lines apt and dpkg write there for each package once it has said
# how many it installs.
packages_total() {
  sed -n 's/^\([0-9]*\) upgraded, \([0-9]*\) newly installed.*/\1 \2/p' "$log" |
    { read -r upgraded installed && echo $((upgraded + installed)); } || true
}
count() { sed -n '/ newly installed, /,$p' "$log" | grep -c "$1" || true; }
start=$SECONDS
last=$start
while kill -0 "$apt_pid" 2>/dev/null; do
  sleep 1
  [ $((SECONDS - last)) -ge 5 ] || continue
  last=$SECONDS
  total=$(packages_total)
  if [ -z "$total" ]; then
    step="reading the package lists"
  elif [ "$(count '^Unpacking ')" -gt 0 ]; then
    # dpkg sets some packages up while it still unpacks others.
    step="$(count '^Unpacking ') of $total packages unpacked, $(count '^Setting up ') set up"
  else
    step="$(count '^Get:') of $total packages downloaded"
  fi
  echo "install-deps: $step ($((SECONDS - start)) s)"
done
if ! wait "$apt_pid"; then
  cat "$log" >&2
  echo "install-deps: apt-get failed installing ${missing[*]} (its output is above)" >&2
  exit 1
fi
echo "install-deps: $(packages_total) packages installed in $((SECONDS - start)) s"

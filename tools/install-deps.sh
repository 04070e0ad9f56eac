#!/usr/bin/env bash
# Installs the Debian packages that are missing, with sudo when not root.
# Usage: tools/install-deps.sh [extra package ...]
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libsndfile1-dev libsoxr-dev libgtest-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"

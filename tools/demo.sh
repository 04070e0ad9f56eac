#!/usr/bin/env bash
# Makes a sample user folder in <build>/demo, runs clipcorpus there and
# shows the corpus it made. The folder stays for a look and is replaced by
# the next demo; make clean removes it with the build.
set -euo pipefail
build=${1:-build}
build=$(cd "$build" && pwd)
scratch=$build/demo
rm -rf "$scratch"
mkdir "$scratch"
user=4d1c2f
"$build/make_sample" "$scratch" "$user"
cd "$scratch"
echo "\$ clipcorpus $user"
"$build/clipcorpus" "$user"
echo
echo "The corpus is in $scratch/filelists (kept until the next demo):"
ls -l filelists filelists/wavs
echo
echo "metadata.csv:"
cat filelists/metadata.csv
if command -v soxi >/dev/null 2>&1; then
  echo
  soxi filelists/wavs/* | grep -E "^(Input File|Channels|Sample Rate|Precision|Duration|Sample Encoding)"
fi

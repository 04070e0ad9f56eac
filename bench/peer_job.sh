#!/usr/bin/env bash
# The whole job as a user would script it around a stock converter: make the
# folders, convert every clip the metadata names, shuffle, and write the four
# lists. Run in the folder that holds audio_files/.
# Usage: bench/peer_job.sh <sox|ffmpeg|parallel-sox|xargs-sox> <user id>
set -euo pipefail
export LC_ALL=C.UTF-8 # so that ${name%????} drops four code points, not bytes
tool=$1
user=$2
audio=audio_files/$user
mkdir filelists filelists/wavs

# name|text of every line that names an existing clip, in file order.
items=()
while IFS='|' read -r name text _ || [ -n "$name" ]; do
  [ -n "$name" ] && [ "$name" != . ] && [ "$name" != .. ] && [[ $name != */* ]] || continue
  [ -f "$audio/$name" ] || continue
  items+=("$name|$text")
done <"$audio/$user-metadata.txt"

case $tool in
sox)
  for item in "${items[@]}"; do
    name=${item%%|*}
    sox "$audio/$name" -c 1 -r 22050 -b 16 "filelists/wavs/$name"
  done
  ;;
ffmpeg)
  for item in "${items[@]}"; do
    name=${item%%|*}
    ffmpeg -nostdin -v error -i "$audio/$name" -ac 1 -ar 22050 -c:a pcm_s16le "filelists/wavs/$name"
  done
  ;;
parallel-sox)
  # One sox per clip, as many at once as the CPUs this process may use.
  printf '%s\n' "${items[@]%%|*}" |
    parallel --will-cite --halt now,fail=1 -j "$(nproc)" \
      sox "$audio/{}" -c 1 -r 22050 -b 16 "filelists/wavs/{}"
  ;;
xargs-sox)
  # The same with xargs, which starts jobs far more cheaply than parallel.
  printf '%s\0' "${items[@]%%|*}" |
    xargs -0 -P "$(nproc)" -I{} sox "$audio/{}" -c 1 -r 22050 -b 16 "filelists/wavs/{}"
  ;;
*)
  echo "peer_job.sh: unknown tool '$tool'" >&2
  exit 2
  ;;
esac

count=${#items[@]}
if [ "$count" -gt 0 ]; then printf '%s\n' "${items[@]}" | shuf; fi >filelists/shuffled.txt
train=$((count * 95 / 100))
head -n "$train" filelists/shuffled.txt | sed 's|^|filelists/wavs/|' >filelists/ljs_audio_text_train_filelist.txt
tail -n +"$((train + 1))" filelists/shuffled.txt | sed 's|^|filelists/wavs/|' >filelists/ljs_audio_text_val_filelist.txt
: >filelists/ljs_audio_text_test_filelist.txt
while IFS='|' read -r name text; do
  printf '%s|%s\n' "${name%????}" "$text"
done <filelists/shuffled.txt >filelists/metadata.csv
rm filelists/shuffled.txt

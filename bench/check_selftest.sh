#!/usr/bin/env bash
# Shows that check_corpus rejects broken output before the benchmark trusts
# it: a bare run on a small corpus must pass, and each way of breaking a copy
# of it must fail.
# Usage: bench/check_selftest.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
user=selftest_user
base=$build/bench-corpus/selftest
rm -rf "$base"
mkdir -p "$base"
"$build/bench/make_corpus" "$base" "$user" 12
stats=$base/source-stats.tsv
audio=$base/audio_files/$user
mkdir "$base/good"
ln -s ../audio_files "$base/good/audio_files"
(cd "$base/good" && "$build/bench/bare_convert" "$user")
"$build/bench/check_corpus" "$base/good" "$user" "$stats" >/dev/null ||
  { echo "check_selftest: the checker rejects a good corpus" >&2; exit 1; }

# Each case breaks one thing in a fresh copy of the good run's filelists/.
first=$(head -n 1 "$audio/$user-metadata.txt" | cut -d'|' -f1)
declare -A cases=(
  [rate]="sox '$audio/$first' -c 1 -r 44100 -b 16 'filelists/wavs/$first'"
  [channels]="sox '$audio/$first' -c 2 -r 22050 -b 16 'filelists/wavs/$first'"
  [bits]="sox '$audio/$first' -c 1 -r 22050 -b 24 'filelists/wavs/$first'"
  [silence]="sox -r 22050 -c 1 -n -b 16 tmp.wav trim 0 \$(soxi -s 'filelists/wavs/$first')s &&
             mv tmp.wav 'filelists/wavs/$first'"
  [short]="sox 'filelists/wavs/$first' tmp.wav trim 0 -0.01 && mv tmp.wav 'filelists/wavs/$first'"
  [missing]="rm 'filelists/wavs/$first'"
  [counts]="tail -n 1 filelists/ljs_audio_text_train_filelist.txt >>filelists/ljs_audio_text_val_filelist.txt &&
            sed -i '\$d' filelists/ljs_audio_text_train_filelist.txt"
  [text]="sed -i '1s/|.*/|other words/' filelists/ljs_audio_text_train_filelist.txt"
  [order]="{ tail -n 1 filelists/metadata.csv; head -n -1 filelists/metadata.csv; } >tmp && mv tmp filelists/metadata.csv"
  [test-list]="echo x >filelists/ljs_audio_text_test_filelist.txt"
  [leftover]="cp 'filelists/wavs/$first' 'filelists/wavs/.$first.part'"
)
for name in "${!cases[@]}"; do
  rm -rf "$base/bad"
  mkdir "$base/bad"
  ln -s ../audio_files "$base/bad/audio_files"
  cp -r "$base/good/filelists" "$base/bad/filelists"
  (cd "$base/bad" && eval "${cases[$name]}") 2>/dev/null
  if "$build/bench/check_corpus" "$base/bad" "$user" "$stats" >/dev/null 2>&1; then
    echo "check_selftest: the checker accepts a corpus broken by '$name'" >&2
    exit 1
  fi
done
rm -rf "$base"
echo "checker self-test: a good corpus passes, ${#cases[@]} broken ones are rejected"

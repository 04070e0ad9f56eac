#!/usr/bin/env bash
# The benchmarks' generated corpus, made once per clip count and corpus
# maker in <build>/bench-corpus/<clips>/; prints its folder.
# Usage: bench/bench_corpus.sh <build folder> <user id> <clips | long-SECONDS>
#   (long-SECONDS: one 48 kHz stereo take of that many seconds)
set -euo pipefail
build=$1 user=$2 clips=$3
corpus=$build/bench-corpus/$clips
stamp="$clips $(sha256sum <"$build/bench/make_corpus" | cut -c1-64)"
if [ "$(cat "$corpus/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "making the corpus: $clips clips in $corpus" >&2
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if [[ $clips == long-* ]]; then
    "$build/bench/make_corpus" "$corpus" "$user" --long "${clips#long-}" >&2
  else
    "$build/bench/make_corpus" "$corpus" "$user" "$clips" >&2
  fi
  echo "$stamp" >"$corpus/stamp"
fi
echo "$corpus"

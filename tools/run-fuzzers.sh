#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: tools/run-fuzzers.sh [seconds per target] [build folder]
# Each target starts from its seeds (made by the project's own code) and the
# corpus that earlier runs kept in <build folder>/corpus. A finding is saved
# in <build folder>/findings and fails the run; keep it as a regression in
# fuzz/regressions/<target>/ once fixed.
set -euo pipefail
seconds=${1:-60}
build=${2:-build-fuzz}
cd "$(dirname "$0")/.."

clang=clang++-14
command -v "$clang" >/dev/null || clang=clang++
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCLIPCORPUS_FUZZ=ON -DCLIPCORPUS_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target metadata_fuzzer clip_fuzzer container_fuzzer make_seeds

rm -rf "$build/seeds"
"$build/fuzz/make_seeds" "$build/seeds"
mkdir -p "$build/findings"
# The metadata target writes a file for every input; memory is faster.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm

status=0
summary=""
for target in metadata_fuzzer clip_fuzzer container_fuzzer; do
  kind=${target%_fuzzer}
  case $kind in
    metadata) max_len=4096; dict=fuzz/metadata.dict ;;
    clip) max_len=16384; dict=fuzz/wav.dict ;;
    container) max_len=4096; dict=fuzz/wav.dict ;;
  esac
  mkdir -p "$build/corpus/$kind"
  log="$build/findings/$target.log"
  echo "== $target: ${seconds}s"
  # Seeds and earlier findings kept as regressions start every run.
  mkdir -p "fuzz/regressions/$kind"
  if "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -dict="$dict" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$kind-" \
      "$build/corpus/$kind" "$build/seeds/$kind" "fuzz/regressions/$kind" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    grep -E "ERROR|fuzzer: |SUMMARY|Test unit written" "$log" | head -20 || true
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  coverage=$(grep -E '^#[0-9]+[[:space:]]+(DONE|INITED)' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  line="$target: $result, ${runs:-?} executions (${rate:-?}/s), ${coverage:-no coverage line}"
  echo "$line"
  summary+="$line"$'\n'
done
echo "== fuzz summary"
printf '%s' "$summary"
exit $status

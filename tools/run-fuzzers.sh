#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: tools/run-fuzzers.sh [--system-libraries | --coverage] [clip seconds] [other seconds] [build folder]
#   (default) the targets linked on static libsndfile and libsoxr that
#       tools/fuzz-libs.sh builds from Debian's sources with the sanitizers
#       and coverage, in <build folder>/libraries (rebuilt only when their
#       version or flags change); a check at the link fails if a system
#       library slips in.
#   --system-libraries  the same targets on the system's shared libraries,
#       in <build folder>/system-libraries: quicker to build, but blind
#       inside the libraries.
#   --coverage  no fuzzing: each target runs its seeds and kept regressions
#       once, and the libsndfile sources each reaches are listed.
# clip_fuzzer runs for the clip seconds (default 60), the two others for the
# other seconds (default half that), each with FUZZ_JOBS parallel jobs
# (default: JOBS, at most the CPUs this process may use). Each target starts
# from its seeds (made by the project's own code), the inputs kept in
# fuzz/regressions/<kind>/ and the corpus earlier runs left in
# <build folder>/corpus. A crash, leak, time-out or sanitizer report fails
# the run; its input is copied to fuzz/regressions/<kind>/ under a new name
# and printed in base64, so that a CI log holds it too. UBSan reports inside
# libsndfile that are known and judged harmless are listed, with reasons, in
# fuzz/library-reports.supp; any other report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=instrumented
case ${1:-} in
  --system-libraries) mode=system; shift ;;
  --coverage) mode=coverage; shift ;;
esac
clip_seconds=${1:-60}
other_seconds=${2:-$((clip_seconds / 2))}
top=${3:-build-fuzz}
jobs=${JOBS:-$(nproc)}

# The CPUs this process may use: its affinity, and a cgroup's quota.
cpus=$(nproc)
if [ -r /sys/fs/cgroup/cpu.max ]; then
  read -r quota period </sys/fs/cgroup/cpu.max || true
  if [ "${quota:-max}" != max ] && [ "${period:-0}" -gt 0 ]; then
    quota_cpus=$(((quota + period - 1) / period))
    [ "$quota_cpus" -lt "$cpus" ] && cpus=$quota_cpus
  fi
fi
fuzz_jobs=${FUZZ_JOBS:-$jobs}
[ "$fuzz_jobs" -gt "$cpus" ] && fuzz_jobs=$cpus
[ "$fuzz_jobs" -ge 1 ] || fuzz_jobs=1

clang="clang++-14"
command -v "$clang" >/dev/null || clang="clang++"
libraries=()
if [ "$mode" = system ]; then
  build=$top/system-libraries
else
  build=$top
  JOBS=$jobs tools/fuzz-libs.sh "$top/libraries"
  libraries=(-DCLIPCORPUS_FUZZ_LIBRARIES="$root/$top/libraries/prefix")
fi
start=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCLIPCORPUS_FUZZ=ON -DCLIPCORPUS_TESTS=OFF -DCLIPCORPUS_FUZZ_LIBRARIES= "${libraries[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target metadata_fuzzer clip_fuzzer container_fuzzer make_seeds
echo "run-fuzzers: fuzzers built in $((SECONDS - start)) s ($mode)"

build=$(cd "$build" && pwd)
rm -rf "$build/seeds"
"$build/fuzz/make_seeds" "$build/seeds"
mkdir -p "$build/findings"
# The metadata target writes a file for every input; memory is faster.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
# A report in libsndfile goes on by default: it is fatal here unless listed.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1:suppressions=$root/fuzz/library-reports.supp"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"

options() {
  case $1 in
    metadata) echo "-max_len=4096 -dict=$root/fuzz/metadata.dict" ;;
    clip) echo "-max_len=16384 -dict=$root/fuzz/wav.dict" ;;
    container) echo "-max_len=4096 -dict=$root/fuzz/wav.dict" ;;
  esac
}

if [ "$mode" = coverage ]; then
  # The functions each target reaches on its seeds and regressions alone.
  for target in clip_fuzzer container_fuzzer metadata_fuzzer; do
    kind=${target%_fuzzer}
    # shellcheck disable=SC2046  # the options are words
    "$build/fuzz/$target" -runs=0 -print_coverage=1 $(options "$kind") \
      "$build/seeds/$kind" "$root/fuzz/regressions/$kind" >"$build/findings/$target.coverage" 2>&1 ||
      { tail -20 "$build/findings/$target.coverage"; exit 1; }
    echo "== $target reaches in libsndfile (file: functions):"
    sed -n 's|^COVERED_FUNC: hits: [0-9]* edges: [0-9/]* \([^ ]*\) /[^ ]*/libsndfile/src/\([^:]*\):.*|\2 \1|p' \
      "$build/findings/$target.coverage" | sort -u |
      awk '$1 != file { if (file != "") print line; file = $1; line = "  " $1 ":" } { line = line " " $2 }
        END { if (file != "") print line; else print "  (nothing)" }'
  done
  exit 0
fi

status=0
summary=""
for target in metadata_fuzzer clip_fuzzer container_fuzzer; do
  kind=${target%_fuzzer}
  seconds=$other_seconds
  [ "$kind" = clip ] && seconds=$clip_seconds
  corpus=$build/corpus/$kind
  work=$build/runs/$kind
  mkdir -p "$corpus" "$root/fuzz/regressions/$kind"
  rm -rf "$work" "$build/findings/$kind-"*
  mkdir -p "$work"
  echo "== $target: ${seconds}s, $fuzz_jobs jobs"
  # Each job writes fuzz-<n>.log in the folder it runs in.
  # shellcheck disable=SC2046  # the options are words
  if (cd "$work" && "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 $(options "$kind") \
      -jobs="$fuzz_jobs" -workers="$fuzz_jobs" -artifact_prefix="$build/findings/$kind-" \
      "$corpus" "$build/seeds/$kind" "$root/fuzz/regressions/$kind" >"$work/main.log" 2>&1); then
    result=ok
  else
    result=FAILED
    status=1
    for log in "$work"/fuzz-*.log; do
      grep -qE "^(==[0-9]+==ERROR|SUMMARY|.*runtime error:|clip_fuzzer:|container_fuzzer:|metadata_fuzzer:)" "$log" ||
        continue
      echo "-- $(basename "$log"):"
      grep -E "ERROR|runtime error|_fuzzer: |SUMMARY|#[0-9]+ 0x" "$log" | head -30 || true
    done
    for finding in "$build/findings/$kind-"*; do
      [ -f "$finding" ] || continue
      kept=$root/fuzz/regressions/$kind/new-$(basename "$finding")
      cp "$finding" "$kept"
      echo "run-fuzzers: the input is kept as ${kept#"$root"/} ($(stat -c %s "$finding") bytes, base64 below);"
      echo "  once the fault is fixed (or the report is listed in fuzz/library-reports.supp), give it a name that says what it holds"
      # (head may stop base64 early on a long input; the summary still follows.)
      { base64 -w 76 "$finding" | head -300; } || true
    done
  fi
  runs=0 rate=0
  for log in "$work"/fuzz-*.log; do
    [ -f "$log" ] || continue
    runs=$((runs + $(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 | grep . || echo 0)))
    rate=$((rate + $(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1 | grep . || echo 0)))
  done
  coverage=$(cat "$work"/fuzz-*.log 2>/dev/null | grep -E '^#[0-9]+[[:space:]]+(DONE|INITED|REDUCE|NEW|pulse)' |
    grep -oE 'cov: [0-9]+' | sort -t' ' -k2 -n | tail -1 || true)
  line="$target: $result, $runs executions ($rate/s over $fuzz_jobs jobs, $((rate / fuzz_jobs))/s a job), ${coverage:-no coverage line}"
  echo "$line"
  summary+="$line"$'\n'
done
echo "== fuzz summary ($mode libraries)"
printf '%s' "$summary"
exit $status

#!/usr/bin/env bash
# Times clipcorpus against the tools a user would otherwise run, doing the
# same whole job (folders, conversion, the four lists) on one generated
# corpus, and prints medians, ratios, peak memory and throughput.
#
# Usage: bench/run_bench.sh [build folder]      (`make bench` builds and runs it)
# Settings, from the environment (or `make bench BENCH_ROUNDS=3 ...`):
#   BENCH_ROUNDS=5          rounds; in each, every tool runs once, in rotated order
#   BENCH_CLIPS=300         clips in the corpus (~6 s each, 4..8 s)
#   BENCH_FFMPEG_ROUNDS=3   the ffmpeg loop (~1 min a round on 300 clips) runs
#                           only in the first rounds
#   BENCH_FFMPEG_CLIPS      or on the first K clips only (default: all), its
#                           times scaled by BENCH_CLIPS/K
#   BENCH_TOOLS="..."       which of: clipcorpus clipcorpus-1cpu bare-1cpu
#                           resample-floor clipcorpus-2cpu bare-2cpu
#                           clipcorpus-4cpu bare-4cpu bare-allcpu
#                           long-clipcorpus long-clipcorpus-1cpu
#                           sox-loop ffmpeg-loop parallel-sox xargs-sox
#   BENCH_LONG_SECONDS=600  the long-* tools' one 48 kHz stereo take
#   BENCH_MICRO=1           0 skips the in-memory Google Benchmark at the end
set -euo pipefail
export LC_NUMERIC=C # decimal points in the times

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=timed_run.sh
. "$here/timed_run.sh"
root=$(dirname "$here")
build=$(cd "${1:-$root/build-bench}" && pwd)
rounds=${BENCH_ROUNDS:-5}
clips=${BENCH_CLIPS:-300}
ffmpeg_clips=${BENCH_FFMPEG_CLIPS:-$clips}
ffmpeg_rounds=${BENCH_FFMPEG_ROUNDS:-3}
default_tools="clipcorpus clipcorpus-1cpu bare-1cpu resample-floor clipcorpus-2cpu bare-2cpu"
default_tools+=" clipcorpus-4cpu bare-4cpu bare-allcpu long-clipcorpus long-clipcorpus-1cpu"
default_tools+=" sox-loop ffmpeg-loop parallel-sox xargs-sox"
tools=${BENCH_TOOLS:-$default_tools}
long_seconds=${BENCH_LONG_SECONDS:-600}
micro=${BENCH_MICRO:-1}
user=bench_user

for setting in rounds clips ffmpeg_clips ffmpeg_rounds long_seconds; do
  [[ ${!setting} =~ ^[0-9]+$ ]] || { echo "run_bench.sh: $setting must be a number" >&2; exit 2; }
done
[ "$rounds" -ge 1 ] && [ "$clips" -ge 1 ] && [ "$ffmpeg_clips" -ge 1 ] ||
  { echo "run_bench.sh: rounds and clip counts must be at least 1" >&2; exit 2; }
[ "$ffmpeg_clips" -le "$clips" ] || ffmpeg_clips=$clips
for tool in $tools; do
  case $tool in
  clipcorpus | clipcorpus-1cpu | bare-1cpu | sox-loop | ffmpeg-loop | parallel-sox | xargs-sox) ;;
  resample-floor | clipcorpus-[24]cpu | bare-[24]cpu | bare-allcpu | long-clipcorpus | long-clipcorpus-1cpu) ;;
  *) echo "run_bench.sh: unknown tool '$tool'" >&2; exit 2 ;;
  esac
done

# The peers come from Debian; install what is missing.
if ! command -v sox >/dev/null || ! command -v ffmpeg >/dev/null || ! command -v parallel >/dev/null ||
  [ ! -x /usr/bin/time ]; then
  "$root/tools/install-deps.sh" sox ffmpeg parallel time libbenchmark-dev
fi
for program in "$build/clipcorpus" "$build/bench/make_corpus" "$build/bench/bare_convert" \
  "$build/bench/check_corpus" "$build/bench/resample_floor"; do
  [ -x "$program" ] || { echo "run_bench.sh: $program is not built (run make bench)" >&2; exit 1; }
done

# The corpus, made once per clip count and corpus maker.
corpus=$("$here/bench_corpus.sh" "$build" "$user" "$clips")
stats=$corpus/source-stats.tsv
read -r clip_count audio_seconds < <("$build/bench/check_corpus" "$corpus" "$user" "$stats" --stats-only)

# The CPUs this process may run on, in order, and the first N of them as a
# taskset list (none when there are fewer).
allowed_cpus=()
if ranges=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status 2>/dev/null) && [ -n "$ranges" ]; then
  IFS=, read -ra parts <<<"$ranges"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then
      for ((cpu = ${part%-*}; cpu <= ${part#*-}; cpu++)); do allowed_cpus+=("$cpu"); done
    else
      allowed_cpus+=("$part")
    fi
  done
else
  for ((cpu = 0; cpu < $(nproc); cpu++)); do allowed_cpus+=("$cpu"); done
fi
first_cpus() { # N
  [ "$1" -le ${#allowed_cpus[@]} ] || return 0
  local IFS=,
  echo "${allowed_cpus[*]:0:$1}"
}
all_cpus=${#allowed_cpus[@]}

# The long-* tools' corpus: one long take.
if [[ " $tools " == *" long-"* ]]; then
  long_corpus=$("$here/bench_corpus.sh" "$build" "$user" "long-$long_seconds")
  long_stats=$long_corpus/source-stats.tsv
  "$build/bench/check_corpus" "$long_corpus" "$user" "$long_stats" --stats-only >/dev/null
fi

# The ffmpeg loop's subset: hard links to the first K clips and their lines.
subset=$corpus
if [ "$ffmpeg_clips" -lt "$clips" ]; then
  subset=$corpus/first-$ffmpeg_clips
  if [ ! -f "$subset/done" ]; then
    rm -rf "$subset"
    mkdir -p "$subset/audio_files/$user"
    head -n "$ffmpeg_clips" "$corpus/audio_files/$user/$user-metadata.txt" \
      >"$subset/audio_files/$user/$user-metadata.txt"
    cut -d'|' -f1 "$subset/audio_files/$user/$user-metadata.txt" | while IFS= read -r name; do
      ln "$corpus/audio_files/$user/$name" "$subset/audio_files/$user/$name" 2>/dev/null ||
        cp "$corpus/audio_files/$user/$name" "$subset/audio_files/$user/$name"
    done
    touch "$subset/done"
  fi
fi

# The checker must reject broken output before its verdicts count.
"$here/check_selftest.sh" "$build"

# Every run reads the sources from the page cache.
cat "$corpus/audio_files/$user/"* >/dev/null
[ -z "${long_corpus:-}" ] || cat "$long_corpus/audio_files/$user/"* >/dev/null

runs=$build/bench-runs
rm -rf "$runs"
mkdir -p "$runs"
results=$runs/results.tsv
: >"$results"

# The one-CPU runs go to the first CPU this process may run on, so that they
# stay inside a caller's own taskset.
first_cpu=$(first_cpus 1)

# libsoxr alone, pinned: the seconds it reports are its time.
resample_floor_run() {
  local scratch=$runs/resample-floor status=0
  rm -rf "$scratch"
  mkdir "$scratch"
  ln -s "$corpus/audio_files" "$scratch/audio_files"
  run_wall=$(cd "$scratch" && taskset -c "$(first_cpus 1)" "$build/bench/resample_floor" "$user" \
    2>"$runs/stderr.txt") || status=$?
  run_cpu=$run_wall run_rss=0 run_valid=1
  if [ "$status" -ne 0 ] || [ -z "$run_wall" ]; then
    run_valid=0 run_wall=0
    echo "    resample-floor exited with status $status:"
    tail -n 3 "$runs/stderr.txt" | sed 's/^/      /'
  fi
  rm -rf "$scratch"
}

run_one() { # tool round
  local tool=$1 round=$2 source=$corpus count=$clips stats=$stats cpus=
  local -a command
  case $tool in
  clipcorpus-[24]cpu) cpus=$(first_cpus "${tool//[^0-9]/}") ;;
  bare-[24]cpu) cpus=$(first_cpus "${tool//[^0-9]/}") ;;
  esac
  case $tool in
  resample-floor)
    resample_floor_run
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$tool" "$round" "$run_wall" "$run_rss" "$run_cpu" \
      "$run_valid" "$count" >>"$results"
    printf '  round %d/%d  %-20s %8.2f s  %s\n' "$round" "$rounds" "$tool" "$run_wall" \
      "$([ "$run_valid" -eq 1 ] && echo "of resampling" || echo FAILED)"
    return
    ;;
  clipcorpus-[24]cpu) command=(taskset -c "$cpus" "$build/clipcorpus" "$user") ;;
  bare-[24]cpu) command=(bash "$here/bare_slices.sh" "$build/bench/bare_convert" "$user"
    "${tool//[^0-9]/}" "$cpus") ;;
  bare-allcpu) command=(bash "$here/bare_slices.sh" "$build/bench/bare_convert" "$user"
    "$all_cpus" "$(first_cpus "$all_cpus")") ;;
  long-clipcorpus) command=("$build/clipcorpus" "$user") source=$long_corpus count=long stats=$long_stats ;;
  long-clipcorpus-1cpu) command=(taskset -c "$(first_cpus 1)" "$build/clipcorpus" "$user")
    source=$long_corpus count=long stats=$long_stats ;;
  clipcorpus) command=("$build/clipcorpus" "$user") ;;
  clipcorpus-1cpu) command=(taskset -c "$first_cpu" "$build/clipcorpus" "$user") ;;
  bare-1cpu) command=(taskset -c "$first_cpu" "$build/bench/bare_convert" "$user") ;;
  sox-loop) command=(bash "$here/peer_job.sh" sox "$user") ;;
  ffmpeg-loop) command=(bash "$here/peer_job.sh" ffmpeg "$user") source=$subset count=$ffmpeg_clips ;;
  parallel-sox) command=(bash "$here/peer_job.sh" parallel-sox "$user") ;;
  xargs-sox) command=(bash "$here/peer_job.sh" xargs-sox "$user") ;;
  esac
  timed_run "$tool" "$source" "${command[@]}"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$tool" "$round" "$run_wall" "$run_rss" "$run_cpu" \
    "$run_valid" "$count" >>"$results"
  printf '  round %d/%d  %-20s %8.2f s  %s\n' "$round" "$rounds" "$tool" "$run_wall" \
    "$([ "$run_valid" -eq 1 ] && echo valid || echo INVALID)"
  sync # no write-back of this run's files during the next one
}

read -ra tool_list <<<"$tools"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "clipcorpus benchmark: $clip_count clips, $(printf '%.0f' "$audio_seconds") s of audio," \
  "$(du -sm "$corpus/audio_files/$user" | cut -f1) MiB; $rounds rounds"
for ((round = 1; round <= rounds; round++)); do
  # Rotate the order so that no tool always runs first or right after another.
  count=${#tool_list[@]}
  for ((i = 0; i < count; i++)); do
    tool=${tool_list[$(((i + round - 1) % count))]}
    [ "$tool" = ffmpeg-loop ] && [ "$round" -gt "$ffmpeg_rounds" ] && continue
    # More CPUs than the machine lets this run have.
    case $tool in clipcorpus-[24]cpu | bare-[24]cpu) [ -n "$(first_cpus "${tool//[^0-9]/}")" ] || continue ;; esac
    run_one "$tool" "$round"
  done
done

report=$build/bench-report.txt
{
  echo
  echo "clipcorpus $(git -C "$root" describe --always --dirty 2>/dev/null || echo '(no git)')," \
    "$(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"
  echo "corpus: $clip_count clips, $(printf '%.1f' "$audio_seconds") s of audio (48/44.1 kHz," \
    "mono/stereo, PCM 16/24-bit and float), $(du -sm "$corpus/audio_files/$user" | cut -f1) MiB"
  [ -z "${long_corpus:-}" ] || echo "long-*: one take of $long_seconds s, 48 kHz stereo 16-bit," \
    "$(du -sm "$long_corpus/audio_files/$user" | cut -f1) MiB"
  echo "load average before the rounds: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)" \
    "(other work on the machine skews the times)"
  awk -F'\t' -v clips="$clips" -v seconds="$audio_seconds" -v order="$tools" \
    -v ffmpeg_clips="$ffmpeg_clips" -v long_seconds="$long_seconds" -v cpu_count="$all_cpus" \
    -f "$here/summary.awk" "$results"
} | tee "$report"

if [ "$micro" != 0 ] && [ -x "$build/bench/convert_benchmark" ]; then
  echo
  echo "One ~6 s clip converted in memory (Google Benchmark; audio_s/s = seconds of audio per second):"
  "$build/bench/convert_benchmark" --benchmark_min_time=0.5 2>&1 | tee -a "$report"
fi
echo "(report saved in $report)"

#!/usr/bin/env bash
# Times another commit's clipcorpus (the base) against the working tree's on
# one generated corpus, the two run in turn over several rounds, and prints
# the median ratios (working tree / base) of wall time, CPU time, peak memory
# and minor page faults with a verdict. It only reports: slower is not an
# error. It fails only when it cannot build or run the comparison at all.
#
# Usage: bench/compare.sh <working tree's build folder> [base commit]
#   (`make bench-compare BASE=<commit>` builds the folder and runs it)
# The base's Release binary is built once per commit, in a git worktree of
# its own, and kept as build-bench-compare/<full sha>/clipcorpus.
# Default base: where HEAD forked from origin/main (or main, when there is no
# origin/main); on that line itself, HEAD~1, or HEAD when tracked files have
# uncommitted changes.
# Settings, from the environment (or `make bench-compare COMPARE_ROUNDS=3 ...`):
#   COMPARE_ROUNDS=9     rounds; in each, both binaries run once, in alternating order
#                        (from 9 on, one disturbed round cannot hide a change)
#   COMPARE_CLIPS=200    clips in the corpus (~6 s each, 4..8 s), or long-SECONDS:
#                        one 48 kHz stereo take of that many seconds
#   COMPARE_CPUS=all     all: on all CPUs; 1: pinned to one CPU; "all 1": both
#   JOBS, CMAKE_FLAGS    the base's build: parallel jobs, extra configure flags
set -euo pipefail
export LC_NUMERIC=C # decimal points in the times

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=timed_run.sh
. "$here/timed_run.sh"
root=$(dirname "$here")
build=$(cd "${1:-$root/build-bench}" && pwd)
rounds=${COMPARE_ROUNDS:-9}
clips=${COMPARE_CLIPS:-200}
cpu_settings=${COMPARE_CPUS:-all}
jobs=${JOBS:-$(nproc)}
user=bench_user
out=$root/build-bench-compare

fail() {
  echo "bench-compare: $*" >&2
  exit 1
}
for setting in rounds jobs; do
  [[ ${!setting} =~ ^[1-9][0-9]*$ ]] || { echo "compare.sh: $setting must be a number of at least 1" >&2; exit 2; }
done
[[ $clips =~ ^(long-)?[1-9][0-9]*$ ]] ||
  { echo "compare.sh: clips must be a number of at least 1, or long-SECONDS" >&2; exit 2; }
read -ra cpu_list <<<"$cpu_settings"
[ ${#cpu_list[@]} -ge 1 ] || { echo "compare.sh: COMPARE_CPUS is empty" >&2; exit 2; }
for cpus in "${cpu_list[@]}"; do
  [ "$cpus" = all ] || [ "$cpus" = 1 ] ||
    { echo "compare.sh: COMPARE_CPUS holds '$cpus', not all or 1" >&2; exit 2; }
done
[ -x /usr/bin/time ] || "$root/tools/install-deps.sh" time
for program in "$build/clipcorpus" "$build/bench/make_corpus" "$build/bench/check_corpus"; do
  [ -x "$program" ] || fail "$program is not built (run make bench-compare)"
done
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || fail "$root is not a git checkout"

default_base() {
  local head fork main
  head=$(git -C "$root" rev-parse HEAD)
  for main in origin/main main; do
    git -C "$root" rev-parse -q --verify "$main^{commit}" >/dev/null || continue
    fork=$(git -C "$root" merge-base HEAD "$main") || break
    [ "$fork" != "$head" ] && { echo "$fork"; return; }
    break
  done
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "$head"
  else
    echo HEAD~1
  fi
}
base=${2:-$(default_base)}
sha=$(git -C "$root" rev-parse -q --verify "$base^{commit}") ||
  fail "no commit '$base' in this checkout (a shallow clone has no HEAD~1; give BASE=<commit>)"
short=$(git -C "$root" rev-parse --short "$sha")

# The base's binary, built from a worktree that goes away again afterwards.
cache=$out/$sha
base_binary=$cache/clipcorpus
if [ ! -x "$base_binary" ]; then
  echo "building the base $short in $cache"
  rm -rf "$cache"
  git -C "$root" worktree prune # registrations of worktrees removed by hand
  mkdir -p "$cache"
  trap 'git -C "$root" worktree remove --force "$cache/src" >/dev/null 2>&1 || true' EXIT
  git -C "$root" worktree add -q --detach "$cache/src" "$sha" ||
    fail "cannot add a worktree of $short in $cache/src"
  # Warnings are no errors here: an older commit meets a newer compiler.
  # CMake only warns about a flag that commit's configuration does not know.
  # shellcheck disable=SC2086 # CMAKE_FLAGS holds several words
  if ! { cmake -S "$cache/src" -B "$cache/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCLIPCORPUS_TESTS=OFF -DCLIPCORPUS_WERROR=OFF ${CMAKE_FLAGS:-} &&
    cmake --build "$cache/build" -j "$jobs" --target clipcorpus; } >"$cache/build.log" 2>&1; then
    tail -n 20 "$cache/build.log" >&2
    fail "cannot build the base $short (log: $cache/build.log)"
  fi
  cp "$cache/build/clipcorpus" "$cache/clipcorpus.part"
  mv "$cache/clipcorpus.part" "$base_binary"
  git -C "$root" worktree remove --force "$cache/src"
  trap - EXIT
  rm -rf "$cache/build"
fi

# The same corpus and checker for both sides: the working tree's.
corpus=$("$here/bench_corpus.sh" "$build" "$user" "$clips")
stats=$corpus/source-stats.tsv
read -r clip_count audio_seconds < <("$build/bench/check_corpus" "$corpus" "$user" "$stats" --stats-only)

# The checker must reject broken output before its verdicts count.
"$here/check_selftest.sh" "$build"

runs=$out/runs
rm -rf "$runs"
mkdir -p "$runs"
results=$runs/results.tsv
: >"$results"

# The one-CPU runs go to the first CPU this process may run on.
first_cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')

run_one() { # side binary cpus round
  local side=$1 binary=$2 cpus=$3 round=$4
  local -a command=("$binary" "$user")
  [ "$cpus" = 1 ] && command=(taskset -c "$first_cpu" "${command[@]}")
  timed_run "$side-$cpus" "$corpus" "${command[@]}"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$side" "$cpus" "$round" "$run_wall" "$run_cpu" \
    "$run_rss" "$run_faults" "$run_valid" >>"$results"
  printf '  round %d/%d  %-8s %-8s %8.3f s  %s\n' "$round" "$rounds" \
    "$([ "$cpus" = 1 ] && echo '1 CPU' || echo 'all CPUs')" \
    "$([ "$side" = base ] && echo base || echo working)" "$run_wall" \
    "$([ "$run_valid" -eq 1 ] && echo valid || echo INVALID)"
  sync # no write-back of this run's files during the next one
}

working=$(git -C "$root" describe --always --dirty 2>/dev/null)
echo "bench-compare: the working tree ($working) against the base $short:" \
  "$(git -C "$root" log -1 --format=%s "$sha")"
[ "$sha" = "$(git -C "$root" rev-parse HEAD)" ] && [ "${working%-dirty}" = "$working" ] &&
  echo "(the base is the working tree's own commit: both sides run the same code)"
echo "corpus: $clip_count clips, $(printf '%.0f' "$audio_seconds") s of audio," \
  "$(du -sm "$corpus/audio_files/$user" | cut -f1) MiB; $rounds rounds;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; round++)); do
  # Sources and binaries from the page cache.
  cat "$corpus/audio_files/$user/"* "$base_binary" "$build/clipcorpus" >/dev/null
  for cpus in "${cpu_list[@]}"; do
    # Alternate which side runs first, so neither always follows the other.
    if ((round % 2)); then
      run_one base "$base_binary" "$cpus" "$round"
      run_one work "$build/clipcorpus" "$cpus" "$round"
    else
      run_one work "$build/clipcorpus" "$cpus" "$round"
      run_one base "$base_binary" "$cpus" "$round"
    fi
  done
done
echo "load average after the rounds: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews the times)"

awk -f "$here/compare_summary.awk" "$results" | tee "$runs/report.txt" ||
  fail "no round ran both sides validly (runs kept in $runs/failed-*)"

# Sourced by the benchmarks: one timed run of the whole job in a fresh
# scratch folder, its output checked by bench/check_corpus.
# timed_run <name> <corpus> <command...> needs runs, build, user and stats;
# it sets run_wall (seconds, to the microsecond: time's %e has 10 ms steps),
# run_cpu (user + system seconds), run_rss (peak KiB), run_faults (minor
# page faults) and run_valid (1, or 0 for a failed run or an invalid
# corpus, whose scratch folder is kept as failed-<name>).
timed_run() {
  local name=$1 source=$2
  shift 2
  local scratch=$runs/$name status=0 start end user_s sys_s
  rm -rf "$scratch"
  mkdir "$scratch"
  ln -s "$source/audio_files" "$scratch/audio_files"
  start=$EPOCHREALTIME
  (cd "$scratch" && /usr/bin/time -f "%e %U %S %M %R" -o "$runs/time.txt" "$@" \
    >"$runs/stdout.txt" 2>"$runs/stderr.txt") || status=$?
  end=$EPOCHREALTIME
  read -r _ user_s sys_s run_rss run_faults < <(tail -n 1 "$runs/time.txt")
  run_wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
  run_cpu=$(awk -v u="$user_s" -v s="$sys_s" 'BEGIN { print u + s }')
  run_valid=1
  if [ "$status" -ne 0 ]; then
    run_valid=0
    echo "    $name exited with status $status:"
    tail -n 3 "$runs/stderr.txt" | sed 's/^/      /'
  elif ! "$build/bench/check_corpus" "$scratch" "$user" "$stats" >"$runs/check.txt" 2>&1; then
    run_valid=0
    echo "    $name made an invalid corpus:"
    sed 's/^/      /' "$runs/check.txt"
  fi
  if [ "$run_valid" -eq 0 ]; then
    rm -rf "$runs/failed-$name"
    mv "$scratch" "$runs/failed-$name"
    cp "$runs/stderr.txt" "$runs/failed-$name/stderr.txt"
  fi
  rm -rf "$scratch"
}

#!/usr/bin/env bash
# The machine's own limit of scaling: N bare converters at once, each on
# every N-th clip, all on the given CPUs; fails when any of them fails.
# Usage: bench/bare_slices.sh <bare_convert> <user id> <N> <CPU list>
#   (in the folder that holds audio_files/)
set -euo pipefail
bare=$1 user=$2 slices=$3 cpus=$4
mkdir filelists filelists/wavs
pids=()
for ((slice = 0; slice < slices; slice++)); do
  taskset -c "$cpus" "$bare" "$user" "$slice" "$slices" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit "$status"

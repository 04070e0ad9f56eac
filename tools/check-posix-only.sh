#!/usr/bin/env bash
# Compiles every source of a build again, with its own flags from
# compile_commands.json, seeing only what POSIX.1-2008 declares: no
# _GNU_SOURCE (g++ and clang++ define it for C++ on Linux), _POSIX_C_SOURCE
# 200809L, and CLIPCORPUS_POSIX_ONLY, which turns each of Linux's own calls
# into its POSIX fallback. A call that macOS or FreeBSD may lack fails here.
# Needs a libc++ build (tools/posix_only_prelude.h).
# Usage: tools/check-posix-only.sh <build folder>   (JOBS from the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/check-posix-only.sh <build folder>}
commands="$build/compile_commands.json"
[ -f "$commands" ] || { echo "check-posix-only: no $commands (configure the build first)"; exit 2; }
prelude="$PWD/tools/posix_only_prelude.h"

# One shell command a line: the build's own compile command, with -o replaced
# by -fsyntax-only and the POSIX-only flags last, in the source's folder.
# Only the sources in this tree: GoogleTest's are not ours to check.
jq -r --arg prelude "$prelude" --arg root "$PWD/" '.[]
  | select(.file | startswith($root))
  | "cd \(.directory | @sh) && "
    + (.command | sub(" -o [^ ]+ "; " -fsyntax-only "))
    + " -U_GNU_SOURCE -D_POSIX_C_SOURCE=200809L -DCLIPCORPUS_POSIX_ONLY -include \($prelude | @sh)"' \
  "$commands" > "$build/posix-only-commands"
count=$(wc -l < "$build/posix-only-commands")
[ "$count" -gt 0 ] || { echo "check-posix-only: $commands lists no source"; exit 2; }
# Each finished source adds a byte to a file; every 5 s a line says how many.
done_file="$(cd "$build" && pwd)/posix-only-done"
: > "$done_file"
start=$SECONDS
(
  while sleep 5; do
    echo "check-posix-only: $(wc -c < "$done_file") of $count sources checked ($((SECONDS - start)) s)"
  done
) &
reporter=$!
trap 'kill "$reporter" 2>/dev/null || true' EXIT
status=0
tr '\n' '\0' < "$build/posix-only-commands" |
  DONE_FILE=$done_file xargs -0 -n 1 -P "${JOBS:-$(nproc)}" \
    bash -c 'eval "$1"; status=$?; printf . >> "$DONE_FILE"; exit $status' check-posix-only ||
  status=$?
kill "$reporter" 2>/dev/null || true
wait "$reporter" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  echo "check-posix-only: a source above uses what POSIX.1-2008 does not declare"
  exit 1
fi
echo "check-posix-only: $count sources compile with POSIX.1-2008 alone in $((SECONDS - start)) s"

#!/usr/bin/env bash
# bench/compare_summary.awk on fixed rounds: the ratio is working tree / base
# paired within a round, the noise band follows the rounds' spread and the
# timer's steps, failed runs drop their round, and each verdict is the one
# the figures call for.
# Usage: tests/compare_summary_test.sh <source folder>
set -uo pipefail
export LC_NUMERIC=C # decimal points in the figures
summary=$1/bench/compare_summary.awk
failures=0

# rounds: "base_wall/work_wall ..." with CPU time following wall time unless
# a third and fourth figure give it ("bw/ww/bc/wc"); rss and faults fixed.
fixture() { # cpus rounds...
  local cpus=$1 round=0 pair bw ww bc wc
  shift
  for pair in "$@"; do
    round=$((round + 1))
    IFS=/ read -r bw ww bc wc <<<"$pair"
    printf 'base\t%s\t%d\t%s\t%s\t10240\t1000\t1\n' "$cpus" "$round" "$bw" "${bc:-$bw}"
    if [ "$ww" = x ]; then
      printf 'work\t%s\t%d\t99\t99\t10240\t1000\t0\n' "$cpus" "$round"
    else
      printf 'work\t%s\t%d\t%s\t%s\t20480\t250\t1\n' "$cpus" "$round" "$ww" "${wc:-$ww}"
    fi
  done
}

expect() { # name expected-line-part fixture-arguments...
  local name=$1 wanted=$2 output
  shift 2
  output=$(fixture "$@" | awk -f "$summary")
  if ! grep -qF -- "$wanted" <<<"$output"; then
    echo "FAIL $name: wanted '$wanted' in:"
    echo "$output"
    failures=$((failures + 1))
  fi
}

# Paired within rounds: the base's times swing 3x, the ratio stays 0.5.
expect paired "(all CPUs): wall 0.50x, cpu 0.50x, rss 2.00x, faults 0.25x -> faster" \
  all 1.0/0.5 3.0/1.5 2.0/1.0
expect slower "wall 2.00x, cpu 2.00x, rss 2.00x, faults 0.25x -> slower by 100 %" \
  all 1.0/2.0 1.0/2.0 1.0/2.0
# 5 % slower with tight rounds, but within noise when the rounds spread widely.
expect tight "-> slower by 5 %" all 1.0/1.05 1.0/1.051 1.0/1.049 1.0/1.05 1.0/1.05
expect spread "wall 1.05x, cpu 1.05x, rss 2.00x, faults 0.25x -> same within noise" \
  all 1.0/1.05 1.0/0.80 1.0/1.30 1.0/1.05 1.0/1.00 1.0/1.10 1.0/0.95
# Rounds of one build against itself on a busy machine: no verdict of faster.
expect same-code "wall 0.86x, cpu 0.86x, rss 2.00x, faults 0.25x -> same within noise" \
  all 1.0/0.863 1.0/0.844 1.0/0.912 1.0/0.821 1.0/1.173
# From 9 rounds on, the band leaves out the most extreme round on each side.
expect nine-rounds "-> faster" all 1.0/0.5 1.0/0.5 1.0/0.5 1.0/0.5 1.0/1.2 1.0/0.5 1.0/0.5 1.0/0.5 1.0/0.5
expect seven-rounds "-> same within noise" all 1.0/0.5 1.0/0.5 1.0/0.5 1.0/1.2 1.0/0.5 1.0/0.5 1.0/0.5
# CPU seconds come in 10 ms steps: 0.18 s against 0.19 s is no change.
expect cpu-steps "cpu 1.06x, rss 2.00x, faults 0.25x -> same within noise" \
  all 1.0/1.0/0.18/0.19 1.0/1.0/0.18/0.19 1.0/1.0/0.18/0.19 1.0/1.0/0.18/0.19 1.0/1.0/0.18/0.19
# A change under the 2 % floor counts as noise even when the rounds agree.
expect floor "-> same within noise" all 1.0/1.01 1.0/1.01 1.0/1.01
# Only one of wall and CPU time beyond the noise decides.
expect wall-only "wall 0.70x, cpu 1.00x" all 1.0/0.7/1.0/1.0 1.0/0.7/1.0/1.0 1.0/0.7/1.0/1.0
expect wall-only-verdict "-> faster" all 1.0/0.7/1.0/1.0 1.0/0.7/1.0/1.0 1.0/0.7/1.0/1.0
expect mixed "-> slower by 30 % in CPU time, faster in wall time" \
  all 1.0/0.6/1.0/1.3 1.0/0.6/1.0/1.3 1.0/0.6/1.0/1.3
# A failed run drops its round instead of counting its figures.
expect failed-run "2 of 3 rounds with both runs valid (1 of 6 runs failed)" \
  1 1.0/1.0 1.0/x 1.0/1.0
expect failed-run-verdict "(1 CPU): wall 1.00x" 1 1.0/1.0 1.0/x 1.0/1.0
# A base CPU time of 0 (10 ms steps) gives no ratio rather than a division by zero.
expect zero-cpu "wall 0.50x, cpu n/a" all 1.0/0.5/0/0 1.0/0.5/0/0 1.0/0.5/0/0

# Both CPU settings get a verdict of their own.
output=$({ fixture all 1.0/0.5 1.0/0.5 1.0/0.5; fixture 1 1.0/2.0 1.0/2.0 1.0/2.0; } |
  awk -f "$summary")
if ! grep -q '^bench-compare (all CPUs): .* -> faster$' <<<"$output" ||
  ! grep -q '^bench-compare (1 CPU): .* -> slower by 100 %$' <<<"$output"; then
  echo "FAIL two settings:"
  echo "$output"
  failures=$((failures + 1))
fi

# Nothing to compare: no verdict and a failing exit status.
if output=$(fixture all 1.0/x 1.0/x | awk -f "$summary"); then
  echo "FAIL no pair: exit status 0"
  failures=$((failures + 1))
fi
grep -q 'no round with both runs valid, no verdict' <<<"$output" ||
  { echo "FAIL no pair:"; echo "$output"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "compare summary: all cases pass"
exit $((failures > 0))

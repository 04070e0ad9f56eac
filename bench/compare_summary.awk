# Summarises bench/compare.sh's runs, one line each (tab-separated):
#   side(base|work) cpus(all|1) round wall_s cpu_s peak_rss_kib minor_faults valid
# For each CPU setting: each side's median figures, the median over the
# rounds where both ran validly of working tree / base, the noise band of
# that ratio, and one verdict line judged from wall and CPU time.
# Variable: floor, the smallest change that counts (a fraction; default 0.02).
# Exits 1 when no CPU setting has a single valid pair to compare.

function sort_list(list, a,    n, i, j, v) {
  n = split(list, a, " ")
  for (i = 2; i <= n; i++) {
    v = a[i] + 0
    for (j = i - 1; j >= 1 && a[j] + 0 > v; j--) a[j + 1] = a[j]
    a[j + 1] = v
  }
  return n
}

function median(list,    a, n) {
  n = sort_list(list, a)
  if (n == 0) return ""
  return n % 2 ? a[(n + 1) / 2] + 0 : (a[n / 2] + a[n / 2 + 1]) / 2
}

function binomial(n, k,    c, i) {
  c = 1
  for (i = 1; i <= k; i++) c = c * (n - i + 1) / i
  return c
}

# The noise band: the range that holds the true median ratio with at least
# 95 % confidence, from the sorted round ratios alone (the order statistics
# a[k] and a[n + 1 - k], as a sign test gives them): no assumption about the
# shape of the machine's noise, and a disturbed round only widens it. Up to
# 8 rounds the band is the whole range, and fewer than 6 rounds cannot reach
# 95 %. Sets low, high and coverage.
function band(list, relative_step,    a, n, k, tail) {
  n = sort_list(list, a)
  k = 1
  tail = 1 / 2 ^ n # P(fewer than k of the n rounds fall below the true median)
  while (2 * (tail + binomial(n, k) / 2 ^ n) <= 0.05 && 2 * (k + 1) <= n + 1) {
    tail += binomial(n, k) / 2 ^ n
    k++
  }
  coverage = 1 - 2 * tail
  # Widened by what the timer's steps alone can move a ratio.
  low = a[k] * (1 - relative_step)
  high = a[n + 1 - k] * (1 + relative_step)
}

# -1 lower, 0 within noise, 1 higher: the whole band on one side of 1, and
# the median more than the floor away from it.
function direction(ratio, low, high) {
  if (ratio == "") return 0
  return high < 1 && ratio < 1 - floor ? -1 : low > 1 && ratio > 1 + floor ? 1 : 0
}

function percent(ratio) { return sprintf("%.0f %%", (ratio - 1) * 100) }

function show(value, format) { return value == "" ? "n/a" : sprintf(format, value) }

BEGIN {
  FS = "\t"
  if (floor == "") floor = 0.02
  name[1] = "wall s"; name[2] = "cpu s"; name[3] = "max rss MiB"; name[4] = "minor faults"
  scale[1] = 1; scale[2] = 1; scale[3] = 1 / 1024; scale[4] = 1
  format[1] = "%.3f"; format[2] = "%.3f"; format[3] = "%.1f"; format[4] = "%.0f"
  # The smallest step of each figure: time's CPU seconds come in 10 ms.
  step[1] = 0; step[2] = 0.01; step[3] = 0; step[4] = 0
  short[1] = "wall"; short[2] = "cpu"; short[3] = "rss"; short[4] = "faults"
}

{
  side = $1; cpus = $2; round = $3 + 0
  if (!(cpus in known)) { known[cpus] = 1; order[++settings] = cpus }
  if (round > last[cpus]) last[cpus] = round
  runs[cpus]++
  if ($8 != 1) { failed[cpus]++; next }
  valid[side, cpus, round] = 1
  for (f = 1; f <= 4; f++) {
    value[side, cpus, round, f] = $(3 + f)
    figures[side, cpus, f] = figures[side, cpus, f] " " $(3 + f)
  }
}

function summarise(cpus,    label, r, f, pairs, list, ratio, way, line, verdict, base, work,
                   lows, highs, covers) {
  label = cpus == "1" ? "1 CPU" : "all CPUs"
  pairs = 0
  for (f = 1; f <= 4; f++) list[f] = ""
  for (r = 1; r <= last[cpus]; r++) {
    if (!(("base", cpus, r) in valid) || !(("work", cpus, r) in valid)) continue
    pairs++
    for (f = 1; f <= 4; f++)
      if (value["base", cpus, r, f] > 0)
        list[f] = list[f] " " value["work", cpus, r, f] / value["base", cpus, r, f]
  }
  printf "\n%s: %d of %d rounds with both runs valid (%d of %d runs failed)\n", label, pairs,
    last[cpus], failed[cpus] + 0, runs[cpus]
  if (pairs == 0) {
    printf "bench-compare (%s): no round with both runs valid, no verdict\n", label
    return 0
  }
  printf "  %-14s %10s %10s %9s   %s\n", "median", "base", "working", "ratio", "noise band"
  for (f = 1; f <= 4; f++) {
    base = median(figures["base", cpus, f])
    work = median(figures["work", cpus, f])
    ratio[f] = median(list[f])
    if (ratio[f] == "") {
      lows[f] = highs[f] = ""
    } else {
      band(list[f], base > 0 && work > 0 ? step[f] / base + step[f] / work : 0)
      lows[f] = low
      highs[f] = high
      covers[f] = coverage
    }
    printf "  %-14s %10s %10s %9s   %s\n", name[f], show(base * scale[f], format[f]),
      show(work * scale[f], format[f]), show(ratio[f], "%.2fx"),
      ratio[f] == "" ? "n/a" : sprintf("%.2f-%.2f", lows[f], highs[f])
  }
  printf "  (a band holds the true median ratio with %.0f %% confidence)\n", covers[1] * 100
  way[1] = direction(ratio[1], lows[1], highs[1])
  way[2] = direction(ratio[2], lows[2], highs[2])
  if (way[1] == 0 && way[2] == 0) verdict = "same within noise"
  else if (way[1] <= 0 && way[2] <= 0) verdict = "faster"
  else if (way[1] >= 0 && way[2] >= 0)
    verdict = "slower by " percent(way[1] > 0 ? ratio[1] : ratio[2])
  else if (way[2] > 0) verdict = "slower by " percent(ratio[2]) " in CPU time, faster in wall time"
  else verdict = "slower by " percent(ratio[1]) " in wall time, faster in CPU time"
  line = ""
  for (f = 1; f <= 4; f++) line = line (f > 1 ? ", " : "") short[f] " " show(ratio[f], "%.2fx")
  printf "bench-compare (%s): %s -> %s\n", label, line, verdict
  return 1
}

END {
  compared = 0
  for (s = 1; s <= settings; s++) compared += summarise(order[s])
  exit compared > 0 ? 0 : 1
}

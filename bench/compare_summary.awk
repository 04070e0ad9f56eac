# Summarises bench/compare.sh's runs, one line each (tab-separated):
#   side(base|work) cpus(all|1) round wall_s cpu_s peak_rss_kib minor_faults valid
# For each CPU setting: each side's median figures, the median over the
# rounds where both ran validly of working tree / base, the noise band of
# that ratio, and one verdict line judged from wall and CPU time.
# Variable: floor, the narrowest noise band (a fraction; default 0.02).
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

function absolute(x) { return x < 0 ? -x : x }

# Half-width of the band around the median ratio that the rounds' spread
# cannot tell from noise: 2.5 standard errors of a median, the standard
# deviation estimated robustly as 1.4826 x the median absolute deviation.
function noise(list, middle,    a, n, i, deviations, band) {
  n = split(list, a, " ")
  deviations = ""
  for (i = 1; i <= n; i++) deviations = deviations " " absolute(a[i] - middle)
  band = 2.5 * 1.4826 * median(deviations) / sqrt(n)
  return band > floor ? band : floor
}

# -1 lower, 0 within noise, 1 higher.
function direction(ratio, band) {
  if (ratio == "") return 0
  return ratio + band < 1 ? -1 : ratio - band > 1 ? 1 : 0
}

function percent(ratio) { return sprintf("%.0f %%", (ratio - 1) * 100) }

function show(value, format) { return value == "" ? "n/a" : sprintf(format, value) }

BEGIN {
  FS = "\t"
  if (floor == "") floor = 0.02
  name[1] = "wall s"; name[2] = "cpu s"; name[3] = "max rss MiB"; name[4] = "minor faults"
  scale[1] = 1; scale[2] = 1; scale[3] = 1 / 1024; scale[4] = 1
  format[1] = "%.3f"; format[2] = "%.3f"; format[3] = "%.1f"; format[4] = "%.0f"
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

function summarise(cpus,    label, r, f, pairs, list, ratio, band, way, line, verdict, worse) {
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
  printf "  %-14s %10s %10s %9s %10s\n", "median", "base", "working", "ratio", "noise"
  for (f = 1; f <= 4; f++) {
    ratio[f] = median(list[f])
    band[f] = ratio[f] == "" ? "" : noise(list[f], ratio[f])
    printf "  %-14s %10s %10s %9s %10s\n", name[f],
      show(median(figures["base", cpus, f]) * scale[f], format[f]),
      show(median(figures["work", cpus, f]) * scale[f], format[f]),
      show(ratio[f], "%.2fx"), band[f] == "" ? "n/a" : sprintf("+-%.1f %%", band[f] * 100)
  }
  way[1] = direction(ratio[1], band[1])
  way[2] = direction(ratio[2], band[2])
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

# Summarises run_bench.sh's results: one line per run with the fields
#   tool round wall_s peak_rss_kib cpu_s valid clips_converted
# Variables: clips, seconds (of audio in the corpus), order (tool names),
# ffmpeg_clips, long_seconds (the long-* tools' one take), cpu_count. Times of a
# run over fewer clips are scaled to the corpus; clips_converted "long"
# marks a run on the long take.

function median(list,    n, a, i, j, v) {
  n = split(list, a, " ")
  if (n == 0) return ""
  for (i = 2; i <= n; i++) {
    v = a[i] + 0
    for (j = i - 1; j >= 1 && a[j] + 0 > v; j--) a[j + 1] = a[j]
    a[j + 1] = v
  }
  return n % 2 ? a[(n + 1) / 2] + 0 : (a[n / 2] + a[n / 2 + 1]) / 2
}

# Median over the rounds where both ran validly of wall(a) / wall(b).
function paired(a, b,    r, list) {
  list = ""
  for (r = 1; r <= last_round; r++)
    if (((a, r) in wall) && ((b, r) in wall) && wall[b, r] > 0)
      list = list " " wall[a, r] / wall[b, r]
  return median(list)
}

function show(value, format) { return value == "" ? "n/a" : sprintf(format, value) }

function check(label, a, b, limit,    value) {
  value = paired(a, b)
  if (value == "" || limit == "") printf "  %-44s    n/a              (not measured)\n", label
  else printf "  %-44s  %6.3f  <= %-5s  %s\n", label, value, limit, value <= limit ? "PASS" : "FAIL"
}

{
  tool = $1
  round = $2 + 0
  runs[tool]++
  if (round > last_round) last_round = round
  if ($6 != 1) next
  scale = $7 == "long" ? 1 : clips / $7
  if ($7 == "long") long[tool] = 1
  valid[tool]++
  wall[tool, round] = $3 * scale
  walls[tool] = walls[tool] " " $3 * scale
  cpus[tool] = cpus[tool] " " $5 * scale
  if ($4 > rss[tool]) rss[tool] = $4
  if (!(tool in fastest) || $3 * scale < fastest[tool]) fastest[tool] = $3 * scale
}

END {
  describe["clipcorpus"] = "clipcorpus, all CPUs"
  describe["clipcorpus-1cpu"] = "clipcorpus pinned to one CPU"
  describe["bare-1cpu"] = "bare libsndfile + libsoxr HQ program, one CPU"
  describe["sox-loop"] = "bash loop: sox in -c 1 -r 22050 -b 16 out"
  describe["ffmpeg-loop"] = "bash loop: ffmpeg -i in -ac 1 -ar 22050 -c:a pcm_s16le out"
  describe["parallel-sox"] = "GNU parallel -j $(nproc) sox ..."
  describe["xargs-sox"] = "xargs -P $(nproc) sox ..."
  describe["resample-floor"] = "libsoxr alone on the decoded mono samples, pinned"
  describe["clipcorpus-2cpu"] = "clipcorpus on the first 2 CPUs"
  describe["clipcorpus-4cpu"] = "clipcorpus on the first 4 CPUs"
  describe["bare-2cpu"] = "2 bare programs on 2 slices of the clips, on the first 2 CPUs"
  describe["bare-4cpu"] = "4 bare programs on 4 slices, on the first 4 CPUs"
  describe["bare-allcpu"] = cpu_count " bare programs on " cpu_count " slices, on all " cpu_count " CPUs"
  describe["long-clipcorpus"] = "clipcorpus, all CPUs, on the one long take"
  describe["long-clipcorpus-1cpu"] = "clipcorpus pinned, on the one long take"

  printf "\n%-20s %5s %9s %7s %9s %9s %7s %7s %8s %8s\n", "tool", "valid", "median s", "min s",
         "all/tool", "1cpu/tool", "CPU s", "RSS MiB", "clips/s", "audio x"
  n = split(order, names, " ")
  for (i = 1; i <= n; i++) {
    tool = names[i]
    if (!(tool in runs)) continue
    m = median(walls[tool])
    is_long = tool in long
    printf "%-20s %5s %9s %7s %9s %9s %7s %7s %8s %8s\n", tool, (valid[tool] + 0) "/" runs[tool],
           show(m, "%.2f"), (tool in fastest) ? sprintf("%.2f", fastest[tool]) : "n/a",
           is_long ? "n/a" : show(paired("clipcorpus", tool), "%.3f"),
           is_long ? "n/a" : show(paired("clipcorpus-1cpu", tool), "%.3f"), show(median(cpus[tool]), "%.2f"),
           ((tool in rss) && rss[tool] > 0) ? sprintf("%.1f", rss[tool] / 1024) : "n/a",
           m == "" || is_long ? "n/a" : sprintf("%.1f", clips / m),
           m == "" ? "n/a" : sprintf("%.0f", (is_long ? long_seconds : seconds) / m)
  }
  print ""
  print "median s, min s: median and fastest wall time of the whole job; all/tool and 1cpu/tool: clipcorpus's"
  print "time (all CPUs, or pinned to one) over the tool's, median of the per-round ratios;"
  print "CPU s: user + system; RSS MiB: peak resident memory of the largest process;"
  print "clips/s and audio x (seconds of audio per wall second) from the median."
  for (i = 1; i <= n; i++)
    if (names[i] in runs) printf "  %-20s %s\n", names[i], describe[names[i]]
  if (("ffmpeg-loop" in runs) && ffmpeg_clips < clips)
    printf "ffmpeg-loop converts the first %d clips only; its times are scaled by %d/%d.\n",
           ffmpeg_clips, clips, ffmpeg_clips
  if (("ffmpeg-loop" in runs) && runs["ffmpeg-loop"] < last_round)
    printf "ffmpeg-loop, the slowest by far, ran in %d of the %d rounds.\n", runs["ffmpeg-loop"], last_round
  print ""
  print "checks:"
  check("clipcorpus 1 CPU / bare 1 CPU", "clipcorpus-1cpu", "bare-1cpu", 1.0)
  check("clipcorpus 1 CPU / sox loop", "clipcorpus-1cpu", "sox-loop", 0.27)
  check("clipcorpus all CPUs / clipcorpus 1 CPU", "clipcorpus", "clipcorpus-1cpu", 0.6)
  check("clipcorpus all CPUs / sox loop", "clipcorpus", "sox-loop", 0.15)
  # The limits: libsoxr's own time, and N bare programs on N CPUs.
  check("clipcorpus 1 CPU / resampling floor", "clipcorpus-1cpu", "resample-floor", 1.35)
  check("clipcorpus 1 CPU / 1 bare program", "clipcorpus-1cpu", "bare-1cpu", 1.1)
  check("clipcorpus 2 CPUs / 2 bare programs", "clipcorpus-2cpu", "bare-2cpu", 1.1)
  check("clipcorpus 4 CPUs / 4 bare programs", "clipcorpus-4cpu", "bare-4cpu", 1.1)
  check("clipcorpus all CPUs / " cpu_count " bare programs", "clipcorpus", "bare-allcpu", 1.1)
  # One take cannot be sliced among programs: its limit is the machine's
  # own scaling, N bare programs on N CPUs against one on one.
  scaling = paired("bare-allcpu", "bare-1cpu")
  printf "  %-44s  %6s\n", "machine: " cpu_count " bare programs / 1 bare program", show(scaling, "%.3f")
  check("long take: clipcorpus all CPUs / pinned", "long-clipcorpus", "long-clipcorpus-1cpu",
        scaling == "" ? "" : sprintf("%.3f", 1.1 * scaling))
}

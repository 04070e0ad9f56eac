#!/usr/bin/env bash
# Prints each skipped test with its reason, from the JUnit file that
# `ctest --output-junit` wrote: ctest itself lists skipped tests by name only.
# The reason is GoogleTest's GTEST_SKIP() text, or a script's last line.
# Usage: tools/show-skips.sh <junit file>
set -euo pipefail
junit=$1
[ -f "$junit" ] || { echo "show-skips: no $junit" >&2; exit 1; }
awk '
  function text(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
    gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
    return s
  }
  function report() {
    if (!skipped) return
    if (reason == "") reason = last
    printf "skipped: %s: %s\n", name, reason == "" ? "(no reason given)" : reason
    count++
  }
  /<testcase / {
    name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); name = text(name)
    skipped = 0; out = 0; in_reason = 0; reason = ""; last = ""
  }
  /<skipped/ { skipped = 1 }
  /<system-out>/ { out = 1; sub(/.*<system-out>/, "") }
  out {
    line = $0
    if (line ~ /<\/system-out>/) { out = 0; sub(/<\/system-out>.*/, "", line) }
    line = text(line)
    if (line ~ /^\[  SKIPPED \]/ || line ~ /^Google Test trace:/) in_reason = 0
    else if (in_reason) reason = reason == "" ? line : reason " " line
    if (line ~ /: Skipped$/) in_reason = 1
    if (line != "") last = line
  }
  /<\/testcase>/ { report(); skipped = 0 }
  END { if (count) printf "%d skipped, each with its reason above\n", count }
' "$junit"

#!/usr/bin/env bash
# Checks that the man page renders without a single warning, from groff
# through man-db and from mandoc's lint, and shows both tools' output.
# Usage: tools/check-man.sh [page]    (default: doc/clipcorpus.1)
# Exits 77 when man or mandoc is missing: tools/install-deps.sh installs them.
set -euo pipefail
if [ $# -gt 0 ]; then
  page=$1
else
  cd "$(dirname "$0")/.."
  page=doc/clipcorpus.1
fi
for tool in man mandoc; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check-man: $tool is missing (tools/install-deps.sh installs it)" >&2
    exit 77
  fi
done
# A fixed width: groff's warnings about lines it cannot break depend on it.
export MANWIDTH=80
failed=0

echo "\$ man --warnings -E UTF-8 -l $page >/dev/null"
if ! groff_warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null); then
  failed=1
fi
[ -z "$groff_warnings" ] || { echo "$groff_warnings"; failed=1; }

echo "\$ mandoc -T lint -W all $page"
if ! lint=$(mandoc -T lint -W all "$page" 2>&1); then
  failed=1
fi
[ -z "$lint" ] || { echo "$lint"; failed=1; }

# It must render to a page at all, not to nothing without a warning.
rendered=$(man -P cat -E UTF-8 -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES FILES; do
  grep -qx "$section" <<<"$rendered" || { echo "check-man: no $section section"; failed=1; }
done

if [ "$failed" -ne 0 ]; then
  echo "check-man: $page has warnings" >&2
  exit 1
fi
echo "check-man: $page renders without warnings"

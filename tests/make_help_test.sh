#!/usr/bin/env bash
# A bare `make` and `make help` print the same list, one target a line, and
# each listed target exists in the Makefile, the ones a user needs first,
# and the fuzz line names every time the fuzzers get.
# Usage: tests/make_help_test.sh <source folder>
set -uo pipefail
source=$1
unset MAKEFLAGS MFLAGS MAKELEVEL
failures=0
fail() { echo "make help: $*"; failures=$((failures + 1)); }

bare=$(make -s -C "$source" 2>&1) || fail "a bare make failed: $bare"
help=$(make -s -C "$source" help 2>&1) || fail "make help failed: $help"
[ -n "$help" ] || fail "make help printed nothing"
[ "$bare" = "$help" ] || fail "a bare make printed something else than make help:"$'\n'"$bare"

listed=()
while IFS= read -r line; do
  if [[ $line =~ ^make\ ([a-z-]+)\ {2,}[^\ ].*$ ]]; then
    listed+=("${BASH_REMATCH[1]}")
  else
    fail "not one target a line: '$line'"
  fi
done <<<"$help"
for target in "${listed[@]}"; do
  grep -q "^$target:" "$source/Makefile" || fail "lists '$target', which the Makefile lacks"
done
for target in demo test install uninstall package windows windows-dist bench fuzz sanitize clean; do
  [[ " ${listed[*]} " == *" $target "* ]] || fail "does not list '$target'"
done

# The fuzz line names each time the fuzz recipe gives the fuzzers.
fuzz_line=$(grep '^make fuzz ' <<<"$help")
# shellcheck disable=SC2016  # make variables, not the shell's
for variable in $(sed -n '/^fuzz:/,/^$/p' "$source/Makefile" | grep -o '\$([A-Z_]*SECONDS)' |
  tr -d '$()' | sort -u); do
  [[ $fuzz_line == *"$variable ("[0-9]*")"* ]] ||
    fail "the fuzz line does not say how long $variable runs: $fuzz_line"
done

[ "$failures" -eq 0 ] || exit 1
echo "make help: ${#listed[@]} targets, one a line"

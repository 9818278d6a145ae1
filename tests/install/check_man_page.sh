#!/usr/bin/env bash
# Checks that the man page proxsim(1) describes the program it belongs to: read through
# `man -l`, it has its NAME line, a part for every subcommand that `PROGRAM --help`
# lists, and in it every option that `PROGRAM CMD --help` offers. Prints one summary line.
# Exits 77 (skipped) when PAGE does not exist and PROXSIM_MAN_PAGE_REQUIRED is not 1.
#   usage: check_man_page.sh PROGRAM PAGE
set -euo pipefail
program=$1 page=$2
export LC_ALL=C
text=$(mktemp)
trap 'rm -f "$text"' EXIT

fail() {
  echo "check_man_page: $page: $*" >&2
  exit 1
}

if [ ! -e "$page" ] && [ "${PROXSIM_MAN_PAGE_REQUIRED:-0}" != 1 ]; then
  echo "check_man_page: $page was not built (configured with -DPROXSIM_MAN=OFF?); skipped"
  exit 77
fi
# A wide page, so that no option is broken over lines.
MANWIDTH=200 man -l -P cat "$page" > "$text" || fail "man -l cannot read it"
grep -q "^ *proxsim - " "$text" || fail "no NAME line"
help=$("$program" --help)
commands=$(awk '/^Subcommands:/ { s = 1; next } s && /^$/ { exit } s { print $1 }' <<<"$help")
[ -n "$commands" ] || fail "$program --help lists no subcommands"
options=0
for command in $commands; do
  grep -q "^ *proxsim $command \[" "$text" || fail "no part for proxsim $command"
  help=$("$program" "$command" --help)
  for option in $(awk '/^Options:/ { s = 1; next } s && /^  -/ { print $1 }' <<<"$help"); do
    grep -qF -- "$option" "$text" || fail "lacks $option of proxsim $command"
    options=$((options + 1))
  done
done
[ "$options" -gt 0 ] || fail "no options found in the subcommands' --help"
echo "check_man_page: $page: $(echo $commands | wc -w) subcommands and their $options options, as --help has them"

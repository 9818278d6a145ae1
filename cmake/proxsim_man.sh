#!/usr/bin/env bash
# Makes the man page proxsim(1) from the program's own help, so that the two cannot
# disagree: help2man turns `proxsim --help` into the page, and every subcommand listed
# there gets a part of the COMMANDS section from `proxsim CMD --help`. New subcommands
# appear without an edit here. Run by the build (cmake/proxsim_install.cmake).
#   usage: proxsim_man.sh HELP2MAN GZIP PROGRAM OUTPUT.1.gz
set -euo pipefail
help2man=$1 gzip=$2 program=$3 output=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$program" --help > "$work/help"
version=$("$program" --version)
version=${version##* }
# The first line of --help is "proxsim VERSION: what it does"; what it does names the page.
summary=$(head -n 1 "$work/help" | sed 's/^[^:]*: *//')
# The subcommands are the indented names under "Subcommands:" up to the next blank line.
commands=$(awk '/^Subcommands:/ { inside = 1; next } inside && /^$/ { exit }
                inside && /^  [A-Za-z]/ { print $1 }' "$work/help")
[ -n "$commands" ] || { echo "proxsim_man.sh: no subcommands in $program --help" >&2; exit 1; }

{
  echo "[COMMANDS]"
  echo "Each command has its own options, shown by \\fBproxsim\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR."
  for command in $commands; do
    # help2man's page of one subcommand, cut down to a part of this page: the synopsis
    # becomes its heading, its sections become bold paragraph titles.
    "$help2man" --no-info --no-discard-stderr --help-option="$command --help" \
      --version-string="$version" --name="$command" "$program" |
      awk -v command="$command" '
        /^\.SH SYNOPSIS/ { printing = 1; print ".SS \"proxsim " command "\""; next }
        !printing { next }
        /^\.SH DESCRIPTION/ { print ".PP"; next }
        /^\.S[HS] / {
          title = substr($0, 5); gsub(/"/, "", title); sub(/:$/, "", title)
          title = substr(title, 1, 1) tolower(substr(title, 2))
          print ".PP"; print "\\fB" title ":\\fR"; next
        }
        # An indented block of the help (a list of examples) keeps its lines.
        /^\./ && nofill { print ".fi"; nofill = 0 }
        /^\.IP$/ { print; print ".nf"; nofill = 1; next }
        /^\[/ { print "\\&" $0; next }  # a line of only [...] would start a section of help2man
        { print }
        END { if (nofill) print ".fi" }'
  done
  echo "[SEE ALSO]"
  echo "README.md and docs/ in the documentation folder, share/doc/proxsim under the"
  echo "installation prefix (/usr/share/doc/proxsim for the Debian package); the example"
  echo "sheets are in its examples/ folder."
} > "$work/include"

"$help2man" --no-info --section=1 --name="$summary" --include="$work/include" \
  --output="$work/proxsim.1" "$program"
mkdir -p "$(dirname "$output")"
"$gzip" -9 -n -c "$work/proxsim.1" > "$work/proxsim.1.gz"
mv "$work/proxsim.1.gz" "$output"

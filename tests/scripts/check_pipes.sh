#!/usr/bin/env bash
# Finds pipes whose reader may quit before the writer is done: grep with its quiet, max-count
# or files-with-matches options (short or long), head, sed with a q, awk with an exit. Under `set -o pipefail` such a
# pipe fails whenever the writer is still writing when the reader quits (SIGPIPE), which
# depends on timing: a test suite must capture the writer's output first, as in
# `grep -q WORD <<<"$(command)"`. Prints every such pipe as FILE:LINE: TEXT and exits 1
# when there is one.
#   usage: check_pipes.sh FILE_OR_FOLDER...   (folders: every *.sh file under them)
set -euo pipefail
files=()
for place in "$@"; do
  if [ -d "$place" ]; then
    while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$place" -type f -name '*.sh' -print0 | sort -z)
  else
    files+=("$place")
  fi
done
# A pipe (a | not part of ||), then a reader that may stop early, up to the next pipe.
early='(^|[^|])\|[[:space:]]*(grep([[:space:]]+-[-a-zA-Z]+)*[[:space:]]+(-[a-zA-Z]*[qlm]|--(quiet|silent|max-count|files-with-matches))|head([[:space:]]|$)|sed[^|]*[;[:space:]'"'"']q|awk[^|]*[^a-z_]exit([^a-z_]|$))'
found=0
for f in "${files[@]}"; do
  # Comment lines say what is done, and may quote such a pipe.
  hits=$(grep -nE "$early" "$f" | grep -vE '^[0-9]+:[[:space:]]*#' || true)
  [ -n "$hits" ] || continue
  while IFS= read -r hit; do
    echo "$f:$hit"
    found=1
  done <<<"$hits"
done
if [ "$found" = 1 ]; then
  echo "check_pipes: the pipes above may fail at random under pipefail; read the writer's output whole first" >&2
  exit 1
fi
echo "check_pipes: ${#files[@]} scripts, no pipe whose reader quits early"

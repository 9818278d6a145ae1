#!/usr/bin/env bash
# The check for pipes whose reader quits early: it finds every such pipe of a table of
# them (early_pipes.txt), none of a table of pipes that read everything (quiet_pipes.txt),
# and none in the project's scripts and tests.
#   usage: pipes_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
here=$(dirname "$0")
checker=$here/check_pipes.sh
fail() { echo "pipes_test: FAILED: $*" >&2; exit 1; }

status=0
found=$(bash "$checker" "$here/early_pipes.txt" 2>/dev/null) || status=$?
[ "$status" = 1 ] || fail "check_pipes.sh exits $status on early_pipes.txt, not 1"
expected=$(grep -vn '^#' "$here/early_pipes.txt" | cut -d: -f1)
got=$(sed -n 's/^[^:]*:\([0-9]*\):.*/\1/p' <<<"$found")
[ "$got" = "$expected" ] || fail "check_pipes.sh finds lines $(echo $got) of early_pipes.txt, not $(echo $expected)"

bash "$checker" "$here/quiet_pipes.txt" >/dev/null || fail "check_pipes.sh refuses a pipe of quiet_pipes.txt"
bash "$checker" "$source_dir/scripts" "$source_dir/tests" "$source_dir/cmake"

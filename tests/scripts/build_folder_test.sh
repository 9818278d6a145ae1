#!/usr/bin/env bash
# fresh_build_folder (scripts/build_folder.sh), which scripts/package.sh runs first, as a
# table: a folder configured from another tree (a copied tree's build-package/) is made
# afresh; one of this tree keeps its build but loses earlier packages and CPack's staging;
# a missing folder and a folder without a cache are left as they are.
#   usage: build_folder_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
source "$source_dir/scripts/build_folder.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "build_folder_test: FAILED: $*" >&2; exit 1; }
mkdir -p "$work/tree" "$work/elsewhere"
cd "$work/tree"

# case: cache home, then what must remain afterwards (ls of the folder), one a line
cases=(
  "$work/elsewhere|"
  "/no/such/tree|"
  "$work/tree|CMakeCache.txt object.o"
  "none|object.o"
)
for entry in "${cases[@]}"; do
  home=${entry%%|*} kept=${entry#*|}
  rm -rf build-package
  mkdir -p build-package/_CPack_Packages/deb
  touch build-package/object.o build-package/proxsim_0.1.0_amd64.deb
  [ "$home" = none ] || echo "CMAKE_HOME_DIRECTORY:INTERNAL=$home" > build-package/CMakeCache.txt
  fresh_build_folder build-package 2>/dev/null
  got=$(if [ -d build-package ]; then ls build-package | tr '\n' ' ' | sed 's/ $//'; fi)
  [ "$got" = "$kept" ] || fail "a folder configured from $home keeps '$got', not '$kept'"
done
rm -rf build-package
fresh_build_folder build-package || fail "a missing folder"
[ ! -e build-package ] || fail "a missing folder was made"
echo "build_folder_test: ${#cases[@]} build folders made fit for this tree"

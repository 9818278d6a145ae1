#!/usr/bin/env bash
# Runs the example sheets and the fixture sheets of tests/windows/sheets through the
# Windows DLL under Wine, by the Windows host as a real host calls it, and through the
# Linux library, and compares the two maps of every sheet.
#
#   compare.sh WINDOWS_BUILD LINUX_HOST LINUX_LIBRARY LINUX_TABLE_DUMP
#
# WINDOWS_BUILD is build-win32 or build-win64 of scripts/build-windows.sh. A map must
# be byte-identical to the Linux one, or differ only in the last printed digit where
# the Fresnel tables of the two builds differ (their C runtimes' sin and cos disagree
# for some table nodes); the cause is printed with the figures. A refused sheet must
# leave no map on either side. Exits non-zero on any other outcome.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: compare.sh WINDOWS_BUILD LINUX_HOST LINUX_LIBRARY LINUX_TABLE_DUMP" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
win_build=$(cd "$1" && pwd)
linux_host=$2
linux_library=$3
linux_tables=$4
dll=$win_build/proxsim.dll
host=$win_build/host/windows_host.exe
win_tables=$win_build/host/fresnel_table_dump.exe
for f in "$dll" "$host" "$win_tables" "$linux_host" "$linux_library" "$linux_tables"; do
  [ -f "$f" ] || { echo "compare: $f is missing (run scripts/build-windows.sh)" >&2; exit 1; }
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- The DLL itself: what a host links against and what it needs at load time.
objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$win_build/CMakeCache.txt")
"$objdump" -p "$dll" >"$win_build/proxsim.dll.headers"
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' \
  "$win_build/proxsim.dll.headers")
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$win_build/proxsim.dll.headers")
# Every function the public header declares for sheet runs, main3 among them, exported by
# its plain name; the study handles (proxsim_study_*) are not part of the DLL.
declared=$(sed -n 's/^PROXSIM_API[^(]*[[:space:]*]\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*(.*/\1/p' \
  "$source_dir/include/proxsim.h" | grep -v '^proxsim_study_')
for name in $declared; do
  grep -qx "$name" <<<"$exports" || fail "proxsim.dll does not export $name (exports: $(echo $exports))"
done
# Only DLLs that every Windows installation has: the runtimes are linked in.
for name in $imports; do
  case ${name,,} in
    kernel32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | user32.dll | shell32.dll) ;;
    *) fail "proxsim.dll imports $name, which a Windows machine need not have" ;;
  esac
done
echo "proxsim.dll: exports $(echo $exports); imports $(echo $imports)"

# --- The sheets, each in a folder of its own on both sides.
work=$win_build/comparison
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows" "$work/windows-threads" "$work/windows-api"
examples=()
for sheet in "$source_dir"/examples/*/IN_FM.txt; do
  examples+=("example_$(basename "$(dirname "$sheet")")")
done
fixtures=()
for sheet in "$here"/sheets/*.txt; do
  fixtures+=("$(basename "$sheet" .txt)")
done
# A folder name outside ASCII, with a space: the host passes it to the system as UTF-16.
unicode_case="08_phase_shifts grün Ωμέγα 日本"
fixtures+=("$unicode_case")

sheet_of() {
  case $1 in
    example_*) echo "$source_dir/examples/${1#example_}/IN_FM.txt" ;;
    "$unicode_case") echo "$here/sheets/08_phase_shifts.txt" ;;
    *) echo "$here/sheets/$1.txt" ;;
  esac
}
refused() { [[ $1 == *refused* ]]; }

for side in linux windows windows-threads windows-api; do
  for name in "${examples[@]}" "${fixtures[@]}"; do
    # The thread runs take the examples, the C API runs the fixtures.
    if [ "$side" = windows-threads ] && [[ $name != example_* ]]; then continue; fi
    if [ "$side" = windows-api ] && [[ $name == example_* ]]; then continue; fi
    mkdir -p "$work/$side/$name"
    cp "$(sheet_of "$name")" "$work/$side/$name/IN_FM.txt"
    # A map left from an earlier run, which a refused sheet must remove.
    if refused "$name"; then echo "stale map" >"$work/$side/$name/OUT_M.xls"; fi
  done
done

# --- Linux: every folder in one process.
linux_dirs=()
for name in "${examples[@]}" "${fixtures[@]}"; do linux_dirs+=("$work/linux/$name"); done
"$linux_host" "$linux_library" "${linux_dirs[@]}"

# --- Windows, under Wine in a prefix of this build folder's own.
export WINEPREFIX=$win_build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine converts the command line from the Unix locale's encoding into UTF-16.
export LC_ALL=C.UTF-8
unset DISPLAY
windows_path() {
  local path=${1//\//\\}
  echo "Z:$path"
}
wine_host=(wine "$host")
win_dll=$(windows_path "$dll")
stop_wineserver() { wineserver -k 2>/dev/null || true; }
trap stop_wineserver EXIT
# One wineserver for the prefix, kept until the end: a wine started while the previous one's
# server is shutting down can fail to start its program at all ("Application could not be
# started"), which says nothing about the DLL.
mkdir -p "$WINEPREFIX"
wineserver -p
# 1. Each example the way a host runs it once: LoadLibrary, main3, FreeLibrary.
for name in "${examples[@]}"; do
  "${wine_host[@]}" "$win_dll" "$(windows_path "$work/windows/$name")" || fail "windows_host on $name"
done
# 2. The fixtures in one process, in order: main3 again and again across folders, a
#    refused sheet between two others and a small grid after the largest one.
win_dirs=()
for name in "${fixtures[@]}"; do win_dirs+=("$(windows_path "$work/windows/$name")"); done
"${wine_host[@]}" "$win_dll" "${win_dirs[@]}" || fail "windows_host over the fixture folders"
# 3. The examples again, loading and freeing the DLL around every call and calling
#    main3 on a new thread each time, as hosts that run work on threads of their own do.
win_dirs=()
for name in "${examples[@]}"; do win_dirs+=("$(windows_path "$work/windows-threads/$name")"); done
"${wine_host[@]}" --reload --thread "$win_dll" "${win_dirs[@]}" || fail "windows_host --reload --thread"
# 4. The fixtures through the C API: proxsim_run with UTF-8 paths into each folder.
win_dirs=()
for name in "${fixtures[@]}"; do win_dirs+=("$(windows_path "$work/windows-api/$name")"); done
"${wine_host[@]}" --api "$win_dll" "${win_dirs[@]}" | tr -d '\r' >"$work/api.log" ||
  fail "windows_host --api over the fixture folders"
refused_by_api=$(grep -c -v ': status 0$' "$work/api.log" || true)

# --- The two builds' Fresnel tables.
"$linux_tables" >"$work/tables-linux.txt"
"${wine_host[0]}" "$win_tables" | tr -d '\r' >"$work/tables-windows.txt"
table_diff=$(awk 'NR == FNR { c[$1] = $2; s[$1] = $3; next }
                  { if (c[$1] != $2) dc++; if (s[$1] != $3) ds++; n++ }
                  END { printf "%d %d %d", dc, ds, n }' \
             "$work/tables-linux.txt" "$work/tables-windows.txt")
read -r c_differ s_differ table_entries <<<"$table_diff"
[ "$table_entries" -gt 0 ] || fail "the Windows table dump printed nothing"

# Compares two maps number by number; prints "<numbers> <differing> <largest difference
# in units of the last printed digit>", or "structure" when their shapes differ.
compare_numbers() {
  tr -d '\r' <"$1" >"$work/a.tmp"
  tr -d '\r' <"$2" >"$work/b.tmp"
  awk -F '\t' '
    NR == FNR { line[FNR] = $0; lines = FNR; next }
    { if (!(FNR in line)) { bad = 1; exit } 
      n = split(line[FNR], a, "\t"); m = split($0, b, "\t")
      if (n != m) { bad = 1; exit }
      for (k = 1; k <= n; k++) {
        if (a[k] == "") continue
        total++
        if (a[k] == b[k]) continue
        differ++
        # "%f" text: six decimals; the difference in millionths, exact in doubles.
        if (a[k] !~ /^-?[0-9]+\.[0-9]+$/ || b[k] !~ /^-?[0-9]+\.[0-9]+$/) { bad = 1; exit }
        x = a[k]; y = b[k]; sub(/\./, "", x); sub(/\./, "", y)
        d = x - y; if (d < 0) d = -d
        if (d > largest) largest = d
      }
    }
    END { if (bad || FNR != lines) print "structure"; else printf "%d %d %d\n", total, differ, largest }
  ' "$work/a.tmp" "$work/b.tmp"
}

identical=0
last_digit=0
no_map=0
compare_case() {  # windows side folder, case name
  local win=$work/$1/$2/OUT_M.xls lin=$work/linux/$2/OUT_M.xls label="$1/$2"
  if refused "$2"; then
    if [ -e "$win" ] || [ -e "$lin" ]; then
      fail "$label: a refused sheet left a map (windows: $([ -e "$win" ] && echo yes || echo no), linux: $([ -e "$lin" ] && echo yes || echo no))"
    else
      echo "  $label: refused, no map on either side"
      no_map=$((no_map + 1))
    fi
    return
  fi
  if [ ! -f "$win" ] || [ ! -f "$lin" ]; then
    fail "$label: no map (windows: $([ -f "$win" ] && echo yes || echo no), linux: $([ -f "$lin" ] && echo yes || echo no))"
    return
  fi
  if cmp -s "$win" "$lin"; then
    echo "  $label: byte-identical ($(wc -c <"$win") bytes)"
    identical=$((identical + 1))
    return
  fi
  local result
  result=$(compare_numbers "$win" "$lin")
  if [ "$result" = structure ]; then
    fail "$label: the maps differ in more than their numbers"
    return
  fi
  local total differ largest
  read -r total differ largest <<<"$result"
  if [ "$largest" -gt 1 ]; then
    fail "$label: $differ of $total numbers differ, by up to $largest in the last printed digit"
  elif [ "$c_differ" -eq 0 ] && [ "$s_differ" -eq 0 ]; then
    fail "$label: $differ of $total numbers differ in the last digit, yet the Fresnel tables agree"
  else
    echo "  $label: $differ of $total numbers differ by 1 in the last printed digit (Fresnel tables differ)"
    last_digit=$((last_digit + 1))
  fi
}

echo "maps, Windows ($(basename "$win_build")) against Linux:"
for name in "${examples[@]}" "${fixtures[@]}"; do compare_case windows "$name"; done
for name in "${examples[@]}"; do compare_case windows-threads "$name"; done
for name in "${fixtures[@]}"; do compare_case windows-api "$name"; done
echo "proxsim_run refused $refused_by_api of ${#fixtures[@]} fixture sheets:"
grep -v ': status 0$' "$work/api.log" | sed 's/^/  /'
echo "Fresnel tables: $c_differ of $table_entries C entries and $s_differ of $table_entries S entries" \
     "differ between the Windows and the Linux build"
if [ $last_digit -gt 0 ]; then
  echo "  reason: the tables are sums of sin and cos of the node phases; the Windows build's runtime" \
       "(MinGW-w64's sincos, the x87 fsincos instruction) and glibc's round some of them differently," \
       "and the intensities inherit that last-bit difference, which shows in the sixth decimal of a few numbers"
fi
echo "summary: $identical byte-identical, $last_digit differing only in the last digit," \
     "$no_map refused without a map, $failures failed"
[ $failures -eq 0 ]

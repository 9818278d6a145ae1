#!/usr/bin/env bash
# CI stage: proxsim installed the three ways a user installs it, and used from there.
#  1. `cmake --install` into a temporary prefix, which is then moved (nothing may record
#     where it was built or installed); what is there, and nothing of tests, benchmarks
#     or the build tree.
#  2. Hosts built outside the source tree against that prefix: the C host and the C++
#     consumer with pkg-config, and with find_package (the shared and the static
#     library), the README's host program, and the installed program itself. Every map
#     they write equals the in-tree program's byte for byte. The version file accepts
#     0.x requests up to this version and refuses others.
#  3. The Debian packages (scripts/package.sh): their control data (a description that
#     names every subcommand of `proxsim --help`) and file lists (a copyright file, no
#     empty folder), then unpacked into a throw-away root with dpkg -x: `proxsim
#     --version`, the man page through `man -l` (every subcommand and option of the
#     program's --help in it), the program's and a pkg-config host's maps, and the
#     Python module of python3-proxsim under Debian's python3, whose maps equal the
#     in-tree module's; apt-get resolves their Depends (simulated).
# With PROXSIM_TEST_SYSTEM_INSTALL=1 (as root) it also installs the package with apt-get,
# uses it from /usr and purges it again, checking that no file of it is left.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
bash scripts/build.sh >/dev/null
build=$source_dir/build
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
examples=(line_space phase_pair contact_holes)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
# Installed programs must find their library by themselves; where a test needs the
# environment to point at one, it says so.
unset LD_LIBRARY_PATH

fail() {
  echo "install: FAILED: $*" >&2
  exit 1
}

# The maps of the in-tree program are the reference for every installed way.
mkdir -p "$work/reference"
for example in "${examples[@]}"; do
  "$build/proxsim" run "examples/$example" -o "$work/reference/$example.xls" -q
done

# same_maps WHAT DIR: DIR/<example>.xls is the reference map of every example.
same_maps() {
  local what=$1 dir=$2 example
  for example in "${examples[@]}"; do
    cmp -s "$work/reference/$example.xls" "$dir/$example.xls" ||
      fail "$what: $dir/$example.xls differs from the in-tree map (or is missing)"
  done
  echo "install: $what: ${#examples[@]} maps equal the in-tree maps byte for byte"
}

# check_tree WHAT ROOT LIBDIR [RECORDED...]: an installed tree under ROOT holds what
# users need, nothing of the tests, benchmarks, fuzzers or build tree, no run path, and
# no file that records any of the RECORDED paths.
check_tree() {
  local what=$1 root=$2 tree_libdir=$3
  shift 3
  local file example
  local wanted=(bin/proxsim include/proxsim.h "$tree_libdir/libproxsim.so" "$tree_libdir/libproxsim.so.0"
    "$tree_libdir/libproxsim.so.$version" "$tree_libdir/libproxsim_core.a"
    "$tree_libdir/cmake/proxsim/proxsimConfig.cmake" "$tree_libdir/cmake/proxsim/proxsimConfigVersion.cmake"
    "$tree_libdir/cmake/proxsim/proxsimTargets.cmake" "$tree_libdir/pkgconfig/proxsim.pc"
    share/man/man1/proxsim.1.gz share/doc/proxsim/README.md share/doc/proxsim/docs/cli.md)
  for example in "${examples[@]}"; do wanted+=("share/doc/proxsim/examples/$example/IN_FM.txt"); done
  # Every public header of the tree, the study engine's C++ ones under proxsim/ included.
  while IFS= read -r file; do wanted+=("include/$file"); done < <(cd include && find . \( -name '*.h' -o -name '*.hpp' \) | sed 's|^\./||')
  for file in "${wanted[@]}"; do
    [ -e "$root/$file" ] || fail "$what: $file is not installed"
  done
  local unwanted
  unwanted=$(cd "$root" && find . -mindepth 1 | grep -E \
    '(^|/)(tests?|bench|benchmarks?|fuzz|CMakeFiles|_CPack_Packages|build[^/]*)(/|$)|_test|_bench|fuzz_|gtest|\.o$|\.xls$|\.cmake\.in$' || true)
  [ -z "$unwanted" ] || fail "$what: installs what only the tree needs: $unwanted"
  unwanted=$(cd "$root" && find . -type f -perm /111 ! -path ./bin/proxsim ! -name "libproxsim.so.$version")
  [ -z "$unwanted" ] || fail "$what: installs other programs: $unwanted"
  local recorded
  for recorded in "$@"; do
    unwanted=$(grep -rlaF -- "$recorded" "$root" || true)
    [ -z "$unwanted" ] || fail "$what: these files record $recorded: $unwanted"
  done
  local dynamic
  dynamic=$(readelf -d "$root/$tree_libdir/libproxsim.so.$version")
  grep -q 'SONAME.*\[libproxsim\.so\.0\]' <<<"$dynamic" ||
    fail "$what: libproxsim.so.$version has not the SONAME libproxsim.so.0"
  dynamic=$(readelf -d "$root/bin/proxsim" "$root/$tree_libdir/libproxsim.so.$version")
  ! grep -qE 'RPATH|RUNPATH' <<<"$dynamic" ||
    fail "$what: an installed binary keeps a run path"
  echo "install: $what: every piece in place; no test, benchmark or build-tree file; nothing records the build"
}

# build_with_pkg_config WHAT PKG_CONFIG_DIR OUT: the C host and the C++ consumer,
# compiled and linked with nothing but what pkg-config says.
build_with_pkg_config() {
  local what=$1 pc_dir=$2 out=$3 flags
  mkdir -p "$out"
  flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs "proxsim = $version") ||
    fail "$what: pkg-config does not find proxsim $version in $pc_dir"
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Wextra -Werror "$work/hosts/host.c" $flags -o "$out/host"
  # shellcheck disable=SC2086
  c++ -std=c++17 -Wall -Wextra -Werror "$work/hosts/consumer.cpp" $flags -o "$out/consumer"
}

# run_hosts WHAT LIBRARY_DIR SHARE PROGRAM...: each program (a host taking SHEET MAP)
# writes the maps of the examples installed under SHARE into a folder of its own, and
# must load libproxsim.so from LIBRARY_DIR if it loads it at all.
run_hosts() {
  local what=$1 library_dir=$2 share=$3
  shift 3
  local program example maps loads
  for program in "$@"; do
    maps=$work/maps/$what-$(basename "$program")
    mkdir -p "$maps"
    loads=$(ldd "$program")
    if grep -q 'libproxsim\.so' <<<"$loads"; then
      grep -qF "libproxsim.so.0 => $library_dir/libproxsim.so.0" <<<"$loads" ||
        fail "$what: $program does not load the installed library: $(grep libproxsim <<<"$loads")"
    fi
    for example in "${examples[@]}"; do
      "$program" "$share/examples/$example/IN_FM.txt" "$maps/$example.xls" >/dev/null
    done
    same_maps "$what: $(basename "$program")" "$maps"
  done
}

mkdir -p "$work/hosts"
cp tests/install/hosts/* "$work/hosts/"
# The README's host program, as a reader would copy it.
awk '/^## Install/ { inside = 1 } inside && /^```c$/ { code = 1; next } code && /^```$/ { exit } code { print }' \
  README.md > "$work/hosts/readme_host.c"
[ -s "$work/hosts/readme_host.c" ] || fail "README.md: no C host program in its Install section"

# --- 1 and 2: cmake --install into a prefix that is then moved ----------------------
cmake --install "$build" --prefix "$work/staging/prefix" >/dev/null
mv "$work/staging/prefix" "$work/prefix"
prefix=$work/prefix
check_tree "cmake --install" "$prefix" "$libdir" "$source_dir" "$work/staging"

build_with_pkg_config "pkg-config" "$prefix/$libdir/pkgconfig" "$work/pc"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$work/hosts/readme_host.c" \
  $(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs proxsim) -o "$work/pc/readme_host"
LD_LIBRARY_PATH=$prefix/$libdir run_hosts pkg-config "$prefix/$libdir" "$prefix/share/doc/proxsim" \
  "$work/pc/host" "$work/pc/consumer" "$work/pc/readme_host"

cmake -S "$work/hosts" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
found=$(sed -n 's/^proxsim_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
[ "$found" = "$prefix/$libdir/cmake/proxsim" ] || fail "find_package found proxsim in $found, not in $prefix"
cmake --build "$work/cmake" >/dev/null
! grep -q libproxsim <<<"$(ldd "$work/cmake/consumer_static")" || fail "consumer_static loads libproxsim.so"
# The programs find the library through the run path CMake gives them.
run_hosts find_package "$prefix/$libdir" "$prefix/share/doc/proxsim" \
  "$work/cmake/host" "$work/cmake/consumer_shared" "$work/cmake/consumer_static"

# The version file: any 0.x request up to this version is compatible, others are not.
for request in 0:yes 0.1:yes "$version":yes 0.0.1:yes 0.2:no 1:no 1.0.0:no; do
  asked=${request%%:*}
  if cmake -S "$work/hosts" -B "$work/version-$asked" -DCMAKE_PREFIX_PATH="$prefix" \
      -DPROXSIM_WANT_VERSION="$asked" >/dev/null 2>&1; then got=yes; else got=no; fi
  [ "$got" = "${request##*:}" ] || fail "find_package(proxsim $asked) against $version: accepted=$got"
done
echo "install: find_package(proxsim V) accepts 0, 0.1, $version, 0.0.1 and refuses 0.2, 1, 1.0.0"

mkdir -p "$work/maps/program"
for example in "${examples[@]}"; do
  "$prefix/bin/proxsim" run "$prefix/share/doc/proxsim/examples/$example" \
    -o "$work/maps/program/$example.xls" -q
done
same_maps "installed proxsim run" "$work/maps/program"

# --- 3: the Debian package --------------------------------------------------------
# The script's last two lines name the packages, the program's last.
packages=$(bash scripts/package.sh)
mapfile -t lines <<<"$packages"
package=${lines[${#lines[@]} - 1]}
python_package=${lines[${#lines[@]} - 2]}
arch=$(dpkg --print-architecture)
[ "$(basename "$package")" = "proxsim_${version}_$arch.deb" ] || fail "the package is named $(basename "$package")"
[ "$(basename "$python_package")" = "python3-proxsim_${version}_$arch.deb" ] ||
  fail "the Python package is named $(basename "$python_package")"
field() { dpkg-deb --field "$package" "$1"; }
[ "$(field Package)" = proxsim ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for library in libc6 libstdc++6 libgcc-s1 libcairo2; do
  [[ ", $depends" == *", $library ("* ]] || fail "Depends lacks $library: $depends"
done
[[ "$depends" != *proxsim* ]] || fail "the package depends on itself: $depends"
grep -q 'Maintainer: .' <<<"$(dpkg-deb --info "$package")" || fail "no Maintainer"
description=$(field Description)
for command in $(awk '/^Subcommands:/ { s = 1; next } s && /^$/ { s = 0 } s { print $1 }' <<<"$("$build/proxsim" --help)"); do
  grep -qw -- "$command" <<<"$description" || fail "the description does not name the subcommand $command: $description"
done
echo "install: $(basename "$package"): Package proxsim, Version $version, Architecture $arch, Depends: $depends"

python_depends=$(dpkg-deb --field "$python_package" Depends)
[ "$(dpkg-deb --field "$python_package" Package)" = python3-proxsim ] || fail "the Python package's Package field"
for needed in "python3 (>= " python3-numpy libc6; do
  [[ "$python_depends" == *"$needed"* ]] || fail "python3-proxsim's Depends lack $needed: $python_depends"
done
echo "install: $(basename "$python_package"): Depends: $python_depends"
for deb in "$package" "$python_package"; do
  name=$(dpkg-deb --field "$deb" Package)
  contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
  grep -qx "\./usr/share/doc/$name/copyright" <<<"$contents" || fail "$name has no /usr/share/doc/$name/copyright"
  outside=$(grep -v '^\./usr/' <<<"$contents" || true)
  [ -z "$outside" ] || fail "$name installs outside /usr: $outside"
  dpkg -x "$deb" "$work/unpacked-$name"
  empty=$(find "$work/unpacked-$name" -mindepth 1 -type d -empty)
  [ -z "$empty" ] || fail "$name holds empty folders: $empty"
done

package_libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$(dirname "$package")/CMakeCache.txt")
dpkg -x "$package" "$work/root"
check_tree "the .deb" "$work/root/usr" "$package_libdir" "$source_dir"

[ "$("$work/root/usr/bin/proxsim" --version)" = "proxsim $version" ] || fail "the packaged proxsim --version"
program=$work/root/usr/bin/proxsim
PROXSIM_MAN_PAGE_REQUIRED=1 bash tests/install/check_man_page.sh "$program" "$work/root/usr/share/man/man1/proxsim.1.gz" |
  sed 's/^/install: man -l on the .deb: /'

mkdir -p "$work/maps/deb-program"
for example in "${examples[@]}"; do
  "$program" run "$work/root/usr/share/doc/proxsim/examples/$example" -o "$work/maps/deb-program/$example.xls" -q
done
same_maps "packaged proxsim run" "$work/maps/deb-program"
build_with_pkg_config "the .deb's pkg-config" "$work/root/usr/$package_libdir/pkgconfig" "$work/deb-pc"
LD_LIBRARY_PATH=$work/root/usr/$package_libdir run_hosts deb-pkg-config "$work/root/usr/$package_libdir" \
  "$work/root/usr/share/doc/proxsim" "$work/deb-pc/host"

# The module of python3-proxsim under Debian's python3, from the unpacked package alone:
# its maps of an example study equal the in-tree module's, bit for bit.
dpkg -x "$python_package" "$work/root"
site=$work/root/usr/lib/python3/dist-packages
cat > "$work/python_maps.py" <<'PY'
import sys
import numpy as np
import proxsim
study = proxsim.Study.from_file(sys.argv[2])
np.save(sys.argv[3], study.run().intensity)
print(proxsim.__file__)
PY
where=$(PYTHONPATH=$site /usr/bin/python3 "$work/python_maps.py" packaged \
  "$work/root/usr/share/doc/proxsim/examples/line_space/study.toml" "$work/packaged.npy")
[[ "$where" == "$site/"* ]] || fail "python3-proxsim: the module was imported from $where, not from the package"
PYTHONPATH=$build/python /usr/bin/python3 "$work/python_maps.py" in-tree examples/line_space/study.toml \
  "$work/in-tree.npy" >/dev/null
cmp -s "$work/packaged.npy" "$work/in-tree.npy" || fail "python3-proxsim: the example study's map differs from the in-tree module's"
echo "install: python3-proxsim under /usr/bin/python3: the example study's map equals the in-tree module's"

if command -v apt-get >/dev/null; then
  grep -q '^Inst proxsim ' <<<"$(apt-get install -s "$package" 2>/dev/null || true)" ||
    fail "apt-get install -s $package does not resolve: $(apt-get install -s "$package" 2>&1 | tail -n 5)"
  grep -q '^Inst python3-proxsim ' <<<"$(apt-get install -s "$python_package" 2>/dev/null || true)" ||
    fail "apt-get install -s $python_package does not resolve: $(apt-get install -s "$python_package" 2>&1 | tail -n 5)"
  echo "install: apt-get install -s ./$(basename "$package") ./$(basename "$python_package"): the Depends resolve"
fi

# --- optional: the package on this system, and gone again ---------------------------
if [ "${PROXSIM_TEST_SYSTEM_INSTALL:-0}" = 1 ]; then
  dpkg -s proxsim >/dev/null 2>&1 && fail "proxsim is installed on this system already; not touching it"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" >/dev/null
  # Whatever fails below, the system is left without it.
  trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq proxsim >/dev/null 2>&1; rm -rf "$work"' EXIT
  grep -q 'libproxsim\.so\.0 ' <<<"$(ldconfig -p)" || fail "ldconfig does not know libproxsim.so.0 after the install"
  # Its files, and its own folders (share/doc/proxsim, cmake/proxsim); /usr/bin and the
  # like are shared with other packages and stay.
  owned=$(dpkg -L proxsim | while read -r f; do [ -d "$f" ] && [[ "$f" != *proxsim* ]] || echo "$f"; done)
  [ "$(/usr/bin/proxsim --version)" = "proxsim $version" ] || fail "/usr/bin/proxsim --version"
  # shellcheck disable=SC2046
  cc "$work/hosts/host.c" $(pkg-config --cflags --libs proxsim) -o "$work/system_host"
  mkdir -p "$work/maps/system"
  for example in "${examples[@]}"; do
    "$work/system_host" "/usr/share/doc/proxsim/examples/$example/IN_FM.txt" "$work/maps/system/$example.xls" >/dev/null
  done
  man -w proxsim >/dev/null || fail "man does not find proxsim(1) after the install"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq proxsim >/dev/null
  trap 'rm -rf "$work"' EXIT
  ! grep -q libproxsim <<<"$(ldconfig -p)" || fail "ldconfig still lists libproxsim after the purge"
  left=$(for f in $owned; do if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi; done)
  [ -z "$left" ] || fail "apt-get purge proxsim leaves: $left"
  same_maps "apt-get install: pkg-config host on /usr" "$work/maps/system"
  echo "install: apt-get install, use and purge on this system: none of its $(echo "$owned" | wc -l) files and folders left"
fi
echo "install: all checks passed"

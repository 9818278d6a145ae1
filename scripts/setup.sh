#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test proxsim. Safe to rerun.
set -euo pipefail
source "$(dirname "$0")/packages.sh"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Compilers and test tools; CLI11 for the program, Cairo and a font for its pictures, and
# WenQuanYi Micro Hei for the Chinese, Japanese and Korean names DejaVu lacks (the pictures
# fall back to it glyph by glyph, through fontconfig); clang with its sanitizer and
# libFuzzer runtimes for the fuzzing stage.
install_missing_packages setup cmake g++ make pkg-config libgtest-dev libgmock-dev \
  libbenchmark-dev libcli11-dev libcairo2-dev fonts-dejavu-core fonts-wqy-microhei clang libclang-rt-14-dev locales
# The study engine: toml++ for study files, Boost.Math's root finders for edges, FFTW for
# the exact model's transforms, OpenBLAS for the benchmark's floor; the Python module and
# its peers (pybind11, numpy, SciPy, Dask's distributed scheduler, matplotlib, pytest);
# gdspy to write test layouts.
# zlib for gzip-compressed layouts; KLayout, whose batch mode (klayout -b with pya) the
# layout tests use as an independent writer and flattener.
install_missing_packages setup libtomlplusplus-dev libboost-dev libopenblas-dev libfftw3-dev zlib1g-dev klayout \
  pybind11-dev python3-dev python3-numpy python3-scipy python3-distributed python3-matplotlib \
  python3-pytest python3-gdspy python3-setuptools python3-pip
# xarray, which StudyResult.to_xarray gives its maps to (its tests skip without it).
install_missing_packages setup python3-xarray
# KLayout in batch mode (klayout -b -r with pya) reads the exported contours back.
install_missing_packages setup klayout

# A locale with a decimal comma, for the test that a host's locale changes nothing.
# (The list is read whole before grep looks at it: grep -q quits at the first match, and a
# writer still writing then dies of SIGPIPE, which pipefail would report.)
locales=$(locale -a 2>/dev/null || true)
if ! grep -qi '^de_DE\.utf-\?8$' <<<"$locales"; then
  echo "setup: generating the de_DE.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# The man page (help2man) and reading it (man-db); the Debian package's Depends
# (dpkg-shlibdeps from dpkg-dev, which needs file).
install_missing_packages setup help2man man-db dpkg-dev file

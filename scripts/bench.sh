#!/usr/bin/env bash
# Builds and runs the benchmarks: the field on a maximal sheet (straightforward against
# fast, one thread against all cores, beside the arithmetic floor), the exact Fresnel
# integrals, the exact scalar model, and the study engine on W1 (docs/performance-studies.md)
# with its peers.
# Extra arguments go to Google Benchmark (e.g. --benchmark_filter=Run).
#   bash scripts/bench.sh [ARGS]           everything
#   bash scripts/bench.sh --study [ARGS]   only the study engine's W1 comparison
#   bash scripts/bench.sh --exact [ARGS]   only the exact model: W1 beside its FFT floor and
#                                          its numpy peer, the periodic cell, a big map's memory
set -euo pipefail
cd "$(dirname "$0")/.."
study_only=false
exact_only=false
if [[ "${1:-}" == "--study" ]]; then
  study_only=true
  shift
elif [[ "${1:-}" == "--exact" ]]; then
  exact_only=true
  shift
fi
bash scripts/build.sh >/dev/null
# What only the benchmarks use: GNU time for peak memory, threadpoolctl to name the BLAS
# kernel numpy runs.
source scripts/packages.sh
install_missing_packages bench time python3-threadpoolctl
cores=$(nproc)

# The exact model. W1 one thread and every core beside the bare FFTW transforms of its
# method, and the periodic cell, in one process; then the numpy peer of the same method,
# one thread and every core (the directions over Python threads), checked against the
# engine's map and given the engine's transform size and orders from its plan; then the
# peak memory of a 10001² and a 20001² map, each in a process of its own: beyond the map,
# the same, bounded by one tile.
exact_section() {
  ./build/exact_bench "$@"
  if /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
    local map summary transform orders
    map=$(mktemp /tmp/proxsim-w1-exact-XXXXXX.f64)
    summary=$(./build/study_w1_driver --exact -j "$cores" --dump "$map")
    echo "$summary"
    transform=$(sed -n 's/.*transforms \([0-9]*\) .*/\1/p' <<<"$summary")
    orders=$(sed -n 's/.*, \([0-9]*\) × [0-9]* plane waves.*/\1/p' <<<"$summary")
    orders=$(((orders - 1) / 2))
    local one=(env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1)
    "${one[@]}" /usr/bin/python3 bench/exact_numpy_peer.py --transform "$transform" --orders "$orders" --compare "$map"
    "${one[@]}" /usr/bin/python3 bench/exact_numpy_peer.py --transform "$transform" --orders "$orders" --pool "$cores"
    rm -f "$map"
  else
    echo "numpy peer skipped: /usr/bin/python3 lacks numpy (python3-numpy)"
  fi
  for points in 10001 20001; do
    ./build/exact_memory_driver --points "$points" -j 1
  done
}
if $exact_only; then
  exact_section "$@"
  exit 0
fi

if ! $study_only; then
  ./build/proxsim_bench "$@"
  ./build/fresnel_full_precision_bench "$@"
  exact_section "$@"
fi

# W1: prepare apart from run, one thread and every core, beside the bare OpenBLAS products
# and the sheet's per-rectangle method (both measured in the same process).
if [[ -x build/study_bench ]]; then
  ./build/study_bench "$@"
fi

# The numpy peer, one thread and every core (BLAS threads, then the directions over Python
# threads), checked against the engine's map. OpenBLAS tuning variables that some machines
# set for old builds slow a current one: unset here.
if /usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null; then
  map=$(mktemp /tmp/proxsim-w1-XXXXXX.f64)
  trap 'rm -f "$map"' EXIT
  ./build/study_w1_driver --dump "$map"
  one=(env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1)
  all=(env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS="$cores")
  "${one[@]}" /usr/bin/python3 bench/study_numpy_peer.py --compare "$map"
  "${all[@]}" /usr/bin/python3 bench/study_numpy_peer.py
  "${one[@]}" /usr/bin/python3 bench/study_numpy_peer.py --pool "$cores"
  # With M cut to its rank, as the engine's default gathers proportional corner rows.
  "${one[@]}" /usr/bin/python3 bench/study_numpy_peer.py --low-rank --compare "$map"
  "${all[@]}" /usr/bin/python3 bench/study_numpy_peer.py --low-rank
else
  echo "numpy peer skipped: /usr/bin/python3 lacks numpy or scipy (python3-numpy, python3-scipy)"
fi

# Throughput: one study on every core against as many one-thread studies at once, taken
# in turn three times so that both see the same load, with the engine's default depth and
# with the full product; wall seconds and peak memory from GNU time.
many() {
  for _ in $(seq "$cores"); do ./build/study_w1_driver -j 1 "$@" >/dev/null & done
  wait
}
for options in "" "--full"; do
  for round in 1 2 3; do
    /usr/bin/time -f "round $round $options: W1 on $cores threads: %e s wall, peak %M KiB" \
      ./build/study_w1_driver -j "$cores" $options >/dev/null
    start=$(date +%s.%N)
    many $options
    end=$(date +%s.%N)
    echo "round $round $options: $cores one-thread W1 studies at once:" \
      "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }') s wall"
  done
done

#!/usr/bin/env bash
# Builds and runs the benchmarks: the field on a maximal sheet (straightforward against
# fast, one thread against all cores, beside the arithmetic floor) and the exact
# Fresnel integrals. Extra arguments go to Google Benchmark (e.g. --benchmark_filter=Run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
./build/proxsim_bench "$@"
./build/fresnel_exact_bench "$@"

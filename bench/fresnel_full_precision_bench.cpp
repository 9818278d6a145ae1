// The cost of one exact evaluation of C and S in each range of its method, and of a
// table lookup pair for comparison; exact mode makes one evaluation per aperture edge
// and grid column (or row) for each distinct image shift, in batches of up to 64 through
// fresnel_full_precision_batch, whose vector kernels are timed here per argument too.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fresnel/fresnel_full_precision.h"
#include "fresnel/fresnel_full_precision_kernels.h"
#include "fresnel/fresnel_tables.h"

namespace {

std::vector<double> arguments(double lo, double hi) {
  std::vector<double> xs(1024);
  for (std::size_t i = 0; i < xs.size(); ++i)
    xs[i] = lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(xs.size());
  return xs;
}

void exact_in_range(benchmark::State& state, double lo, double hi) {
  const std::vector<double> xs = arguments(lo, hi);
  std::size_t i = 0;
  for (auto _ : state) {
    double c, s;
    fresnel_full_precision(xs[i], &c, &s);
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(s);
    i = (i + 1) & 1023;
  }
}

void BM_exact_series(benchmark::State& state) { exact_in_range(state, 0.0, 0.56); }
void BM_exact_taylor(benchmark::State& state) { exact_in_range(state, 0.57, 5.99); }
void BM_exact_asymptotic(benchmark::State& state) { exact_in_range(state, 6.0, 40.0); }

void BM_table_pair(benchmark::State& state) {
  build_fresnel_tables();
  const std::vector<double> xs = arguments(-19.0, 19.0);
  std::size_t i = 0;
  for (auto _ : state) {
    const double* a = &xs[i];
    const double* b = &xs[(i + 7) & 1023];
    benchmark::DoNotOptimize(fresnel_c_diff(a, b));
    benchmark::DoNotOptimize(fresnel_s_diff(a, b));
    i = (i + 1) & 1023;
  }
}

// Batches of 64 offsets drawn evenly from -60..60 Fresnel units, as a maximal run's
// tables mix them; the time per argument (C and S) is the per-item time.
void batch_of_offsets(benchmark::State& state, fresnel_full_precision_kernel kernel) {
  if (!fresnel_full_precision_kernel_available(kernel)) {
    state.SkipWithError("kernel not available on this CPU or build");
    return;
  }
  std::mt19937_64 rng(60);
  std::uniform_real_distribution<double> offset(-60.0, 60.0);
  std::vector<double> xs(1024), c(64), s(64);
  for (double& x : xs) x = offset(rng);
  std::size_t i = 0;
  for (auto _ : state) {
    fresnel_full_precision_batch_with(kernel, &xs[i], 64, c.data(), s.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::DoNotOptimize(s.data());
    benchmark::ClobberMemory();
    i = (i + 64) & 1023;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 64);
}

void BM_batch_portable(benchmark::State& state) { batch_of_offsets(state, fresnel_full_precision_kernel_portable); }
void BM_batch_avx2(benchmark::State& state) { batch_of_offsets(state, fresnel_full_precision_kernel_avx2); }
void BM_batch_avx512(benchmark::State& state) { batch_of_offsets(state, fresnel_full_precision_kernel_avx512); }

}  // namespace

BENCHMARK(BM_exact_series);
BENCHMARK(BM_exact_taylor);
BENCHMARK(BM_exact_asymptotic);
BENCHMARK(BM_table_pair);
BENCHMARK(BM_batch_portable);
BENCHMARK(BM_batch_avx2);
BENCHMARK(BM_batch_avx512);
BENCHMARK_MAIN();

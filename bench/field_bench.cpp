// Speed of the field on a maximal sheet: 686 apertures with complex transmissions,
// 140 x 140 steps, a nonzero half-angle. Reported per run and per aperture and grid
// point (ns_per_point_aperture), beside the arithmetic floor of this machine.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "field/field.h"
#include "maximal_sheet.h"
#include "fresnel/fresnel_tables.h"
#include "run/run.h"
#include "state/sim_state.h"

#if defined(PROXSIM_BENCH_FLOOR)
double arithmetic_floor_loop(long apertures, double seed);
#endif

namespace {

const double point_apertures_per_call = 686.0 * 141 * 141;
const double point_apertures_per_run = 81 * point_apertures_per_call;

void load_maximal_state() {
  const std::string sheet = maximal_sheet_folder() + "/IN_FM.txt";
  run_options options = {};
  options.sheet_path = sheet.c_str();
  options.map_path = "/dev/null/none";  // only the state is wanted here
  run_exposure(&options);
  build_fresnel_tables();
}

void report(benchmark::State& state, double point_apertures) {
  // Shown as a rate: 1G/s is 1 ns per aperture and grid point.
  state.counters["point_apertures"] =
      benchmark::Counter(point_apertures, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FieldCallReference(benchmark::State& state) {
  load_maximal_state();
  const double Ox = 0.18, Oy = -0.36;
  for (auto _ : state) compute_field_reference(&Ox, &Oy);
  report(state, point_apertures_per_call);
}
BENCHMARK(BM_FieldCallReference)->Unit(benchmark::kMillisecond)->Iterations(2);

// One call with tables for its shift already made: the kernel alone.
void BM_FieldKernel(benchmark::State& state) {
  load_maximal_state();
  if (!select_field_kernel(static_cast<field_kernel_kind>(state.range(0)))) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1))
                                         : static_cast<int>(std::thread::hardware_concurrency());
  begin_field_run(fresnel_mode_tables, threads);
  state.counters["threads"] = threads;
  const double Ox = 0.18, Oy = -0.36;
  compute_field(&Ox, &Oy);
  for (auto _ : state) compute_field(&Ox, &Oy);
  end_field_run();
  select_field_kernel(field_kernel_automatic);
  report(state, point_apertures_per_call);
}
BENCHMARK(BM_FieldKernel)
    ->Args({field_kernel_portable, 1})->Args({field_kernel_avx2, 1})->Args({field_kernel_avx512, 1})
    ->Args({field_kernel_avx512, 2})->Args({field_kernel_avx512, 4})->Args({field_kernel_avx512, 8})
    ->Args({field_kernel_avx512, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void whole_run(benchmark::State& state, bool reference, int threads) {
  const std::string folder = maximal_sheet_folder();
  const std::string sheet = folder + "/IN_FM.txt", map = folder + "/OUT_M.xls";
  run_options options = {};
  options.sheet_path = sheet.c_str();
  options.map_path = map.c_str();
  options.threads = threads;
  // The straightforward run is the same sequence with the reference field.
  if (reference) options.field_function = compute_field_reference;
  for (auto _ : state) run_exposure(&options);
  state.counters["threads"] = threads;
  report(state, point_apertures_per_run);
}

void BM_RunReference(benchmark::State& state) { whole_run(state, true, 1); }
BENCHMARK(BM_RunReference)->Unit(benchmark::kSecond)->Iterations(1);

void BM_RunFast(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                         : static_cast<int>(std::thread::hardware_concurrency());
  whole_run(state, false, threads);
}
BENCHMARK(BM_RunFast)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(14)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(PROXSIM_BENCH_FLOOR)
// The same multiply and add mix as the per-point step, with nothing else: the least time
// 81 x 686 x 141 x 141 point-apertures can take on one core.
void BM_ArithmeticFloor(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx512f")) {
    state.SkipWithError("no AVX-512 on this CPU");
    return;
  }
  const long apertures = 1000000;
  for (auto _ : state) benchmark::DoNotOptimize(arithmetic_floor_loop(apertures, 0.001));
  report(state, apertures * 32.0);
}
BENCHMARK(BM_ArithmeticFloor)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();

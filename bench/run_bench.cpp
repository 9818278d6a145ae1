// Whole `proxsim run` processes on the maximal sheet, as a user starts them: one run on
// N threads against N independent single-thread runs started together, in the same
// iteration, so that both see the same machine. The counters give the run's throughput
// as a fraction of the independent runs' (1 when N threads do as much as N processes),
// and the default thread count against the best of the fixed ones.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "maximal_sheet.h"
#include "sheet_run.h"

namespace {

using clock_type = std::chrono::steady_clock;

int all_cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

// Seconds for `count` runs of `threads` threads each, started together; negative when
// one failed.
double time_runs(int count, int threads) {
  const clock_type::time_point start = clock_type::now();
  std::vector<pid_t> children;
  for (int n = 0; n < count; ++n)
    children.push_back(start_sheet_run(threads, maximal_sheet_folder() + "/OUT_" + std::to_string(n) + ".xls"));
  bool ok = true;
  for (pid_t child : children) ok = sheet_run_succeeded(child) && ok;
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  return ok ? seconds : -1;
}

// `proxsim run -j N` against N independent `-j 1` runs, alternating within each
// iteration. throughput_ratio is (1 / t_jN) / (N / t_independent): at least 0.8 is the
// target. The iteration time is the -j N run's.
void BM_ThreadsAgainstIndependentRuns(benchmark::State& state) {
  const int n = state.range(0) > 0 ? static_cast<int>(state.range(0)) : all_cores();
  double threaded = 0, independent = 0;
  for (auto _ : state) {
    const double t_threaded = time_runs(1, n);
    const double t_independent = time_runs(n, 1);
    if (t_threaded < 0 || t_independent < 0) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(t_threaded);
    threaded += t_threaded;
    independent += t_independent;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["threads"] = n;
  state.counters["jN_ms"] = 1e3 * threaded / iterations;
  state.counters["independent_ms"] = 1e3 * independent / iterations;
  state.counters["throughput_ratio"] = independent / (n * threaded);
}
BENCHMARK(BM_ThreadsAgainstIndependentRuns)
    ->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The default thread count against -j 1, 2, 4, 8 and all cores in turn within each
// iteration: default_over_best is the default's time over the best fixed count's.
void BM_DefaultAgainstTheBestCount(benchmark::State& state) {
  const int counts[] = {1, 2, 4, 8, all_cores()};
  double fixed[5] = {};
  double chosen = 0;
  for (auto _ : state) {
    const double t_default = time_runs(1, 0);
    for (int k = 0; k < 5; ++k) {
      const double t = time_runs(1, counts[k]);
      if (t < 0 || t_default < 0) {
        state.SkipWithError("a run failed");
        return;
      }
      fixed[k] += t;
    }
    state.SetIterationTime(t_default);
    chosen += t_default;
  }
  const double iterations = static_cast<double>(state.iterations());
  const double best = *std::min_element(fixed, fixed + 5);
  for (int k = 0; k < 5; ++k)
    state.counters["j" + std::to_string(counts[k]) + "_ms"] = 1e3 * fixed[k] / iterations;
  state.counters["default_ms"] = 1e3 * chosen / iterations;
  state.counters["default_over_best"] = chosen / best;
}
BENCHMARK(BM_DefaultAgainstTheBestCount)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

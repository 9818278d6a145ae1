// The paraxial estimate's share of the map it warns about, each measured in the same
// iteration so that both see the same machine: W1 on one thread (the estimate runs inside
// the plan, on the machine's threads), and the maximal sheet's whole `proxsim run` on all
// threads (whose check evaluates the estimate before the map). estimate_share is the
// estimate's time over the rest of the map's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "maximal_sheet.h"
#include "proxsim/study.hpp"
#include "sheet_run.h"
#include "study_w1.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) { return std::chrono::duration<double>(clock_type::now() - start).count(); }

void BM_W1EstimateAgainstItsMap(benchmark::State& state) {
  const proxsim::StudyDefinition w1 = w1::definition();
  double estimate = 0, map = 0;
  for (auto _ : state) {
    clock_type::time_point start = clock_type::now();
    benchmark::DoNotOptimize(proxsim::estimate_paraxial_error(w1));
    estimate += seconds_since(start);
    start = clock_type::now();
    proxsim::RunOptions options;
    options.threads = 1;
    benchmark::DoNotOptimize(proxsim::StudyPlan::prepare(w1).run(options));
    map += seconds_since(start);
  }
  state.counters["estimate_ms"] = 1e3 * estimate / static_cast<double>(state.iterations());
  state.counters["map_ms"] = 1e3 * map / static_cast<double>(state.iterations());
  state.counters["estimate_share"] = estimate / (map - estimate);
}
BENCHMARK(BM_W1EstimateAgainstItsMap)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seconds of one `proxsim run SHEET -o MAP -q --no-warnings` on all threads; negative when
// it failed.
double time_sheet_run() {
  const clock_type::time_point start = clock_type::now();
  const bool ok = sheet_run_succeeded(start_sheet_run(0, maximal_sheet_folder() + "/OUT_estimate.xls"));
  const double seconds = seconds_since(start);
  return ok ? seconds : -1;
}

void BM_MaximalSheetEstimateAgainstItsRun(benchmark::State& state) {
  const proxsim::StudyDefinition sheet = proxsim::study_from_sheet(maximal_sheet_folder() + "/IN_FM.txt");
  double estimate = 0, run = 0;
  for (auto _ : state) {
    const clock_type::time_point start = clock_type::now();
    benchmark::DoNotOptimize(proxsim::estimate_paraxial_error(sheet));
    estimate += seconds_since(start);
    const double t = time_sheet_run();
    if (t < 0) {
      state.SkipWithError("the run failed");
      return;
    }
    run += t;
  }
  state.counters["estimate_ms"] = 1e3 * estimate / static_cast<double>(state.iterations());
  state.counters["run_ms"] = 1e3 * run / static_cast<double>(state.iterations());
  state.counters["estimate_share"] = estimate / (run - estimate);
}
BENCHMARK(BM_MaximalSheetEstimateAgainstItsRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

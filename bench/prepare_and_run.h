// The benchmarks' loop for a study planned and run on every iteration: the map's cost as a
// user meets it, the plan's summary as the label.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "proxsim/study.hpp"

inline void time_prepare_and_run(benchmark::State& state, const proxsim::StudyDefinition& definition,
                                 const proxsim::RunOptions& options = {}) {
  std::string summary;
  for (auto _ : state) {
    const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(definition);
    proxsim::StudyResult result = plan.run(options);
    benchmark::DoNotOptimize(result.intensity.data());
    summary = plan.summary();
  }
  state.SetLabel(summary);
}

// A gap travel of a periodic mask against one map of the same study at the travel's centre,
// side by side in one run (README: the ratio, target at most 2). Arg 0: one gap; 1: the
// travel over 1.2 µm. Planned and run on one thread, as a user meets the cost.
#include <benchmark/benchmark.h>

#include <string>

#include "proxsim/study.hpp"
#include "prepare_and_run.h"
#include "study_w1.h"

namespace {

// The Talbot example's grating (0.5 µm pitch, one direction) on a fine map, and W1's source
// over a cell of ten 2 µm holes (20 × 8 µm, the orders of BM_ExactPeriodicCell).
proxsim::StudyDefinition grating() {
  proxsim::StudyDefinition s;
  s.model = proxsim::Model::exact;
  s.mask.background = 0;
  s.mask.lattice = proxsim::Lattice{{0.5, 0}, {0, 1}};
  s.mask.shapes = {proxsim::Rectangle{-0.125, 0.125, -0.5, 0.5, {1, 0}}};
  s.spectrum.lines = {{0.365, 1}};
  s.source.shape = proxsim::SourceShape::sheet;
  s.grid = {{-5, 5, 2001}, {-5, 5, 201}};
  return s;
}

void run(benchmark::State& state, proxsim::StudyDefinition definition) {
  const proxsim::GapTravel travel{30, 31.2, proxsim::GapTravel::Weight::uniform, 0};
  if (state.range(0) == 0) {
    definition.gaps = {travel.centre()};
  } else {
    definition.gaps.clear();
    definition.gap_travel = travel;
  }
  proxsim::RunOptions options;
  options.threads = 1;
  time_prepare_and_run(state, definition, options);
}

void BM_GratingTravel(benchmark::State& state) { run(state, grating()); }
void BM_HoleCellTravel(benchmark::State& state) { run(state, w1::periodic_cell()); }

BENCHMARK(BM_GratingTravel)->Arg(0)->Arg(1)->ArgName("travel")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_HoleCellTravel)->Arg(0)->Arg(1)->ArgName("travel")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();

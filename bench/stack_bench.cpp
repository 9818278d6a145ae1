// What a film stack adds to the exact model's map: the same study in air, below a stack at
// one depth plane (TE, one channel; unpolarised, five), at three planes, and a section of
// 61 depth points, on a finite mask (the engine's tiles and transforms) and on a periodic
// one (its diffraction orders). Ratios within one run are the README's figures: unpolarised
// against TE at one plane, and the section (the plane and section less the plane alone)
// against the map of as many points, 241 × 61, at one plane.
#include <benchmark/benchmark.h>

#include "proxsim/study.hpp"

namespace {

proxsim::StudyDefinition study(bool periodic, int planes, proxsim::Polarisation polarisation, bool section,
                               int rows = 161) {
  proxsim::StudyDefinition d;
  d.model = proxsim::Model::exact;
  d.spectrum = proxsim::spectrum_preset("i");
  d.gaps = {10};
  if (periodic) {
    d.mask.lattice = proxsim::Lattice{{4, 0}, {0, 4}};
    d.mask.shapes = {proxsim::Rectangle{-1, 1, -2, 2, {1, 0}}};
  } else {
    d.mask.shapes = {proxsim::Rectangle{-1, 1, -3, 3, {1, 0}}};
  }
  d.grid.x = {-6, 6, 241};
  d.grid.y = {-4, 4, rows};
  if (planes > 0) {
    proxsim::FilmStack s;
    s.layers = {proxsim::StackLayer{"resist", 1.5, {"", {{0, {1.72, 0.02}}}}}};
    s.substrate = proxsim::index_preset("silicon");
    s.polarisation = polarisation;
    d.stack = s;
    for (int p = 0; p < planes; ++p) d.depths.push_back(1.5 * p / std::max(1, planes - 1));
    if (section) d.sections = {proxsim::Section{"lines", proxsim::Cut{true, 0, -6, 6}, 241, 61}};
  }
  return d;
}

void run(benchmark::State& state, bool periodic, int planes, proxsim::Polarisation polarisation, bool section,
         int rows = 161) {
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(study(periodic, planes, polarisation, section, rows));
  proxsim::RunOptions options;
  options.threads = 1;
  for (auto _ : state) benchmark::DoNotOptimize(plan.run(options));
  state.SetLabel(plan.summary());
}

using P = proxsim::Polarisation;
BENCHMARK_CAPTURE(run, finite_air, false, 0, P::unpolarised, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run, finite_te_1_plane, false, 1, P::te, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run, finite_unpolarised_1_plane, false, 1, P::unpolarised, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run, finite_unpolarised_3_planes, false, 3, P::unpolarised, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run, finite_unpolarised_1_plane_and_section, false, 1, P::unpolarised, true)->Unit(benchmark::kMillisecond)->UseRealTime();
// The map of as many points as the section's 241 along × 61 through the depth.
BENCHMARK_CAPTURE(run, finite_unpolarised_1_plane_241x61, false, 1, P::unpolarised, false, 61)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run, periodic_air, true, 0, P::unpolarised, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run, periodic_unpolarised_1_plane, true, 1, P::unpolarised, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run, periodic_unpolarised_3_planes, true, 3, P::unpolarised, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run, periodic_unpolarised_1_plane_and_section, true, 1, P::unpolarised, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

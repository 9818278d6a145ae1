// What prints under the exact model against the map it measures, one thread each, side by
// side in one run: the shipped line/space and contact-hole studies with what prints
// (examples/line_space_resist, examples/contact_hole_resist) as exact studies at one gap
// (30 µm and 15 µm; 81 directions each). For each, the map; the refined grid of the exact
// intensity alone (StudyPlan::refined_intensity); and everything that prints (the grid,
// the contours at every dose, the CDs, holes, edges and process windows: measure_study).
// The ratio of the last to the first is what placing the prints on the exact intensity
// costs against the map.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "proxsim/study.hpp"
#include "resist/resist.h"

namespace {

struct Case {
  proxsim::StudyPlan plan;
  proxsim::StudyResult maps;
};

proxsim::StudyDefinition exact_at(const std::string& example, double gap) {
  proxsim::StudyDefinition d = proxsim::read_study_file(std::string(PROXSIM_EXAMPLES_DIR) + "/" + example + "/study.toml");
  d.model = proxsim::Model::exact;
  d.gaps = {gap};
  return d;
}

Case& prepared(int which) {
  static std::map<int, std::unique_ptr<Case>> cases;
  std::unique_ptr<Case>& c = cases[which];
  if (!c) {
    proxsim::StudyPlan plan =
        proxsim::StudyPlan::prepare(which == 0 ? exact_at("line_space_resist", 30) : exact_at("contact_hole_resist", 15));
    proxsim::RunOptions one;
    one.threads = 1;
    proxsim::StudyResult maps = plan.run(one);
    c = std::make_unique<Case>(Case{std::move(plan), std::move(maps)});
  }
  return *c;
}

void BM_Map(benchmark::State& state) {
  Case& c = prepared(static_cast<int>(state.range(0)));
  proxsim::RunOptions one;
  one.threads = 1;
  for (auto _ : state) benchmark::DoNotOptimize(c.plan.run(one).intensity.data());
  state.SetLabel(c.plan.summary());
}

void BM_RefinedGrid(benchmark::State& state) {
  Case& c = prepared(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(c.plan.refined_intensity(0, 1));
}

void BM_WhatPrints(benchmark::State& state) {
  Case& c = prepared(static_cast<int>(state.range(0)));
  std::size_t evaluations = 0;
  for (auto _ : state) {
    const proxsim::ResistResults results = proxsim::measure_study(c.plan, c.maps, 1);
    benchmark::DoNotOptimize(results.cd.rows.data());
    evaluations = 0;
    for (const proxsim::Contour& contour : results.contours.contours) evaluations += contour.evaluations;
  }
  state.counters["contour_evaluations"] = static_cast<double>(evaluations);
}

// 0: line/space at 30 µm, 1: contact holes at 15 µm; each benchmark of a case after another.
BENCHMARK(BM_Map)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_RefinedGrid)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_WhatPrints)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

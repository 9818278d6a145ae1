// The printed contours and their measures of a 2001 x 2001 map at 5 doses on one thread:
// a 3 x 3 array of 2 µm contact holes at 6 µm pitch, i-line, 15 µm gap, the sheet's
// 81-point source of half-angle 0.04 rad. The map is computed once; the benchmark traces
// the contours at every dose (vertices placed on the engine's exact intensity) and measures
// the centre hole and the edge placement along its outline, as proxsim study does. Beside
// it, the cost of the exact intensity alone at as many points as the contours evaluate,
// so that the share of the root finding shows as a ratio in the same run.
#include <benchmark/benchmark.h>

#include <memory>

#include "proxsim/study.hpp"
#include "resist/resist.h"

namespace {

proxsim::StudyDefinition hole_array() {
  proxsim::StudyDefinition d;
  d.spectrum.lines = {{0.365, 1.0}};
  d.source.shape = proxsim::SourceShape::sheet;
  d.source.half_angle = 0.04;
  d.gaps = {15};
  d.grid.x = {-10, 10, 2001};
  d.grid.y = {-10, 10, 2001};
  for (const double x : {-6.0, 0.0, 6.0})
    for (const double y : {-6.0, 0.0, 6.0}) {
      proxsim::Rectangle r;
      r.x1 = x - 1, r.x2 = x + 1, r.y1 = y - 1, r.y2 = y + 1;
      d.mask.shapes.push_back(r);
    }
  proxsim::Resist resist;
  resist.threshold = 0.3;
  resist.doses = {0.8, 0.9, 1.0, 1.1, 1.2};
  d.resist = resist;
  proxsim::Measurement hole;
  hole.name = "centre hole";
  hole.feature = proxsim::Feature::hole;
  hole.at = proxsim::Point{0, 0};
  proxsim::Measurement edges;
  edges.name = "centre edges";
  edges.feature = proxsim::Feature::edges;
  edges.shape = 4;
  d.measurements = {hole, edges};
  return d;
}

struct Prepared {
  proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(hole_array());
  proxsim::StudyResult maps = plan.run();
  proxsim::IntensityAt intensity = [this](std::size_t g, const double* x, const double* y, std::size_t n,
                                          double* out) { plan.intensity_at(g, x, y, n, out); };
};

Prepared& prepared() {
  static const std::unique_ptr<Prepared> p = std::make_unique<Prepared>();
  return *p;
}

void BM_ContoursAndMeasures(benchmark::State& state) {
  Prepared& p = prepared();
  std::size_t vertices = 0, evaluations = 0, crossings = 0;
  for (auto _ : state) {
    const proxsim::ContourTable contours = proxsim::trace_contours(p.plan.definition(), p.intensity, p.maps, 1);
    const proxsim::CdTable cd = proxsim::measure(p.plan.definition(), p.intensity, &p.maps, &contours);
    benchmark::DoNotOptimize(cd.rows.data());
    vertices = evaluations = crossings = 0;
    for (const proxsim::Contour& c : contours.contours) {
      vertices += c.refined;
      evaluations += c.evaluations;
      crossings += c.crossings;
    }
  }
  state.counters["grid_crossings"] = double(crossings);
  state.counters["vertices"] = double(vertices);
  state.counters["contour_evaluations"] = double(evaluations);
}
BENCHMARK(BM_ContoursAndMeasures)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The exact intensity at 20000 points along a circle through the holes' edges: what one
// contour evaluation costs.
void BM_ExactIntensity20000(benchmark::State& state) {
  Prepared& p = prepared();
  std::vector<double> x(20000), y(20000), out(20000);
  for (std::size_t k = 0; k < x.size(); ++k) {
    x[k] = 0.9 * std::cos(6.283185307179586 * double(k) / double(x.size()));
    y[k] = 0.9 * std::sin(6.283185307179586 * double(k) / double(x.size()));
  }
  for (auto _ : state) {
    p.plan.intensity_at(0, x.data(), y.data(), x.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ExactIntensity20000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

// One prepared exact plan run from several threads at once gives, map for map and point for
// point, the bits of a run alone: a run only reads what the plan prepared. Run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "proxsim/study.hpp"

namespace {

using namespace proxsim;

StudyDefinition exact_study(bool periodic) {
  StudyDefinition s;
  s.model = Model::exact;
  s.spectrum.lines = {{0.365, 1}};
  s.source.half_angle = 0.02;
  // A loose tolerance keeps the finite mask's margin, and so its transforms, small.
  s.source.tolerance = 0.02;
  s.gaps = {1, 2};
  if (periodic) {
    s.mask.shapes = {Rectangle{-0.6, 0.6, -0.4, 0.4, {1, 0}}, Circle{{0.9, 0.7}, 0.3, {1, 0}}};
    s.mask.lattice = Lattice{{2.5, 0}, {0.5, 2.0}};
    s.grid = {{-2, 2, 33}, {-1.5, 1.5, 25}};
  } else {
    // More points than the direct integral takes, so that the map goes through the tiles.
    s.mask.shapes = {Rectangle{-2, 2, -0.75, 0.75, {1, 0}}, Polygon{{{2.5, -1}, {4, 0}, {2.5, 1}}, {1, 0}}};
    s.grid = {{-4, 5, 81}, {-3, 3, 61}};
  }
  return s;
}

struct Outcome {
  std::vector<double> maps, points;
};

Outcome run_and_points(const StudyPlan& plan, int threads) {
  RunOptions options;
  options.threads = threads;
  Outcome o;
  o.maps = plan.run(options).intensity;
  const std::vector<double> x = {-1.3, 0.05, 2.9}, y = {0.4, -0.2, 0.75};
  o.points.resize(x.size());
  plan.intensity_at(1, x.data(), y.data(), x.size(), o.points.data());
  return o;
}

TEST(ExactThreads, RunsOfOnePlanAtOnceGiveTheBitsOfARunAlone) {
  for (const bool periodic : {false, true}) {
    const StudyPlan plan = StudyPlan::prepare(exact_study(periodic));
    const Outcome alone = run_and_points(plan, 1);
    std::vector<Outcome> together(2);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < together.size(); ++k)
      threads.emplace_back([&, k] { together[k] = run_and_points(plan, 2); });
    for (std::thread& t : threads) t.join();
    for (const Outcome& o : together) {
      EXPECT_EQ(o.maps, alone.maps) << (periodic ? "periodic" : "finite");
      EXPECT_EQ(o.points, alone.points) << (periodic ? "periodic" : "finite");
    }
  }
}

}  // namespace

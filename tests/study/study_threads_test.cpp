// Studies share nothing: several run at once from threads of one process give what each
// gives alone. Run under ThreadSanitizer by the CI's thread stage as well.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "proxsim/study.hpp"

namespace {

proxsim::StudyDefinition small_study(int variant) {
  proxsim::StudyDefinition definition;
  for (int k = 0; k < 6; ++k) {
    const double x = -8 + 3 * k + 0.25 * variant;
    definition.mask.shapes.push_back(proxsim::Rectangle{x, x + 1.5, -6, 6, {1, 0}});
  }
  definition.mask.shapes.push_back(proxsim::Rectangle{-2, 2, -1, 1, {-1, 0}});
  definition.spectrum.lines = {{0.365, 1}, {0.4047, 0.5}};
  definition.source.shape = variant % 2 ? proxsim::SourceShape::sheet : proxsim::SourceShape::disc;
  definition.source.half_angle = 0.02 + 0.005 * variant;
  definition.gaps = {20, 30};
  definition.grid.x = {-10, 10, 41};
  definition.grid.y = {-8, 8, 17};
  return definition;
}

TEST(StudyThreads, StudiesRunAtOnceEqualStudiesRunOneAtATime) {
  const int count = 4;
  std::vector<proxsim::StudyPlan> plans;
  std::vector<std::vector<double>> alone;
  for (int v = 0; v < count; ++v) {
    plans.push_back(proxsim::StudyPlan::prepare(small_study(v)));
    proxsim::RunOptions options;
    options.threads = 1;
    alone.push_back(plans.back().run(options).intensity);
  }
  // Each plan twice at once (runs of one plan may overlap), with threads of their own.
  std::vector<std::vector<double>> together(2 * count);
  std::vector<std::thread> threads;
  for (int k = 0; k < 2 * count; ++k)
    threads.emplace_back([&, k] {
      proxsim::RunOptions options;
      options.threads = 1 + k % 3;
      together[k] = plans[k % count].run(options).intensity;
    });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < 2 * count; ++k) EXPECT_EQ(together[k], alone[k % count]) << "study " << k;
}

}  // namespace

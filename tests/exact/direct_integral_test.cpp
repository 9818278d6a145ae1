// The direct angular-spectrum integral at small and large gaps against the closed form on
// the axis of a circular opening, and the choice between it and the tiles: whichever the
// plan takes, its map agrees with the other method's.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace {

using namespace proxsim;
constexpr double pi = 3.14159265358979323846;
constexpr double lambda = 0.365;

StudyDefinition circle_study(double radius, double gap, Grid grid) {
  StudyDefinition s;
  s.model = Model::exact;
  s.mask.shapes = {Circle{{0, 0}, radius, {1, 0}}};
  s.mask.background = 0;
  s.spectrum.lines = {{lambda, 1}};
  s.gaps = {gap};
  s.grid = grid;
  return s;
}

// Rayleigh–Sommerfeld on the axis of a circular opening of radius R in a dark screen:
// U = 1 − (z / √(z² + R²)) e^{ik(√(z² + R²) − z)}, relative to the incident wave.
double on_axis(double radius, double z) {
  const double k = 2 * pi / lambda, r = std::hypot(z, radius);
  return std::norm(1.0 - (z / r) * std::polar(1.0, k * (r - z)));
}

bool direct(const StudyPlan& plan) { return plan.summary().find("direct integral") != std::string::npos; }

struct AxisCase {
  double radius, gap;
};

// Each radius at gaps from a tenth of a µm to a hundred, as a point and as the middle of a
// 21-point line across the opening. The costs grow as (ρ reach)², ρ ~ ln(1 / floor) / z at
// small gaps and the reach with the radius and the gap, so the larger openings are taken
// where they stay within a second: the 10 µm one below half a µm alone takes tens of
// millions of nodes.
const AxisCase axis_cases[] = {
    {0.5, 0.1}, {0.5, 0.3}, {0.5, 0.5}, {0.5, 1}, {0.5, 2}, {0.5, 10}, {0.5, 50}, {0.5, 100},
    {2, 0.3},   {2, 0.5},   {2, 1},     {2, 2},   {2, 10},  {10, 2},   {10, 10},
};

TEST(DirectIntegral, MeetsTheClosedFormOnACirclesAxisFromATenthToAHundredMicrometres) {
  for (const AxisCase& c : axis_cases) {
    const double expected = on_axis(c.radius, c.gap);
    const StudyPlan point = StudyPlan::prepare(circle_study(c.radius, c.gap, {{0, 0, 1}, {0, 0, 1}}));
    double x = 0, y = 0, value = -1;
    point.intensity_at(0, &x, &y, 1, &value);
    // The direct integral meets it to rounding and its evanescent cut (a millionth of the
    // tolerance); the tiles only to the tolerance their margin is sized for.
    EXPECT_NEAR(value, expected, direct(point) ? 1e-8 : 1e-3) << "R " << c.radius << " z " << c.gap << " (point)";
    const StudyPlan line = StudyPlan::prepare(circle_study(c.radius, c.gap, {{-c.radius, c.radius, 21}, {0, 0, 1}}));
    EXPECT_NEAR(line.run().at(0, 0, 10), expected, direct(line) ? 1e-8 : 1e-3)
        << "R " << c.radius << " z " << c.gap << " (line) " << line.summary();
  }
}

TEST(DirectIntegral, SmallGapsOfSmallOpeningsTakeTheDirectIntegral) {
  // Below a µm the tiles need thousands of plane waves a side for what the integral does
  // with a few hundred thousand nodes: the plan must not take the slower, coarser path.
  for (double gap : {0.3, 0.5, 1.0}) {
    const StudyPlan line = StudyPlan::prepare(circle_study(2, gap, {{-2, 2, 41}, {0, 0, 1}}));
    EXPECT_TRUE(direct(line)) << gap << ": " << line.summary();
  }
}

TEST(DirectIntegral, EitherPathsMapAgreesWithTheOthersWithinTheTolerance) {
  // A 41 × 41 map is small enough for the direct integral; an 81 × 81 map over the same
  // window, which holds every point of the first, always takes the tiles. Whichever the
  // plan picks for the small map, at their shared points the two agree within the tolerance.
  struct Case {
    double radius, gap;
  };
  for (const Case c : {Case{2, 10}}) {
    const StudyPlan small = StudyPlan::prepare(circle_study(c.radius, c.gap, {{-4, 4, 41}, {-4, 4, 41}}));
    const StudyPlan large = StudyPlan::prepare(circle_study(c.radius, c.gap, {{-4, 4, 81}, {-4, 4, 81}}));
    ASSERT_FALSE(direct(large)) << large.summary();
    const StudyResult a = small.run(), b = large.run();
    double worst = 0;
    for (int j = 0; j < 41; ++j)
      for (int i = 0; i < 41; ++i) worst = std::max(worst, std::fabs(a.at(0, j, i) - b.at(0, 2 * j, 2 * i)));
    EXPECT_LT(worst, 1e-3) << small.summary();
  }
}

TEST(DirectIntegral, MemoryIsPlannedForTheThreadsARunCanUse) {
  // One direction and one line: a run starts one thread however many are asked for, and
  // the plan says so; a limit that one thread's run fits is not refused.
  const StudyDefinition s = circle_study(1, 5, {{-5, 5, 65}, {-5, 5, 65}});
  const StudyPlan plan = StudyPlan::prepare(s);
  EXPECT_EQ(plan.working_memory(15), plan.working_memory(1));
  PlanOptions options;
  options.memory_limit = plan.working_memory(1) + (1u << 20);
  EXPECT_NO_THROW(StudyPlan::prepare(s, options));
}

}  // namespace

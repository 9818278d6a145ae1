// The exact model where a clear field, a large circle or a reversed grid once led it astray,
// against closed forms and against its other path to the same map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "proxsim/study.hpp"

namespace {

using namespace proxsim;
constexpr double pi = 3.14159265358979323846;
constexpr double lambda = 0.365;

StudyDefinition exact_study(std::vector<Shape> shapes, complex background, std::vector<double> gaps, Grid grid) {
  StudyDefinition s;
  s.model = Model::exact;
  s.mask.shapes = std::move(shapes);
  s.mask.background = background;
  s.spectrum.lines = {{lambda, 1}};
  s.gaps = std::move(gaps);
  s.grid = grid;
  return s;
}

double at_point(const StudyPlan& plan, std::size_t gap, double x, double y) {
  double value = 0;
  plan.intensity_at(gap, &x, &y, 1, &value);
  return value;
}

// On the axis of a disc of transmission t over a background b: U = b H(0) + (t − b) U_A,
// U_A the opening's field, e^{ikz} (1 − (z / r) e^{ik(r − z)}), r = √(z² + R²), so that
// |U|² = |t − (t − b) (z / r) e^{ik(r − z)}|².
double disc_on_axis(complex t, complex b, double radius, double z) {
  const double k = 2 * pi / lambda, r = std::hypot(z, radius);
  return std::norm(t - (t - b) * (z / r) * std::polar(1.0, k * (r - z)));
}

TEST(ExactBackground, DiscOnAClearFieldMeetsTheClosedFormOnItsAxis) {
  // A small map and a single point both take the direct integral.
  for (auto [t, b] : {std::pair<complex, complex>{0.0, 1.0}, {0.0, 0.5}, {complex(0.3, 0.2), 1.0}}) {
    const double radius = 1.5, z = 5.0;
    const StudyPlan plan = StudyPlan::prepare(exact_study({Circle{{0, 0}, radius, t}}, b, {z}, {{0, 0, 1}, {0, 0, 1}}));
    const double expected = disc_on_axis(t, b, radius, z);
    EXPECT_NEAR(at_point(plan, 0, 0, 0), expected, 1e-9) << "t " << t << ", b " << b;
    EXPECT_NEAR(plan.run().at(0, 0, 0), expected, 1e-9) << "t " << t << ", b " << b << " (map)";
  }
}

TEST(ExactBackground, DirectMapMeetsTheTiledMapOverAClearField) {
  // An opaque 3 µm square 5 µm behind: a 61 × 61 map is summed directly, a 161 × 31 map
  // (past the direct sum's 4096 points) by tiles. Where they share points they must agree
  // within the tiles' tolerance (a loose one keeps their margin, and the test, small),
  // whatever the background.
  const double tolerance = 3e-3;
  for (complex b : {complex(1, 0), complex(0.5, 0)}) {
    const std::vector<Shape> square = {Rectangle{-1.5, 1.5, -1.5, 1.5, {0, 0}}};
    const StudyResult direct = StudyPlan::prepare(exact_study(square, b, {5.0}, {{-3, 3, 61}, {-3, 3, 61}})).run();
    StudyDefinition by_tiles = exact_study(square, b, {5.0}, {{-8, 8, 161}, {-1.5, 1.5, 31}});
    by_tiles.source.tolerance = tolerance;
    const StudyResult tiled = StudyPlan::prepare(by_tiles).run();
    double worst = 0, peak = 0;
    for (std::size_t j = 0; j < tiled.ny(); ++j)
      for (std::size_t i = 0; i < tiled.nx(); ++i) {
        const long di = std::lround((tiled.x[i] + 3) / 0.1), dj = std::lround((tiled.y[j] + 3) / 0.1);
        if (di < 0 || di > 60) continue;
        const double d = direct.at(0, static_cast<std::size_t>(dj), static_cast<std::size_t>(di));
        worst = std::max(worst, std::fabs(d - tiled.at(0, j, i)));
        peak = std::max(peak, d);
      }
    EXPECT_LT(worst, tolerance) << "background " << b;
    EXPECT_LT(peak, 2.0 * std::norm(b)) << "background " << b;  // no 4.47 where a clear field is 1
  }
}

}  // namespace

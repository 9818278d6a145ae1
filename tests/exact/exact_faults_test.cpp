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

// The map of `s` on its grid and on the same grid taken from the other end along x and/or
// y; the second, put back in the first's order, must be the first.
double reversed_grid_difference(StudyDefinition s, bool reverse_x, bool reverse_y) {
  const StudyResult forward = StudyPlan::prepare(s).run();
  if (reverse_x) std::swap(s.grid.x.from, s.grid.x.to);
  if (reverse_y) std::swap(s.grid.y.from, s.grid.y.to);
  const StudyResult backward = StudyPlan::prepare(s).run();
  const std::size_t nx = forward.nx(), ny = forward.ny();
  double worst = 0;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const std::size_t bi = reverse_x ? nx - 1 - i : i, bj = reverse_y ? ny - 1 - j : j;
      EXPECT_NEAR(backward.x[bi], forward.x[i], 1e-12);
      EXPECT_NEAR(backward.y[bj], forward.y[j], 1e-12);
      worst = std::max(worst, std::fabs(backward.at(0, bj, bi) - forward.at(0, j, i)));
    }
  return worst;
}

TEST(ReversedGrid, ExactMapOnADescendingGridIsTheAscendingMapReversed) {
  // A mask with no symmetry, so that a map read in the wrong order shows; a small map (the
  // direct sum) and one past the direct sum's 4096 points (tiles, a loose tolerance keeping
  // their margin small).
  const std::vector<Shape> shapes = {Rectangle{-1.2, 0.8, -0.5, 1.5, {1, 0}}, Polygon{{{1, -1}, {2.5, -0.7}, {1.6, 0.4}}, {1, 0}}};
  struct Case {
    Grid grid;
    bool reverse_x, reverse_y;
  };
  for (const Case& c : {Case{{{-3, 3, 13}, {-2.5, 2, 10}}, true, true}, Case{{{-8, 8, 161}, {-1.5, 1.5, 31}}, true, false},
                        Case{{{-8, 8, 161}, {-1.5, 1.5, 31}}, false, true}}) {
    StudyDefinition s = exact_study(shapes, 0.0, {4.0}, c.grid);
    s.source.tolerance = 1e-2;
    EXPECT_LT(reversed_grid_difference(s, c.reverse_x, c.reverse_y), 1e-12) << c.grid.x.points << " × " << c.grid.y.points;
  }
}

TEST(ReversedGrid, SampledSourceChecksADescendingWindow) {
  // The source's sampling is checked over the map's window, whichever way the grid runs
  // (the check is the same for either model; the paraxial one's costs least).
  StudyDefinition s = exact_study({Rectangle{-1, 2, -1.5, 1, {1, 0}}}, 0.0, {10.0}, {{-6, 6, 2}, {-6, 6, 2}});
  s.model = Model::fresnel;
  s.source.shape = SourceShape::disc;
  s.source.half_angle = 0.01;
  EXPECT_LT(reversed_grid_difference(s, false, true), 1e-12);
}

}  // namespace

namespace {

TEST(LargeCircle, OnItsAxisMeetsTheClosedFormBeyondTheMargin) {
  // A clear disc far wider than the margin, 20 µm behind, on its axis: the tiles cut it to
  // their period. The closed form's edge wave, (z / r) e^{ikr}, comes from a ring wholly
  // beyond the margin, where every part of it arrives in phase: the cut leaves it out, so
  // the map can be off by up to 2 z / r + (z / r)², and no more (before the cut, the disc's
  // copies stacked up: 80.8 for 2 mm, 2208 for 5 mm). A loose tolerance keeps the margin,
  // and the test, small.
  const double tolerance = 1e-2;
  for (double radius : {1000.0, 2000.0, 5000.0}) {
    const double z = 20.0, a = z / std::hypot(z, radius);
    StudyDefinition s = exact_study({Circle{{0, 0}, radius, {1, 0}}}, 0.0, {z}, {{-1, 1, 3}, {-1, 1, 3}});
    s.source.tolerance = tolerance;
    const StudyPlan plan = StudyPlan::prepare(s);
    const StudyResult r = plan.run();
    EXPECT_NEAR(r.at(0, 1, 1), disc_on_axis(1.0, 0.0, radius, z), 2 * a + a * a + tolerance) << radius;
    EXPECT_NEAR(at_point(plan, 0, 0, 0), disc_on_axis(1.0, 0.0, radius, z), 2 * a + a * a + tolerance) << radius;
  }
}

}  // namespace

// The exact model held to the accuracy a study asks for ([exposure] tolerance), against
// fields computed here: the closed form on the axis of a circular opening, and the
// Rayleigh–Sommerfeld integral over a few rectangles by Gauss–Legendre quadrature.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "proxsim/study.hpp"

namespace {

using namespace proxsim;
using cplx = std::complex<double>;
constexpr double pi = 3.14159265358979323846;
constexpr double lambda = 0.365;
constexpr double k = 2 * pi / lambda;

// One direction along the axis (the default source), the i-line, a dark field.
StudyDefinition dark_field_study(std::vector<Shape> shapes, std::vector<double> gaps, Grid grid, double tolerance) {
  StudyDefinition s;
  s.model = Model::exact;
  s.mask.shapes = std::move(shapes);
  s.mask.background = 0.0;
  s.spectrum.lines = {{lambda, 1}};
  s.gaps = std::move(gaps);
  s.grid = grid;
  s.tolerance = tolerance;
  return s;
}

double at_point(const StudyPlan& plan, std::size_t gap, double x, double y) {
  double value = 0;
  plan.intensity_at(gap, &x, &y, 1, &value);
  return value;
}

TEST(ModelTolerance, HoldsTheAxisOfACircularOpeningToTheClosedForm) {
  // Rayleigh–Sommerfeld on the axis of an opening of radius R in a dark screen:
  // U = 1 − (z / √(z² + R²)) e^{ik(√(z² + R²) − z)}, relative to the incident wave.
  const double radius = 2.0;
  const std::vector<double> gaps = {2, 10, 50};
  // A line of 9 points through the axis, its middle one on it; from the default down to the
  // finest tolerance a study may ask.
  const Grid line{{-2, 2, 9}, {0, 0, 1}};
  for (double tolerance : {1e-3, 1e-6, 1e-8}) {
    SCOPED_TRACE(tolerance);
    const StudyPlan plan = StudyPlan::prepare(dark_field_study({Circle{{0, 0}, radius, {1, 0}}}, gaps, line, tolerance));
    const StudyResult map = plan.run();
    for (std::size_t g = 0; g < gaps.size(); ++g) {
      const double z = gaps[g], r = std::hypot(z, radius);
      const double expected = std::norm(1.0 - (z / r) * std::polar(1.0, k * (r - z)));
      EXPECT_NEAR(at_point(plan, g, 0, 0), expected, tolerance) << "gap " << z;
      EXPECT_NEAR(map.at(g, 0, 4), expected, tolerance) << "gap " << z << " (map)";
    }
  }
}

TEST(ModelTolerance, HoldsTheTilesOfAWiderOpeningToTheClosedForm) {
  // R = 10 µm at 2 µm: at the default the map takes the tiles (their copies a margin away
  // leave about 1e-4 on the axis), at 1e-4 a margin 4.6 times as wide, which the direct
  // integral undercuts.
  const double radius = 10, z = 2, r = std::hypot(z, radius);
  const double expected = std::norm(1.0 - (z / r) * std::polar(1.0, k * (r - z)));
  for (double tolerance : {1e-3, 1e-4}) {
    const StudyPlan plan =
        StudyPlan::prepare(dark_field_study({Circle{{0, 0}, radius, {1, 0}}}, {z}, {{-2, 2, 5}, {0, 0, 1}}, tolerance));
    EXPECT_NEAR(plan.run().at(0, 0, 2), expected, tolerance) << "tolerance " << tolerance;
  }
}

// The Rayleigh–Sommerfeld field of openings in a dark screen under normal incidence,
//   U(x, y, z) = (1 / 2π) ∫∫ z (1 − i k r) e^{ikr} / r³ dx' dy',  r = |(x − x', y − y', z)|,
// by 16-point Gauss–Legendre panels of at most 0.05 µm, across which k r turns by less than
// 1 rad (r ≥ z keeps the integrand smooth), divided by the incident wave's e^{ikz}.
cplx rayleigh_sommerfeld(const std::vector<Rectangle>& openings, double x, double y, double z) {
  static const double node[8] = {0.0950125098376374, 0.2816035507792589, 0.4580167776572274, 0.6178762444026438,
                                 0.7554044083550030, 0.8656312023878318, 0.9445750230732326, 0.9894009349916499};
  static const double weight[8] = {0.1894506104550685, 0.1826034150449236, 0.1691565193950025, 0.1495959888165767,
                                   0.1246289712555339, 0.0951585116824928, 0.0622535239386479, 0.0271524594117541};
  cplx sum = 0;
  for (const Rectangle& o : openings) {
    const int nx = static_cast<int>(std::ceil((o.x2 - o.x1) / 0.05)), ny = static_cast<int>(std::ceil((o.y2 - o.y1) / 0.05));
    const double hx = (o.x2 - o.x1) / nx / 2, hy = (o.y2 - o.y1) / ny / 2;
    for (int i = 0; i < nx; ++i)
      for (int a = 0; a < 16; ++a) {
        const double u = o.x1 + (2 * i + 1) * hx + (a < 8 ? -node[7 - a] : node[a - 8]) * hx;
        const double wu = weight[a < 8 ? 7 - a : a - 8] * hx;
        for (int j = 0; j < ny; ++j)
          for (int b = 0; b < 16; ++b) {
            const double v = o.y1 + (2 * j + 1) * hy + (b < 8 ? -node[7 - b] : node[b - 8]) * hy;
            const double wv = weight[b < 8 ? 7 - b : b - 8] * hy;
            const double r = std::sqrt((x - u) * (x - u) + (y - v) * (y - v) + z * z);
            sum += wu * wv * z * cplx(1, -k * r) * std::polar(1.0, k * r) / (r * r * r);
          }
      }
  }
  return sum / (2 * pi) * std::polar(1.0, -k * z);
}

TEST(ModelTolerance, HoldsAFewRectanglesToTheRayleighSommerfeldIntegral) {
  // Three openings of a micrometre or two at a gap of 2 µm, a line of the map across them and
  // single points beside it, at 1e-6.
  const std::vector<Rectangle> openings = {
      {-1.5, -0.5, -1, 1, {1, 0}}, {0.5, 1.5, -1, 1.5, {1, 0}}, {-0.5, 0.5, 1.2, 2.0, {1, 0}}};
  const double gap = 2, tolerance = 1e-6, row = 0.3;
  const std::vector<Shape> shapes(openings.begin(), openings.end());
  const StudyPlan plan = StudyPlan::prepare(dark_field_study(shapes, {gap}, {{-2, 2, 9}, {row, row, 1}}, tolerance));
  const StudyResult map = plan.run();
  for (std::size_t i = 0; i < map.nx(); ++i)
    EXPECT_NEAR(map.at(0, 0, i), std::norm(rayleigh_sommerfeld(openings, map.x[i], row, gap)), tolerance) << "x = " << map.x[i];
  for (const auto& [x, y] : {std::pair{0.0, 1.6}, std::pair{1.0, -0.9}, std::pair{-2.5, 0.0}})
    EXPECT_NEAR(at_point(plan, 0, x, y), std::norm(rayleigh_sommerfeld(openings, x, y, gap)), tolerance)
        << "at " << x << ", " << y;
}

}  // namespace

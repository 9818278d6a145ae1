// Sampled sources against the continuous ones over whole maps: every map of a table of masks
// under each named shape, at two tolerances, against an independent polar quadrature of the
// continuous source given to the engine as a points source.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace {

using proxsim::Rectangle;
using proxsim::Source;
using proxsim::SourcePoint;
using proxsim::SourceShape;
using proxsim::StudyDefinition;
using proxsim::StudyPlan;

// Gauss–Legendre nodes and weights on [a, b] (Newton on the Legendre recurrence).
void gauss_legendre(int n, double a, double b, std::vector<double>& nodes, std::vector<double>& weights) {
  nodes.clear();
  weights.clear();
  for (int i = 0; i < n; ++i) {
    double x = std::cos(M_PI * (i + 0.75) / (n + 0.5)), derivative = 0;
    for (int iteration = 0; iteration < 100; ++iteration) {
      double p0 = 1, p1 = x;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      derivative = n * (x * p1 - p0) / (x * x - 1);
      const double step = p1 / derivative;
      x -= step;
      if (std::fabs(step) < 1e-16) break;
    }
    nodes.push_back(0.5 * (a + b) + 0.5 * (b - a) * x);
    weights.push_back((b - a) / ((1 - x * x) * derivative * derivative));
  }
}

// The continuous source as a polar product rule: Gauss–Legendre in the radius (weighted by
// r and the radial density) times equal spokes, over each disc or ring of the shape. Its
// integrand, a map point's intensity over the source's directions, is smooth, so the rule
// converges far faster than any lattice; the tests check it against a rule twice as fine.
std::vector<SourcePoint> polar_source(const Source& s, int rings, int spokes) {
  std::vector<SourcePoint> points;
  auto ring = [&](double cx, double cy, double inner, double outer, bool gaussian, double weight) {
    std::vector<double> r, w;
    gauss_legendre(rings, inner, outer, r, w);
    for (std::size_t k = 0; k < r.size(); ++k) {
      const double density = gaussian ? std::exp(-r[k] * r[k] / (2 * s.sigma * s.sigma)) : 1.0;
      for (int j = 0; j < spokes; ++j) {
        const double phi = 2 * M_PI * (j + 0.5) / spokes;
        points.push_back({cx + r[k] * std::cos(phi), cy + r[k] * std::sin(phi), weight * w[k] * r[k] * density});
      }
    }
  };
  switch (s.shape) {
    case SourceShape::disc: ring(0, 0, 0, s.half_angle, false, 1); break;
    case SourceShape::annulus: ring(0, 0, s.inner, s.outer, false, 1); break;
    case SourceShape::gaussian: ring(0, 0, 0, 3 * s.sigma, true, 1); break;
    case SourceShape::quadrupole:
      for (int p = 0; p < 4; ++p) {
        const double angle = M_PI / 2 * p + (s.diagonal ? M_PI / 4 : 0);
        ring(s.centre * std::cos(angle), s.centre * std::sin(angle), 0, s.radius, false, 1);
      }
      break;
    default: break;
  }
  return points;
}

struct MaskCase {
  const char* name;
  std::vector<proxsim::Shape> shapes;
  proxsim::complex background;
  double gap;
  proxsim::Axis x, y;
};

std::vector<MaskCase> masks() {
  const double huge = 1e5;
  std::vector<proxsim::Shape> array;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) array.push_back(Rectangle{8.0 * i - 1.5, 8.0 * i + 1.5, 8.0 * j - 1.5, 8.0 * j + 1.5, {1, 0}});
  return {
      // The opening whose fringes meet inside it, where 5 x 5 probes missed the maxima.
      {"4 x 8 opening", {Rectangle{-2, 2, -4, 4, {1, 0}}}, 0, 30, {-4, 4, 41}, {-6, 6, 61}},
      {"3 x 3 array of 3 um squares", array, 0, 25, {-13, 13, 53}, {-13, 13, 53}},
      // A half plane given as a rectangle reaching 1e5 um: the far edges are seen from 1e5 away.
      {"half plane as a huge rectangle", {Rectangle{0, huge, -huge, huge, {1, 0}}}, 0, 30, {-7, 7, 141}, {-1, 1, 3}},
      // A phase edge: clear glass with a pi-shifted half.
      {"phase edge", {Rectangle{0, huge, -huge, huge, {-1, 0}}}, {1, 0}, 30, {-6, 6, 97}, {0, 0, 1}},
  };
}

std::vector<std::pair<const char*, Source>> sources() {
  Source disc, annulus, quadrupole, gaussian;
  disc.shape = SourceShape::disc;
  disc.half_angle = 0.03;
  annulus.shape = SourceShape::annulus;
  annulus.inner = 0.02;
  annulus.outer = 0.03;
  quadrupole.shape = SourceShape::quadrupole;
  quadrupole.radius = 0.008;
  quadrupole.centre = 0.025;
  gaussian.shape = SourceShape::gaussian;
  gaussian.sigma = 0.01;
  return {{"disc", disc}, {"annulus", annulus}, {"quadrupole", quadrupole}, {"gaussian", gaussian}};
}

StudyDefinition study_of(const MaskCase& mask, const Source& source) {
  StudyDefinition definition;
  definition.mask.shapes = mask.shapes;
  definition.mask.background = mask.background;
  definition.spectrum.lines = {{0.365, 1}};
  definition.gaps = {mask.gap};
  definition.grid.x = mask.x;
  definition.grid.y = mask.y;
  definition.source = source;
  return definition;
}

void expect_whole_maps_within(double tolerance) {
  for (const MaskCase& mask : masks())
    for (const auto& [name, shape] : sources()) {
      SCOPED_TRACE(std::string(mask.name) + ", " + name);
      Source source = shape;
      source.tolerance = tolerance;
      const StudyPlan plan = StudyPlan::prepare(study_of(mask, source));
      const proxsim::StudyResult sampled = plan.run();
      Source continuous;
      continuous.shape = SourceShape::points;
      continuous.points = polar_source(shape, 24, 96);
      const proxsim::StudyResult reference = StudyPlan::prepare(study_of(mask, continuous)).run();
      double worst = 0, worst_rule = 0;
      for (std::size_t k = 0; k < sampled.intensity.size(); ++k)
        worst = std::max(worst, std::fabs(sampled.intensity[k] - reference.intensity[k]));
      if (tolerance < 1e-3) {
        // The rule itself against one twice as fine, where it matters most.
        continuous.points = polar_source(shape, 48, 192);
        const proxsim::StudyResult finer = StudyPlan::prepare(study_of(mask, continuous)).run();
        for (std::size_t k = 0; k < finer.intensity.size(); ++k)
          worst_rule = std::max(worst_rule, std::fabs(finer.intensity[k] - reference.intensity[k]));
        EXPECT_LT(worst_rule, tolerance / 10) << "the reference rule is not converged";
      }
      EXPECT_LE(worst, tolerance) << plan.summary();
    }
}

TEST(SampledSource, WholeMapsWithinATolerance1e3OfTheContinuousSource) { expect_whole_maps_within(1e-3); }
TEST(SampledSource, WholeMapsWithinATolerance1e4OfTheContinuousSource) { expect_whole_maps_within(1e-4); }

TEST(SampledSource, APointAloneHasItsValueInAGrid) {
  // The case: (0, −1.3) in a 4 x 8 opening, alone and in a grid over the opening.
  for (const auto& [name, shape] : sources()) {
    SCOPED_TRACE(name);
    const MaskCase mask = masks().front();
    StudyDefinition alone = study_of(mask, shape);
    alone.grid.x = {0, 0, 1};
    alone.grid.y = {-1.3, -1.3, 1};
    StudyDefinition grid = study_of(mask, shape);
    grid.grid.x = {-4, 4, 41};   // x = 0 is point 20
    grid.grid.y = {-6.5, 6.5, 101};  // y = −1.3 is point 40
    const double one = StudyPlan::prepare(alone).run().at(0, 0, 0);
    const proxsim::StudyResult many = StudyPlan::prepare(grid).run();
    ASSERT_NEAR(many.y[40], -1.3, 1e-12);
    EXPECT_NEAR(one, many.at(0, 40, 20), shape.tolerance);
  }
}

TEST(SampledSource, RefusesAnglesThatAreNoDirectionOrPastTheParaxialModel) {
  struct Case {
    const char* name;
    Source source;
    const char* words;
  };
  Source disc;
  disc.shape = SourceShape::disc;
  disc.half_angle = 5;
  Source sheet;
  sheet.half_angle = M_PI / 2;
  Source points;
  points.shape = SourceShape::points;
  points.points = {{0, 0, 1}, {1.2, 1.2, 1}};
  Source gaussian;
  gaussian.shape = SourceShape::gaussian;
  gaussian.sigma = 0.3;  // cut at 0.9 rad
  Source annulus;
  annulus.shape = SourceShape::annulus;
  annulus.inner = 0.4;
  annulus.outer = 0.6;
  for (const Case& c : {Case{"disc of 5 rad", disc, "which is no direction"}, Case{"sheet of pi/2", sheet, "which is no direction"},
                        Case{"points", points, "direction 2 reaches"}, Case{"gaussian", gaussian, "Fresnel model stops meaning"},
                        Case{"annulus", annulus, "past the 0.5 rad"}}) {
    SCOPED_TRACE(c.name);
    try {
      StudyPlan::prepare(study_of(masks().front(), c.source));
      ADD_FAILURE() << "planned";
    } catch (const proxsim::StudyError& error) {
      EXPECT_EQ(error.kind(), proxsim::StudyError::Kind::input);
      EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
    }
  }
}

TEST(SampledSource, ChecksTheMemoryLimitBeforeSampling) {
  // 4 maps of 20001² points need 12.8 GB: refused at once, before a fine disc is sampled.
  Source disc;
  disc.shape = SourceShape::disc;
  disc.half_angle = 0.4;
  disc.tolerance = 1e-6;
  StudyDefinition definition = study_of(masks().front(), disc);
  definition.grid.x = {-10, 10, 20001};
  definition.grid.y = {-10, 10, 20001};
  definition.gaps = {10, 20, 30, 40};
  proxsim::PlanOptions options;
  options.memory_limit = std::size_t(32) << 20;
  try {
    StudyPlan::prepare(definition, options);
    FAIL() << "planned";
  } catch (const proxsim::StudyError& error) {
    EXPECT_EQ(error.kind(), proxsim::StudyError::Kind::memory);
    EXPECT_NE(std::string(error.what()).find("32.0 MiB"), std::string::npos) << error.what();
  }
}

}  // namespace

// CDs through the resist's depth and the sidewall angle, on an intensity known in closed
// form, against edges found here by bisection.
#include <gtest/gtest.h>

#include <cmath>

#include "stack/depth_cd.h"

namespace {

using proxsim::stack::DepthCds;

// A bright line whose width grows linearly with depth: I(x, z) = exp(−x² / 2σ(z)²),
// σ(z) = σ0 (1 + a z). A positive resist of threshold T clears |x| < σ(z) √(2 ln(1/T)).
constexpr double sigma0 = 1.2, growth = 0.15, threshold = 0.3;
double sigma(double z) { return sigma0 * (1 + growth * z); }
double intensity(double x, double z) { return std::exp(-x * x / (2 * sigma(z) * sigma(z))); }

// The right edge by bisection on I(x, z) = T / dose over [0, 10].
double right_edge(double z, double dose) {
  double a = 0, b = 10;
  for (int k = 0; k < 200; ++k) {
    const double m = 0.5 * (a + b);
    (dose * intensity(m, z) >= threshold ? a : b) = m;
  }
  return 0.5 * (a + b);
}

proxsim::StudyDefinition study(proxsim::Feature feature) {
  proxsim::StudyDefinition d;
  d.spectrum = proxsim::spectrum_preset("i");
  d.gaps = {20};
  proxsim::FilmStack s;
  s.layers = {proxsim::StackLayer{"resist", 1.5, {"", {{0, {1.7, 0.0}}}}}};
  s.substrate = proxsim::index_preset("glass");
  d.stack = s;
  proxsim::Resist r;
  r.threshold = threshold;
  r.doses = {1.0, 1.25};
  r.tone = feature == proxsim::Feature::clear ? proxsim::Tone::positive : proxsim::Tone::negative;
  d.resist = r;
  proxsim::Measurement m;
  m.name = "line";
  m.cut = proxsim::Cut{true, 0, -8, 8};
  m.feature = feature;
  d.measurements = {m};
  return d;
}

TEST(DepthCds, TopMiddleBottomAndTheWallAgainstBisection) {
  // Positive tone measures the clear line, negative tone the line that stays: the same
  // edges. The resist's wall beside the clear line widening downward is undercut (more than
  // 90°); the resist line widening downward has a foot (less than 90°).
  for (const proxsim::Feature feature : {proxsim::Feature::clear, proxsim::Feature::resist}) {
    const proxsim::StudyDefinition d = study(feature);
    const auto at = [](std::size_t, double depth, const double* x, const double*, std::size_t n, double* out) {
      for (std::size_t k = 0; k < n; ++k) out[k] = intensity(x[k], depth);
    };
    const DepthCds cds = proxsim::stack::measure_at_depths(d, at);
    ASSERT_EQ(cds.cd_top.size(), 2u);  // one measurement, one gap, two doses
    for (std::size_t r = 0; r < 2; ++r) {
      const double dose = d.resist->doses[r];
      EXPECT_NEAR(cds.cd_top[r], 2 * right_edge(0, dose), 1e-9);
      EXPECT_NEAR(cds.cd_middle[r], 2 * right_edge(0.75, dose), 1e-9);
      EXPECT_NEAR(cds.cd_bottom[r], 2 * right_edge(1.5, dose), 1e-9);
      // The right edge moves by d/dz (σ(z) c) = σ0 a c with depth, the left by its negative.
      const double slope = (right_edge(1.5, dose) - right_edge(0, dose)) / 1.5;
      const double lean = std::atan(slope) * 180 / M_PI;
      const double want = feature == proxsim::Feature::clear ? 90 + lean : 90 - lean;
      EXPECT_NEAR(cds.sidewall_angle[r], want, 1e-7);
    }
    EXPECT_GE(cds.angle_depths.size(), 3u);
  }
}

TEST(DepthCds, TheWallAngleIsNinetyForAVerticalWallAndTellsAFootFromAnUndercut) {
  using proxsim::Feature;
  EXPECT_DOUBLE_EQ(proxsim::stack::sidewall_angle(0, 0, Feature::resist), 90);
  // A resist line widening downward: left edge moves left, right edge right: a foot.
  EXPECT_NEAR(proxsim::stack::sidewall_angle(-1, 1, Feature::resist), 45, 1e-12);
  // A clear space narrowing downward: the resist around it has a foot too.
  EXPECT_NEAR(proxsim::stack::sidewall_angle(1, -1, Feature::clear), 45, 1e-12);
  EXPECT_NEAR(proxsim::stack::sidewall_angle(-1, 1, Feature::clear), 135, 1e-12);
}

// Every plane the depth CDs ask for lies in the resist, its last at the bottom itself, for
// thin films whose planes thickness × k / (planes − 1) round past the thickness.
TEST(DepthCds, ThePlanesStayInsideThinResists) {
  // With n = 1.3 at i-line the films of 0.1 and 0.2 take 7 and 13 planes, counts whose last
  // plane rounds above the thickness.
  for (const double thickness : {0.1, 0.2, 0.3, 0.7, 1.5}) {
    SCOPED_TRACE(thickness);
    proxsim::StudyDefinition d = study(proxsim::Feature::clear);
    d.stack->layers[0].thickness = thickness;
    d.stack->layers[0].index.table = {{0, {1.3, 0.0}}};
    double deepest = -1;
    const auto at = [&](std::size_t, double depth, const double* x, const double*, std::size_t n, double* out) {
      EXPECT_GE(depth, 0);
      EXPECT_LE(depth, thickness);
      deepest = std::max(deepest, depth);
      for (std::size_t k = 0; k < n; ++k) out[k] = intensity(x[k], depth);
    };
    const DepthCds cds = proxsim::stack::measure_at_depths(d, at);
    EXPECT_EQ(deepest, thickness);
    EXPECT_EQ(cds.angle_depths.back(), thickness);
  }
}

// A line that prints in the top of the resist alone has CDs at the top, none at the middle
// and bottom, and no sidewall angle: its edges do not run through the resist.
TEST(DepthCds, NoWallWhereTheEdgeDoesNotRunThroughTheResist) {
  const proxsim::StudyDefinition d = study(proxsim::Feature::clear);
  const auto at = [](std::size_t, double depth, const double* x, const double*, std::size_t n, double* out) {
    for (std::size_t k = 0; k < n; ++k) out[k] = intensity(x[k], depth) * (depth < 0.5 ? 1.0 : 0.1);
  };
  const DepthCds cds = proxsim::stack::measure_at_depths(d, at);
  ASSERT_EQ(cds.cd_top.size(), 2u);
  for (std::size_t r = 0; r < 2; ++r) {
    EXPECT_NEAR(cds.cd_top[r], 2 * right_edge(0, d.resist->doses[r]), 1e-9);
    EXPECT_TRUE(std::isnan(cds.cd_middle[r]));
    EXPECT_TRUE(std::isnan(cds.cd_bottom[r]));
    EXPECT_TRUE(std::isnan(cds.sidewall_angle[r])) << cds.sidewall_angle[r];
  }
}

}  // namespace

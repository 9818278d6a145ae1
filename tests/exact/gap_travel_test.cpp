// A travel of the gap against sums of single-gap maps written here: a periodic mask's closed
// form against a composite Gauss–Legendre rule (its own five-point table, not the engine's
// rule), the displacement Talbot property of a grating, and a finite mask's quadrature.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "proxsim/study.hpp"

namespace {

using namespace proxsim;
constexpr double pi = 3.14159265358979323846;
constexpr double lambda = 0.365;

// The five-point Gauss–Legendre rule on [-1, 1], from a standard table.
constexpr double node5[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831, 0.9061798459386640};
constexpr double weight5[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                               0.2369268850561891};

// The travel's gaps and weights (summing to 1): the five-point rule on each of `pieces`
// equal parts of the interval, weighed by the travel's own weight.
void composite_rule(const GapTravel& travel, int pieces, std::vector<double>& gaps, std::vector<double>& weights) {
  const double h = (travel.to - travel.from) / pieces;
  double total = 0;
  for (int p = 0; p < pieces; ++p)
    for (int k = 0; k < 5; ++k) {
      const double z = travel.from + h * (p + 0.5 + node5[k] / 2);
      const double s = (z - travel.centre()) / (travel.sigma > 0 ? travel.sigma : 1);
      gaps.push_back(z);
      weights.push_back(weight5[k] * (travel.weight == GapTravel::Weight::gaussian ? std::exp(-s * s / 2) : 1.0));
      total += weights.back();
    }
  for (double& w : weights) w /= total;
}

// The map of `study` summed over single-gap maps at the composite rule's gaps.
std::vector<double> summed_map(StudyDefinition study, const GapTravel& travel, int pieces) {
  std::vector<double> gaps, weights;
  composite_rule(travel, pieces, gaps, weights);
  study.gap_travel.reset();
  study.gaps = gaps;
  const StudyResult maps = StudyPlan::prepare(study).run();
  const std::size_t size = maps.nx() * maps.ny();
  std::vector<double> sum(size, 0.0);
  for (std::size_t g = 0; g < gaps.size(); ++g)
    for (std::size_t e = 0; e < size; ++e) sum[e] += weights[g] * maps.intensity[g * size + e];
  return sum;
}

std::vector<double> travel_map(StudyDefinition study, const GapTravel& travel) {
  study.gaps.clear();
  study.gap_travel = travel;
  return StudyPlan::prepare(study).run().intensity;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double most = 0;
  for (std::size_t e = 0; e < a.size(); ++e) most = std::max(most, std::fabs(a[e] - b[e]));
  return most;
}

StudyDefinition grating(double pitch, double width) {
  StudyDefinition s;
  s.model = Model::exact;
  s.mask.background = 0;
  s.mask.lattice = Lattice{{pitch, 0}, {0, 1}};
  s.mask.shapes = {Rectangle{-width / 2, width / 2, -0.5, 0.5, {1, 0}}};
  s.spectrum.lines = {{lambda, 1}};
  s.source.shape = SourceShape::points;
  s.source.points = {{0, 0, 1}};
  s.grid = {{-pitch, pitch, 41}, {0, 0, 1}};
  return s;
}

StudyDefinition hole_lattice() {
  StudyDefinition s = grating(1.1, 0.5);
  s.mask.lattice = Lattice{{1.1, 0}, {0.3, 0.9}};
  s.mask.shapes = {Circle{{0, 0}, 0.3, {1, 0}}};
  s.mask.background = {0.2, 0.1};
  s.source.points = {{0, 0, 0.5}, {0.04, -0.02, 0.3}, {-0.03, 0.05, 0.2}};
  s.grid = {{-1, 1, 15}, {-1, 1, 11}};
  return s;
}

GapTravel uniform(double from, double to) { return {from, to, GapTravel::Weight::uniform, 0}; }
GapTravel gaussian(double from, double to, double sigma) { return {from, to, GapTravel::Weight::gaussian, sigma}; }

TEST(GapTravel, APeriodicMasksClosedFormIsTheQuadratureOfItsMaps) {
  // Small gaps keep evanescent orders in the sums (the grating's second order decays as
  // e^{−18 z}); the Gaussians are cut 7.5 sigma out, where their tails weigh 6e-14.
  struct Case {
    const char* name;
    StudyDefinition study;
    GapTravel travel;
  };
  const Case cases[] = {
      {"grating, uniform", grating(0.5, 0.25), uniform(0.4, 1.3)},
      {"grating, gaussian", grating(0.5, 0.25), gaussian(0.5, 1.1, 0.04)},
      {"oblique lattice, tilted source, uniform", hole_lattice(), uniform(2, 3.5)},
      {"oblique lattice, tilted source, gaussian", hole_lattice(), gaussian(0.3, 0.9, 0.04)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> closed = travel_map(c.study, c.travel);
    const std::vector<double> summed = summed_map(c.study, c.travel, 40);
    ASSERT_EQ(closed.size(), summed.size());
    EXPECT_LT(largest_difference(closed, summed), 1e-10);
    // The average is not any one gap's map.
    StudyDefinition one = c.study;
    one.gaps = {c.travel.centre()};
    EXPECT_GT(largest_difference(closed, StudyPlan::prepare(one).run().intensity), 1e-3);
  }
}

TEST(GapTravel, ATalbotLengthOfTravelForgetsTheStartGap) {
  // A grating of pitch p between λ and 2λ passes its orders 0 and ±1 alone (the rest decay as
  // e^{−18 z} and are gone by 20 µm). Its intensity repeats over the exact self-imaging length
  // z_T = 2π / (k0 − kz1) = λ / (1 − √(1 − (λ/p)²)), where the cross terms of orders 0 and ±1
  // turn once; averaged over z_T they vanish whatever the start, and what is left is the same
  // (displacement Talbot lithography). The paraxial Talbot length 2p²/λ is 19 % longer and
  // does not forget the start.
  const double pitch = 0.5;
  const StudyDefinition study = grating(pitch, 0.25);
  const double exact_talbot = lambda / (1 - std::sqrt(1 - (lambda / pitch) * (lambda / pitch)));
  const double paraxial_talbot = 2 * pitch * pitch / lambda;
  const std::vector<double> starts = {20, 20.31, 21.7};
  const std::vector<double> first = travel_map(study, uniform(starts[0], starts[0] + exact_talbot));
  const std::vector<double> first_paraxial = travel_map(study, uniform(starts[0], starts[0] + paraxial_talbot));
  for (std::size_t s = 1; s < starts.size(); ++s) {
    SCOPED_TRACE(starts[s]);
    EXPECT_LT(largest_difference(first, travel_map(study, uniform(starts[s], starts[s] + exact_talbot))), 1e-10);
    EXPECT_GT(largest_difference(first_paraxial, travel_map(study, uniform(starts[s], starts[s] + paraxial_talbot))), 1e-3);
  }
  // What is left: |c0|² + |c1|² + |c−1|² + 2 Re(c1 conj(c−1) e^{2iGx}) of the orders
  // c0 = w/p, c±1 = sin(π w/p)/π, G = 2π/p: 1/4 + (2/π²)(1 + cos 2Gx) for lines half the pitch.
  const double c0 = 0.5, c1 = 1 / pi;
  EXPECT_NEAR(first[20], c0 * c0 + 4 * c1 * c1, 1e-10);  // x = 0, the line's centre
  EXPECT_NEAR(first[15], c0 * c0, 1e-10);                // x = −p/4, where cos 2Gx = −1
}

TEST(GapTravel, AFiniteMasksTravelIsTheQuadratureOfSingleGaps) {
  StudyDefinition s;
  s.model = Model::exact;
  s.tolerance = 1e-5;
  s.mask.background = 0;
  s.mask.shapes = {Rectangle{-1, 1, -0.6, 0.6, {1, 0}}, Rectangle{1.5, 2.1, -0.6, 0.6, {1, 0}}};
  s.spectrum.lines = {{lambda, 1}};
  s.source.shape = SourceShape::points;
  s.source.points = {{0, 0, 1}};
  s.grid = {{-2, 3, 26}, {0, 0, 1}};
  for (const GapTravel& travel : {uniform(3, 3.4), gaussian(3, 3.4, 0.04)}) {
    SCOPED_TRACE(travel.weight == GapTravel::Weight::gaussian ? "gaussian" : "uniform");
    const std::vector<double> travelled = travel_map(s, travel);
    EXPECT_LT(largest_difference(travelled, summed_map(s, travel, 4)), 1e-4);
    StudyDefinition one = s;
    one.gaps = {travel.centre()};
    EXPECT_GT(largest_difference(travelled, StudyPlan::prepare(one).run().intensity), 1e-4);
  }
}

}  // namespace

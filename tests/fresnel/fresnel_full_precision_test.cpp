// The exact Fresnel integrals: published values, symmetry and limits, and a seeded
// sweep against the independent quadruple-precision evaluation of quad_fresnel.h.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fresnel/fresnel_full_precision.h"
#include "quad_fresnel.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double pi = 3.141592653589793;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Distance from the exact value in units of the last place of that value (the unit of
// the smallest subnormal for values that small).
double ulp_of(double v) {
  const double a = std::fabs(v);
  const double up = std::nextafter(a, inf) - a;
  return up > 0 ? up : std::numeric_limits<double>::denorm_min();
}

struct published_value {
  double x, c, s;
};

// Ten-decimal values as printed in the standard tables of the Fresnel integrals
// (C(1) and S(1) as quoted for this project; the others agree with a 50-digit evaluation).
const published_value published[] = {
    {0.5, 0.4923442259, 0.0647324329},  {1.0, 0.7798934004, 0.4382591474},
    {1.5, 0.4452611760, 0.6975049601},  {2.0, 0.4882534061, 0.3434156784},
    {3.0, 0.6057207893, 0.4963129990},  {5.0, 0.5636311887, 0.4991913819},
    {10.0, 0.4998986942, 0.4681699786}, {20.0, 0.4999873350, 0.4840845359},
    {25.0, 0.5127323855, 0.4999935155}, {100.0, 0.4999998987, 0.4968169011},
    {1000.0, 0.4999999999, 0.4996816901},
};

TEST(FresnelExact, MatchesPublishedTables) {
  for (const published_value& p : published) {
    double c, s;
    fresnel_full_precision(p.x, &c, &s);
    EXPECT_NEAR(c, p.c, 0.51e-10) << "C(" << p.x << ")";
    EXPECT_NEAR(s, p.s, 0.51e-10) << "S(" << p.x << ")";
  }
}

// Near 0 the integrands are 1 - (pi t^2/2)^2 / 2 and pi t^2 / 2, so
// C(x) = x - pi^2 x^5 / 40 and S(x) = pi x^3 / 6 - pi^3 x^7 / 336 to far below an ulp.
TEST(FresnelExact, FollowsTheLeadingTermsNearZero) {
  const double xs[] = {1e-300, 1e-100, 1e-20, 1e-8, 1e-4, 1e-3};
  for (double x : xs) {
    double c, s;
    fresnel_full_precision(x, &c, &s);
    const double x3 = x * x * x;
    const double c_expected = x - pi * pi * x * x3 * x / 40.0;
    const double s_expected = pi * x3 / 6.0 - pi * pi * pi * x3 * x3 * x / 336.0;
    EXPECT_NEAR(c, c_expected, 2 * ulp_of(c_expected)) << x;
    EXPECT_NEAR(s, s_expected, 2 * ulp_of(s_expected)) << x;
  }
}

TEST(FresnelExact, SpecialArguments) {
  const double denorm = std::numeric_limits<double>::denorm_min();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct special_case {
    double x, c, s;
  };
  const special_case cases[] = {
      {0.0, 0.0, 0.0},
      {-0.0, -0.0, -0.0},
      {denorm, denorm, 0.0},  // C(x) = x and S(x) ~ x^3 underflow exactly
      {-denorm, -denorm, -0.0},
      {inf, 0.5, 0.5},
      {-inf, -0.5, -0.5},
      {std::numeric_limits<double>::max(), 0.5, 0.5},
      {-std::numeric_limits<double>::max(), -0.5, -0.5},
      {1e17, 0.5, 0.5},  // 1/(pi x) is below half an ulp of 1/2
  };
  for (const special_case& k : cases) {
    double c, s;
    fresnel_full_precision(k.x, &c, &s);
    EXPECT_TRUE(same_bits(c, k.c)) << k.x << ": C = " << c;
    EXPECT_TRUE(same_bits(s, k.s)) << k.x << ": S = " << s;
  }
  double c = 0, s = 0;
  fresnel_full_precision(nan, &c, &s);
  EXPECT_TRUE(std::isnan(c));
  EXPECT_TRUE(std::isnan(s));
}

TEST(FresnelExact, IsOddBitForBit) {
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> exponent(-20.0, 60.0);
  for (int i = 0; i < 2000; ++i) {
    const double x = std::exp2(exponent(rng));
    double c, s, cm, sm;
    fresnel_full_precision(x, &c, &s);
    fresnel_full_precision(-x, &cm, &sm);
    ASSERT_TRUE(same_bits(cm, -c) && same_bits(sm, -s)) << x;
  }
}

// Where the method changes: the end of the power series, the midpoints between the
// Taylor nodes (where the steps are longest), the start of the asymptotic form, and
// where the result becomes 1/2; and 20, where the tables jump to 1/2.
std::vector<double> method_joints() {
  std::vector<double> joints = {0.5625, 6.0, 20.0, 18014398509481984.0};
  for (int k = 5; k < 48; ++k) joints.push_back((k + 0.5) / 8.0);
  return joints;
}

// Neighbouring arguments give neighbouring values across every joint: the change is the
// slope times the step, plus rounding.
TEST(FresnelExact, HasNoJumps) {
  for (double joint : method_joints()) {
    double below = joint;
    for (int i = 0; i < 4; ++i) below = std::nextafter(below, 0.0);
    double above = joint;
    for (int i = 0; i < 4; ++i) above = std::nextafter(above, inf);
    double c0, s0, c1, s1;
    fresnel_full_precision(below, &c0, &s0);
    fresnel_full_precision(above, &c1, &s1);
    const double allowed = (above - below) + 4 * ulp_of(0.5);
    EXPECT_LE(std::fabs(c1 - c0), allowed) << joint;
    EXPECT_LE(std::fabs(s1 - s0), allowed) << joint;
  }
}

#if PROXSIM_HAVE_QUAD

// The two quadruple-precision paths agree where both hold, so either checks the other:
// quadrature against the power series below 4 and against the asymptotic series from 8.
TEST(QuadReference, QuadratureAgreesWithSeriesAndAsymptotics) {
  struct reference_case {
    double x;
    bool asymptotic;  // compare with the asymptotic series instead of the power series
  };
  const reference_case cases[] = {{0.3, false}, {1.0, false},  {2.5, false},   {3.9, false},
                                  {8.0, true},  {9.75, true},  {11.999, true}};
  for (const reference_case& k : cases) {
    quad cg, sg, co, so;
    quad_fresnel::fresnel_gauss(k.x, &cg, &sg);
    if (k.asymptotic)
      quad_fresnel::fresnel_asymptotic(k.x, &co, &so);
    else
      quad_fresnel::fresnel_series(k.x, &co, &so);
    EXPECT_LT(static_cast<double>(quad_fresnel::abs_q(cg - co)), 1e-25) << k.x;
    EXPECT_LT(static_cast<double>(quad_fresnel::abs_q(sg - so)), 1e-25) << k.x;
  }
}

struct sweep_range {
  double lo, hi;
  bool logarithmic;
  int count;
};

double error_in_ulps(double got, quad exact) {
  return static_cast<double>(quad_fresnel::abs_q(static_cast<quad>(got) - exact)) /
         ulp_of(static_cast<double>(exact));
}

// Every range of the method, densely where it works hardest (the Taylor steps up to 6)
// and across all magnitudes beyond. The bound, 2 ulp, is about 4e-16 relative.
TEST(FresnelExact, AgreesWithQuadPrecisionWithinTwoUlps) {
  const sweep_range ranges[] = {
      {1e-310, 1e-3, true, 300}, {1e-3, 0.5625, false, 300},  {0.5625, 6.0, false, 3000},
      {6.0, 12.0, false, 500},   {12.0, 1e4, true, 300},      {1e4, 1e17, true, 300},
  };
  std::mt19937_64 rng(20240508);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const sweep_range& r : ranges) {
    double worst_c = 0, worst_s = 0;
    for (int i = 0; i < r.count; ++i) {
      const double t = unit(rng);
      const double x = r.logarithmic ? std::exp(std::log(r.lo) + (std::log(r.hi) - std::log(r.lo)) * t)
                                     : r.lo + (r.hi - r.lo) * t;
      double c, s;
      fresnel_full_precision(x, &c, &s);
      quad cq, sq;
      quad_fresnel::fresnel(x, &cq, &sq);
      const double ec = error_in_ulps(c, cq);
      const double es = error_in_ulps(s, sq);
      worst_c = std::max(worst_c, ec);
      worst_s = std::max(worst_s, es);
      ASSERT_LE(ec, 2.0) << "C(" << x << ") = " << c;
      ASSERT_LE(es, 2.0) << "S(" << x << ") = " << s;
    }
    RecordProperty("worst_ulps", std::to_string(worst_c) + " " + std::to_string(worst_s));
  }
  for (double joint : method_joints()) {
    const double sides[] = {std::nextafter(joint, 0.0), joint, std::nextafter(joint, inf)};
    for (double x : sides) {
      double c, s;
      fresnel_full_precision(x, &c, &s);
      quad cq, sq;
      quad_fresnel::fresnel(x, &cq, &sq);
      EXPECT_LE(error_in_ulps(c, cq), 2.0) << "C(" << x << ")";
      EXPECT_LE(error_in_ulps(s, sq), 2.0) << "S(" << x << ")";
    }
  }
}

// At the nodes k/8 the Taylor step is zero and the result is the stored node value,
// which must be the double nearest the quad value.
TEST(FresnelExact, NodeValuesAreCorrectlyRounded) {
  for (int k = 5; k < 48; ++k) {
    const double x = k / 8.0;
    double c, s;
    fresnel_full_precision(x, &c, &s);
    quad cq, sq;
    quad_fresnel::fresnel(x, &cq, &sq);
    EXPECT_EQ(c, static_cast<double>(cq)) << x;
    EXPECT_EQ(s, static_cast<double>(sq)) << x;
  }
}

#endif

}  // namespace

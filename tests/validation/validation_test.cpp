// Whole runs against textbook Fresnel diffraction: a knife edge, a long slit and a
// square opening at several Fresnel numbers, a phase edge, and a knife edge blurred by
// the collimation half-angle. Exact mode must reproduce the physics to 1e-6 and better;
// table mode must stay within the documented errors of its lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "validation_support.h"

namespace {

using namespace validation;

struct mode_case {
  const char* name;
  int mode;
};
const mode_case modes[] = {{"tables", fresnel_mode_tables}, {"exact", fresnel_mode_full_precision}};

// How far an intensity |X|^2 k may move when each of the two real parts of X carries an
// error up to `component_error`: the modulus moves by up to sqrt(2) times that.
double intensity_bound(double modulus, double power, double k, double component_error) {
  const double e = std::sqrt(2.0) * component_error;
  return k * (std::pow(modulus + e, power) - std::pow(modulus, power));
}

// v ranges over -4..8 in steps of 1/8, so that the textbook points fall on the grid.
const grid knife_grid = {-8.0, 16.0, 96};

double lit_depth(const grid& g, int i) { return scale * column_x(g, i); }

TEST(KnifeEdge, QuarterOfTheIncidentIntensityAtTheGeometricEdge) {
  for (const mode_case& m : modes) {
    ASSERT_EQ(run_ok, run_mask(knife_grid, knife_edge(), m.mode));
    const int edge = 32;  // x = 0
    ASSERT_EQ(column_x(knife_grid, edge), 0.0);
    EXPECT_EQ(sim_state.intensity[edge][0], 0.25) << m.name;
    EXPECT_EQ(sim_state.intensity[edge][1], 0.25) << m.name;
  }
}

// Ten-digit values of ((1/2 + C(v))^2 + (1/2 + S(v))^2) / 2 from a 30-digit evaluation.
TEST(KnifeEdge, ProfileMatchesTheTextbookIntensity) {
  struct textbook_point {
    double v, intensity;
  };
  const textbook_point points[] = {
      {-2.0, 0.01232831613}, {-1.0, 0.04107612423}, {0.0, 0.25}, {2.0, 0.8439974006}};
  for (const mode_case& m : modes) {
    ASSERT_EQ(run_ok, run_mask(knife_grid, knife_edge(), m.mode));
    for (int i = 0; i <= knife_grid.x_steps; ++i) {
      const double v = lit_depth(knife_grid, i);
      const double got = sim_state.intensity[i][0];
      const double expected = knife_edge_intensity(v);
      double c, s;
      fresnel_full_precision(v, &c, &s);
      const double modulus = std::hypot(0.5 + c, 0.5 + s);
      const double allowed =
          m.mode == fresnel_mode_full_precision ? 1e-12 : intensity_bound(modulus, 2, 0.5, lookup_error(v));
      ASSERT_NEAR(got, expected, allowed) << m.name << " at v = " << v;
      for (const textbook_point& p : points) {
        if (p.v == v && m.mode == fresnel_mode_full_precision) {
          EXPECT_NEAR(got, p.intensity, 1e-10) << v;
        }
      }
    }
  }
}

// The first maximum of the lit side, located by a parabola through the largest sample
// and its neighbours: 1.3704429197 at v = 1.2171982507 Fresnel units.
TEST(KnifeEdge, FirstMaximumOfTheFringes) {
  const grid near_peak = {2.2, 2.7, 140};  // v from 1.10 to 1.35
  struct expectation {
    int mode;
    double location_tolerance, value_tolerance;
  };
  const expectation cases[] = {{fresnel_mode_full_precision, 2e-6, 1e-6}, {fresnel_mode_tables, 0.01, 2.5e-3}};
  for (const expectation& e : cases) {
    ASSERT_EQ(run_ok, run_mask(near_peak, knife_edge(), e.mode));
    int top = 1;
    for (int i = 1; i < near_peak.x_steps; ++i) {
      if (sim_state.intensity[i][0] > sim_state.intensity[top][0]) top = i;
    }
    ASSERT_GT(top, 1);
    ASSERT_LT(top, near_peak.x_steps - 1);
    const double ym = sim_state.intensity[top - 1][0];
    const double y0 = sim_state.intensity[top][0];
    const double yp = sim_state.intensity[top + 1][0];
    const double h = lit_depth(near_peak, top + 1) - lit_depth(near_peak, top);
    const double shift = 0.5 * (ym - yp) / (ym - 2 * y0 + yp);
    const double v_peak = lit_depth(near_peak, top) + shift * h;
    const double i_peak = y0 - 0.25 * (ym - yp) * shift;
    EXPECT_NEAR(v_peak, 1.2171982507, e.location_tolerance) << e.mode;
    EXPECT_NEAR(i_peak, 1.3704429197, e.value_tolerance) << e.mode;
  }
}

// On the axis of an opening of half-width a Fresnel units (Fresnel number N = a^2 / 2)
// the x integral is 2 C(a) + 2i S(a). A long slit gives 2 (C^2 + S^2), a square
// 4 (C^2 + S^2)^2; both tend to 1 for a wide opening and oscillate on the way.
// Ten-digit values from a 30-digit evaluation.
struct opening_case {
  double a;
  double slit, square;
};
const opening_case openings[] = {
    {0.3, 0.1796804682, 0.03228507065}, {0.7, 0.9295443710, 0.8640527377},
    {1.0, 1.600609592, 2.561951067},    {1.2, 1.800959681, 3.243455773},
    {1.5, 1.369541368, 1.875643560},    {2.0, 0.7126514334, 0.5078720655},
    {3.2, 1.139036506, 1.297404163},    {4.5, 0.9305925603, 0.8660025133},
    {10.0, 0.9381636666, 0.8801510654},
};

TEST(Openings, OnAxisIntensityAgainstTheFresnelNumber) {
  const grid centre = {-1.0, 1.0, 2, -1.0, 1.0, 2};  // (1, 1) is the origin
  for (const mode_case& m : modes) {
    for (const opening_case& o : openings) {
      const double b = o.a / scale;  // half-width in length units
      double c, s;
      fresnel_full_precision(o.a, &c, &s);
      const double modulus = 2 * std::hypot(c, s);  // |2 C(a) + 2i S(a)|
      const double component_error = 2 * lookup_error(o.a);
      const double exact_tolerance = 1e-9;  // the ten digits of the table

      ASSERT_EQ(run_ok, run_mask(centre, {aperture(1, -b, b, -far_edge, far_edge)}, m.mode));
      const double slit = sim_state.intensity[1][1];
      ASSERT_EQ(run_ok, run_mask(centre, {aperture(1, -b, b, -b, b)}, m.mode));
      const double square = sim_state.intensity[1][1];
      if (m.mode == fresnel_mode_full_precision) {
        EXPECT_NEAR(slit, o.slit, exact_tolerance) << "slit, a = " << o.a;
        EXPECT_NEAR(square, o.square, exact_tolerance * o.square) << "square, a = " << o.a;
      } else {
        EXPECT_NEAR(slit, o.slit, intensity_bound(modulus, 2, 0.5, component_error) + 1e-9)
            << "slit, a = " << o.a;
        EXPECT_NEAR(square, o.square, intensity_bound(modulus, 4, 0.25, component_error) + 1e-9)
            << "square, a = " << o.a;
      }
    }
  }
}

// Two half-planes of transmission 1 and -1 meeting at x = 0: the fields of the two
// cancel on the boundary, and elsewhere the intensity is 2 (C(v)^2 + S(v)^2), which
// tends to 1 on both sides.
TEST(PhaseEdge, DarkLineAtTheBoundary) {
  const grid g = {-8.0, 8.0, 64};
  const std::vector<test_support::sheet_aperture> mask = {aperture(1, -far_edge, 0, -far_edge, far_edge),
                                                          aperture(-1, 0, far_edge, -far_edge, far_edge)};
  for (const mode_case& m : modes) {
    ASSERT_EQ(run_ok, run_mask(g, mask, m.mode));
    EXPECT_EQ(sim_state.intensity[32][0], 0.0) << m.name;
    for (int i = 0; i <= g.x_steps; ++i) {
      const double v = lit_depth(g, i);
      double c, s;
      fresnel_full_precision(v, &c, &s);
      const double expected = 2 * (c * c + s * s);
      const double allowed = m.mode == fresnel_mode_full_precision
                                 ? 1e-12
                                 : intensity_bound(2 * std::hypot(c, s), 2, 0.5, 2 * lookup_error(v));
      ASSERT_NEAR(sim_state.intensity[i][0], expected, allowed) << m.name << " at v = " << v;
    }
  }
}

// A source of half-angle theta lights the mask from 81 directions of a disc; each moves
// the pattern by gap times its tilt, and their intensities average. The average is
// formed here from the textbook knife-edge intensity at each shifted position.
TEST(Blur, KnifeEdgeUnderACollimationHalfAngle) {
  grid g = knife_grid;
  g.half_angle = 0.05;  // shifts up to 0.8 length units, 0.4 Fresnel units
  const double gap = 16.0;
  for (const mode_case& m : modes) {
    ASSERT_EQ(run_ok, run_mask(g, knife_edge(), m.mode));
    double largest = 0;
    double largest_change = 0;
    for (int i = 0; i <= g.x_steps; ++i) {
      const double x = column_x(g, i);
      double sum = 0;
      double allowed = 0;
      for (int di = -5; di <= 5; ++di) {
        for (int dj = -5; dj <= 5; ++dj) {
          if (di * di + dj * dj > 25) continue;
          const double Ox = ((static_cast<double>(di) * gap) * g.half_angle) / 5.0;
          const double v = -(scale * ((0.0 - x) - Ox));
          sum += knife_edge_intensity(v);
          double c, s;
          fresnel_full_precision(v, &c, &s);
          allowed = std::max(allowed, intensity_bound(std::hypot(0.5 + c, 0.5 + s), 2, 0.5, lookup_error(v)));
        }
      }
      const double expected = sum / 81.0;
      if (m.mode == fresnel_mode_full_precision) allowed = 1e-12;
      const double got = sim_state.intensity[i][0];
      ASSERT_NEAR(got, expected, allowed) << m.name << " at x = " << x;
      largest = std::max(largest, got);
      largest_change = std::max(largest_change, std::fabs(got - knife_edge_intensity(scale * x)));
    }
    // The blur washes out the fringes: the first maximum drops below the sharp edge's.
    EXPECT_LT(largest, 1.36) << m.name;
    EXPECT_GT(largest_change, 0.01) << m.name;
  }
}

}  // namespace

// The field of apertures against exact values that the Fresnel formula gives: the
// inside of a large opening, a straight edge, shifts, reversed and coincident edges,
// far-away apertures and the geometric shadow of gap 0. Every case runs through both
// the reference evaluation and the one a run uses.
#include "field/field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fresnel/fresnel_tables.h"
#include "state/sim_state.h"

namespace {

// One aperture: a complex transmission and its edges. The edges need not be ordered: x1 above x2
// describes a reversed aperture, and set_state copies it unchanged.
struct rect {
  double amp_re, amp_im, x1, x2, y1, y2;
};

// Steps count intervals, not points, so x_steps of 24 gives the 25 columns 0 to 24. From -60 to 60
// they lie 5 apart.
struct grid {
  double x_min, x_max;
  int x_steps;
  double y_min, y_max;
  int y_steps;
};

// wavelength 0.5 and gap 16 make the scale sqrt(2 / 8) exactly 0.5: 20 Fresnel units
// are 40 length units.
void set_state(const grid& g, const std::vector<rect>& apertures, double gap = 16.0) {
  sim_state.wavelength = 0.5;
  sim_state.gap = gap;
  sim_state.x_min = g.x_min;
  sim_state.x_max = g.x_max;
  sim_state.x_steps = g.x_steps;
  sim_state.y_min = g.y_min;
  sim_state.y_max = g.y_max;
  sim_state.y_steps = g.y_steps;
  sim_state.aperture_count = static_cast<int>(apertures.size());
  // Rows left by an earlier, longer list are not cleared; only aperture_count shrinks.
  for (std::size_t p = 0; p < apertures.size(); ++p) {
    sim_state.aperture_table.amp_re[p] = apertures[p].amp_re;
    sim_state.aperture_table.amp_im[p] = apertures[p].amp_im;
    sim_state.aperture_table.x1[p] = apertures[p].x1;
    sim_state.aperture_table.x2[p] = apertures[p].x2;
    sim_state.aperture_table.y1[p] = apertures[p].y1;
    sim_state.aperture_table.y2[p] = apertures[p].y2;
  }
  build_fresnel_tables();
}

// The steps must not be 0 here. The tests compare the result with ==, so their grids use steps
// that land exactly: 40 * (20 / 80) + 90 is 100.
double x_of(int i) {
  return i * ((sim_state.x_max - sim_state.x_min) / sim_state.x_steps) + sim_state.x_min;
}
double y_of(int j) {
  return j * ((sim_state.y_max - sim_state.y_min) / sim_state.y_steps) + sim_state.y_min;
}

enum class evaluation { reference, run };

// Both evaluations work on the global sim_state, so a test calls set_state first, then compute,
// then looks at field_re and field_im, which the next compute overwrites.
class Field : public ::testing::TestWithParam<evaluation> {
 protected:
  void compute(double Ox = 0.0, double Oy = 0.0) {
    if (GetParam() == evaluation::reference)
      compute_field_reference(&Ox, &Oy);
    else
      compute_field(&Ox, &Oy);
  }
  // Checks every point of the used grid for which `where` holds.
  void expect_field(const std::function<bool(double, double)>& where, double re, double im) {
    // Counts the points that matched, so that a predicate no grid point satisfies fails instead of
    // passing unnoticed.
    int checked = 0;
    for (int i = 0; i <= sim_state.x_steps; ++i) {
      for (int j = 0; j <= sim_state.y_steps; ++j) {
        if (!where(x_of(i), y_of(j))) continue;
        ++checked;
        // Exact equality, with no tolerance: a NaN fails, while 0.0 and -0.0 count as equal. A
        // failure leaves only this helper, not the calling test.
        ASSERT_EQ(re, sim_state.field_re[i][j]) << "x " << x_of(i) << " y " << y_of(j);
        ASSERT_EQ(im, sim_state.field_im[i][j]) << "x " << x_of(i) << " y " << y_of(j);
      }
    }
    ASSERT_GT(checked, 0);
  }
};

const rect opening{1, 0, -100, 100, -100, 100};
const grid centre{-60, 60, 24, -60, 60, 24};
// Points within 50 of the origin are at least 50 length units, or 25 Fresnel units, from the edges
// of the opening at +-100. That is past the 20 units where the expected values become exact.
auto near_origin = [](double x, double y) { return std::fabs(x) <= 50 && std::fabs(y) <= 50; };
auto everywhere = [](double, double) { return true; };

TEST_P(Field, InsideALargeOpeningTheFieldIsTheTransmission) {
  set_state(centre, {opening});
  compute();
  expect_field(near_origin, 1.0, 0.0);
  set_state(centre, {{0, 1, -100, 100, -100, 100}});
  compute();
  expect_field(near_origin, 0.0, 1.0);
}

TEST_P(Field, AStraightEdgeGetsHalfTheTransmissionAndMovesWithTheShift) {
  // Columns are 0.25 apart and rows 1 apart, so x = 100 is column 40 and y = 0 is row 1.
  set_state({90, 110, 80, -1, 1, 2}, {opening});
  compute();
  auto on_edge = [](double x, double y) { return x == 100 && y == 0; };
  expect_field(on_edge, 0.5, 0.0);
  compute(5.0, 0.0);  // the pattern moves toward smaller x
  expect_field([](double x, double y) { return x == 95 && y == 0; }, 0.5, 0.0);
  // Column 40 is x = 100, computed with shift 5. Column 60 is 90 + 60 * 0.25 = 105, which must
  // give the same value without a shift.
  const double inside_shadow_re = sim_state.field_re[40][1];
  compute(0.0, 0.0);
  EXPECT_EQ(sim_state.field_re[60][1], inside_shadow_re) << "x = 100 shifted by 5 is x = 105";
}

TEST_P(Field, FieldsAddAsAmplitudes) {
  const rect reversed{1, 0, 100, -100, -100, 100};
  const rect zero_width{1, 0, 3, 3, -100, 100};
  const rect negative{-1, 0, -100, 100, -100, 100};
  const rect far_right{1, 0, 100, 300, -100, 100};  // both x edges 40+ units beyond the grid
  const struct {
    const char* name;
    std::vector<rect> apertures;
    double re;
  } cases[] = {
      {"opening and its reversed copy cancel", {opening, reversed}, 0.0},
      {"a zero-width aperture adds nothing", {opening, zero_width}, 1.0},
      {"coincident openings add", {opening, opening}, 2.0},
      {"transmissions 1 and -1 cancel", {opening, negative}, 0.0},
      {"a far-away aperture adds exactly nothing", {opening, far_right}, 1.0},
      {"no apertures", {}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_state({-60, 60, 24, -60, 60, 24}, c.apertures);
    compute();
    expect_field(near_origin, c.re, 0.0);
  }
}

TEST_P(Field, ReversedEdgesNegateTheFieldExactly) {
  // The grid reaches past all four edges, so the comparison covers fringes and shadow as well as
  // the inside.
  const grid g{-140, 140, 40, -110, 110, 30};
  set_state(g, {{0.3, -0.7, -100, 100, -50, 80}});
  compute(1.25, -2.5);
  // Copies are needed because the second compute overwrites the field arrays.
  std::vector<double> re, im;
  for (int i = 0; i <= g.x_steps; ++i)
    for (int j = 0; j <= g.y_steps; ++j) {
      re.push_back(sim_state.field_re[i][j]);
      im.push_back(sim_state.field_im[i][j]);
    }
  // Only the x edges are swapped. Swapping the y edges too would negate twice and give the first
  // field back.
  set_state(g, {{0.3, -0.7, 100, -100, -50, 80}});
  compute(1.25, -2.5);
  // n must advance in the same i, j order in which the values were pushed.
  std::size_t n = 0;
  for (int i = 0; i <= g.x_steps; ++i)
    for (int j = 0; j <= g.y_steps; ++j, ++n) {
      ASSERT_EQ(-re[n], sim_state.field_re[i][j]);
      ASSERT_EQ(-im[n], sim_state.field_im[i][j]);
    }
}

TEST_P(Field, GapZeroGivesTheGeometricShadow) {
  // The grid points avoid the edges, where the offsets are NaN.
  set_state({-9, 9, 6, -9, 9, 6}, {{1, 0, -4, 4, -4, 4}, {0, 0.5, -10, 1, -10, 10}}, 0.0);
  compute();
  // The points are 3 apart, from -9 to 9, and miss the edges at -10, -4, 1, 4 and 10, so strict
  // comparisons decide every point.
  auto inside = [](double x, double y, double x1, double x2, double y1, double y2) {
    return x > x1 && x < x2 && y > y1 && y < y2;
  };
  for (int i = 0; i <= 6; ++i)
    for (int j = 0; j <= 6; ++j) {
      const double x = x_of(i), y = y_of(j);
      // One transmission is purely real and the other purely imaginary, so each aperture shows in
      // its own component. At (-6, 0) only the second covers the point: re is 0 and im 0.5.
      const double re = inside(x, y, -4, 4, -4, 4) ? 1.0 : 0.0;
      const double im = inside(x, y, -10, 1, -10, 10) ? 0.5 : 0.0;
      ASSERT_EQ(re, sim_state.field_re[i][j]) << x << ", " << y;
      ASSERT_EQ(im, sim_state.field_im[i][j]) << x << ", " << y;
    }
}

TEST_P(Field, ACallLeavesNothingOfTheLastOne) {
  const grid g{-30, 30, 7, -20, 20, 5};
  set_state(g, {{1, 0.5, -10, 12, -8, 3}});
  compute(0.0, 0.0);
  const double re = sim_state.field_re[3][2], im = sim_state.field_im[3][2];
  // The shifted call in between would change the third result if fields accumulated across calls.
  compute(7.0, 3.0);
  compute(0.0, 0.0);
  EXPECT_EQ(re, sim_state.field_re[3][2]);
  EXPECT_EQ(im, sim_state.field_im[3][2]);
  // Outside the used corner nothing is touched.
  sim_state.field_re[8][2] = 123.0;
  // With x_steps 7 the used columns are 0 to 7, so column 8 is the first one outside.
  compute(0.0, 0.0);
  EXPECT_EQ(123.0, sim_state.field_re[8][2]);
}

INSTANTIATE_TEST_SUITE_P(Evaluations, Field,
                         ::testing::Values(evaluation::reference, evaluation::run),
                         [](const ::testing::TestParamInfo<evaluation>& param) {
                           // The returned text becomes part of the test name, where googletest
                           // accepts only letters, digits and underscores.
                           return std::string(param.param == evaluation::reference ? "Reference"
                                                                                   : "Run");
                         });

}  // namespace

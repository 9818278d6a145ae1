// Measures that once came out silently wrong: contours on grids written from their larger
// end, against the same study on the grid written from its smaller end.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "resist/contour.h"
#include "resist/resist.h"

namespace {

using proxsim::CdRow;
using proxsim::EdgeStatus;
using proxsim::Feature;

// A 2 µm square hole under the Fresnel model, on an 8 µm grid of 81 points a side,
// measured at its centre at doses 0.8, 1 and 1.2 of a 0.3 threshold.
proxsim::StudyDefinition square_hole(double gap, bool x_down = false, bool y_down = false) {
  proxsim::StudyDefinition d;
  d.spectrum.lines = {{0.365, 1.0}};
  d.source.shape = proxsim::SourceShape::sheet;
  d.source.half_angle = 0.04;
  d.gaps = {gap};
  d.grid.x = x_down ? proxsim::Axis{4, -4, 81} : proxsim::Axis{-4, 4, 81};
  d.grid.y = y_down ? proxsim::Axis{4, -4, 81} : proxsim::Axis{-4, 4, 81};
  proxsim::Rectangle hole;
  hole.x1 = -1, hole.x2 = 1, hole.y1 = -1, hole.y2 = 1;
  d.mask.shapes = {hole};
  proxsim::Resist r;
  r.threshold = 0.3;
  r.doses = {0.8, 1.0, 1.2};
  d.resist = r;
  proxsim::Measurement m;
  m.name = "hole";
  m.feature = Feature::hole;
  m.at = proxsim::Point{0.0, 0.0};
  d.measurements = {m};
  return d;
}

struct Measured {
  proxsim::StudyResult maps;
  proxsim::ResistResults results;
};

Measured measured(const proxsim::StudyDefinition& d) {
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(d);
  Measured out;
  out.maps = plan.run();
  out.results = proxsim::measure_study(plan, out.maps, 1);
  return out;
}

double exposed_area(const proxsim::Contour& contour, const proxsim::StudyResult& maps) {
  proxsim::MapView map;
  map.x = maps.x.data();
  map.nx = maps.nx();
  map.y = maps.y.data();
  map.ny = maps.ny();
  map.values = maps.intensity.data();
  double area = 0.0;
  for (const proxsim::RegionPolygon& polygon : proxsim::exposed_region(contour, map)) {
    area += proxsim::polygon_area(polygon.outer);
    for (const std::vector<proxsim::Point>& hole : polygon.holes) area += proxsim::polygon_area(hole);
  }
  return area;
}

// The same grid points written from the other end of x, of y or of both: the same hole,
// the same rings turning the same way (an exposed island counterclockwise), the same
// exported region.
TEST(DescendingGrid, GivesTheHolesRingsAndRegionOfTheAscendingGrid) {
  const Measured ascending = measured(square_hole(15));
  ASSERT_EQ(ascending.results.cd.rows.size(), 3u);
  struct Case {
    const char* name;
    bool x_down, y_down;
  };
  for (const Case& c : {Case{"x", true, false}, Case{"y", false, true}, Case{"x and y", true, true}}) {
    const Measured descending = measured(square_hole(15, c.x_down, c.y_down));
    ASSERT_EQ(descending.results.cd.rows.size(), 3u) << c.name;
    for (std::size_t k = 0; k < 3; ++k) {
      const CdRow &got = descending.results.cd.rows[k], &want = ascending.results.cd.rows[k];
      const std::string where = std::string("descending in ") + c.name + ", dose " + std::to_string(want.dose);
      ASSERT_EQ(want.status, EdgeStatus::measured) << where;
      EXPECT_EQ(got.status, want.status) << where;
      EXPECT_NEAR(got.area, want.area, 1e-9) << where;
      EXPECT_NEAR(got.diameter_x, want.diameter_x, 1e-9) << where;
      EXPECT_NEAR(got.diameter_y, want.diameter_y, 1e-9) << where;
      // The centroid weighs every grid crossing, most at their first guesses from the map,
      // which the grid points' rounding moves by far less than 1e-8 (the hole's shift is 0).
      EXPECT_NEAR(got.centroid_x, want.centroid_x, 1e-8) << where;
      EXPECT_NEAR(got.centroid_y, want.centroid_y, 1e-8) << where;
      const proxsim::Contour &got_contour = descending.results.contours.contours[k],
                             &want_contour = ascending.results.contours.contours[k];
      ASSERT_EQ(got_contour.rings.size(), want_contour.rings.size()) << where;
      for (std::size_t r = 0; r < want_contour.rings.size(); ++r) {
        EXPECT_EQ(got_contour.rings[r].closed, want_contour.rings[r].closed) << where;
        EXPECT_GT(want_contour.rings[r].area, 0.0) << where;
        EXPECT_NEAR(got_contour.rings[r].area, want_contour.rings[r].area, 1e-9) << where;
      }
      EXPECT_NEAR(exposed_area(got_contour, descending.maps), exposed_area(want_contour, ascending.maps), 1e-9)
          << where;
    }
  }
}

}  // namespace

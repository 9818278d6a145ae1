// Measures that once came out silently wrong: contours on grids written from their larger
// end, against the same study on the grid written from its smaller end; the hole in the
// mask's shadow at gap 0, against the drawn square; a round hole's area against the
// radius found by bisection all round it; and what the door refuses before such a run:
// doses in mJ/cm² where relative ones are read, a hole or an edges measure off the map.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "resist/contour.h"
#include "resist/resist.h"

namespace {

using proxsim::CdRow;
using proxsim::EdgeStatus;
using proxsim::Feature;

constexpr double pi = 3.141592653589793;

// A 2 µm square hole under the Fresnel model, on an 8 µm grid of 81 points a side (grid
// lines on the square's edges; `points` others), measured at its centre at doses 0.8, 1
// and 1.2 of a 0.3 threshold.
proxsim::StudyDefinition square_hole(double gap, bool x_down = false, bool y_down = false, int points = 81) {
  proxsim::StudyDefinition d;
  d.spectrum.lines = {{0.365, 1.0}};
  d.source.shape = proxsim::SourceShape::sheet;
  d.source.half_angle = 0.04;
  d.gaps = {gap};
  d.grid.x = x_down ? proxsim::Axis{4, -4, points} : proxsim::Axis{-4, 4, points};
  d.grid.y = y_down ? proxsim::Axis{4, -4, points} : proxsim::Axis{-4, 4, points};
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

// At gap 0 the print is the mask's shadow, the drawn 2 µm square whatever the dose (the
// intensity steps from 0 to 1 across its edge): area 4, perimeter 8, roundness
// 4 π A / P² = π / 4, diameters 2, on a grid whose lines run along the square's edges and
// on one whose lines do not.
TEST(ShadowHole, IsTheDrawnSquareAtEveryDose) {
  for (const int points : {81, 80, 161}) {
    proxsim::StudyDefinition d = square_hole(0.0, false, false, points);
    d.resist->doses = {0.5, 1.0, 2.0};
    const Measured shadow = measured(d);
    ASSERT_EQ(shadow.results.cd.rows.size(), 3u);
    for (const CdRow& row : shadow.results.cd.rows) {
      const std::string where = std::to_string(points) + " points, dose " + std::to_string(row.dose);
      ASSERT_EQ(row.status, EdgeStatus::measured) << where;
      EXPECT_NEAR(row.area, 4.0, 1e-6) << where;
      EXPECT_NEAR(row.roundness, pi / 4.0, 1e-6) << where;
      EXPECT_NEAR(row.diameter_x, 2.0, 1e-6) << where;
      EXPECT_NEAR(row.diameter_y, 2.0, 1e-6) << where;
    }
    for (const proxsim::Contour& contour : shadow.results.contours.contours) {
      ASSERT_EQ(contour.rings.size(), 1u);
      EXPECT_NEAR(contour.rings[0].perimeter, 8.0, 1e-6);
      EXPECT_NEAR(proxsim::polygon_area(contour.rings[0].points), 4.0, 1e-6);  // the polygon written out
    }
  }
}

// A smooth print keeps the curvature of its contour between the grid crossings: the
// round hole at a 15 µm gap against 1/2 ∮ r(θ)² dθ, with r found by bisection of the
// engine's intensity along 512 rays from the centre (the trapezoid rule on a periodic
// integrand, exact to far below 1e-9 here). On this coarse grid (7 steps to the smallest
// hole's radius) the corrected area is within 2e-5 of it; the chords alone leave 1e-3 out.
TEST(RoundHole, AreaMatchesThePolarIntegralOfBisectedRadii) {
  const proxsim::StudyDefinition d = square_hole(15.0);
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(d);
  const proxsim::StudyResult maps = plan.run();
  const proxsim::ResistResults results = proxsim::measure_study(plan, maps, 1);
  const int rays = 512;
  for (const CdRow& row : results.cd.rows) {
    ASSERT_EQ(row.status, EdgeStatus::measured) << "dose " << row.dose;
    const double level = 0.3 / row.dose;
    std::vector<double> inner(rays, 0.0), outer(rays, 3.9), x(rays), y(rays), value(rays);
    for (int step = 0; step < 45; ++step) {  // 3.9 / 2^45: 1e-13
      for (int k = 0; k < rays; ++k) {
        const double theta = 2.0 * pi * k / rays, r = (inner[k] + outer[k]) / 2.0;
        x[k] = r * std::cos(theta);
        y[k] = r * std::sin(theta);
      }
      plan.intensity_at(0, x.data(), y.data(), rays, value.data());
      for (int k = 0; k < rays; ++k) (value[k] >= level ? inner[k] : outer[k]) = (inner[k] + outer[k]) / 2.0;
    }
    double area = 0.0;
    for (int k = 0; k < rays; ++k) area += 0.5 * inner[k] * inner[k] * (2.0 * pi / rays);
    EXPECT_NEAR(row.area, area, 2e-5 * area) << "dose " << row.dose;
    const proxsim::ContourRing& ring = results.contours.contours[&row - results.cd.rows.data()].rings[0];
    EXPECT_GT(std::fabs(proxsim::polygon_area(ring.full) - area), 5e-4 * area) << "the chords alone";
  }
}

// Mistakes refused before any map is made, in the same words from the study file (at
// the key's line and column) and from a definition built in code (origin "study").
struct Refusal {
  const char* name;
  std::string exposure, resist, measure;  // the study file's sections that differ
  std::function<void(proxsim::StudyDefinition&)> in_code;
  std::string words;
  std::string place;
};

std::string study_text(const Refusal& r) {
  return "unit = \"um\"\n"
         "[mask]\n"
         "rectangles = [ { x = [-1, 1], y = [-1, 1] }, { x = [10, 12], y = [-1, 1] } ]\n"
         "[illumination]\n"
         "spectrum = \"i\"\n"
         "source = { shape = \"sheet\", half_angle = 0.04 }\n"
         "[exposure]\n"
         "gaps = [15]\n" +
         r.exposure +
         "[grid]\n"
         "x = { from = 4, to = -4, points = 81 }\n"
         "y = { from = -4, to = 4, points = 81 }\n"
         "[resist]\n"
         "threshold = 0.3\n" +
         r.resist + "[[measure]]\n" + r.measure;
}

proxsim::StudyDefinition study_in_code() {
  proxsim::StudyDefinition d = square_hole(15, true);
  proxsim::Rectangle far;
  far.x1 = 10, far.x2 = 12, far.y1 = -1, far.y2 = 1;
  d.mask.shapes.push_back(far);
  d.resist->doses = {1.0};
  return d;
}

const std::string grid_window = "the grid's window runs x from -4 to 4, y from -4 to 4";

const Refusal refusals[] = {
    {"doses_in_mj_as_relative", "irradiance = 10\ntime = 10\n", "doses = [80, 100, 120]\n",
     "name = \"hole\"\nfeature = \"hole\"\nat = [0, 0]\n",
     [](proxsim::StudyDefinition& d) {
       d.irradiance = 10;
       d.exposure_time = 10;
       d.resist->doses = {80, 100, 120};
     },
     "resist.doses#1 80 would be 80 times the nominal dose irradiance x time = 100 mJ/cm²: [resist] doses are "
     "relative (1 = the nominal dose), from 0.05 to 20 beside an absolute exposure. Doses in mJ/cm² go in "
     "[exposure] as doses = [80, 100, 120], without [resist] doses",
     "16:10"},
    {"tiny_relative_dose", "irradiance = 10\ntime = 10\n", "doses = [1, 0.01]\n",
     "name = \"hole\"\nfeature = \"hole\"\nat = [0, 0]\n",
     [](proxsim::StudyDefinition& d) {
       d.irradiance = 10;
       d.exposure_time = 10;
       d.resist->doses = {1, 0.01};
     },
     "resist.doses#2 0.01 would be 0.01 times the nominal dose irradiance x time = 100 mJ/cm²: [resist] doses are "
     "relative (1 = the nominal dose), from 0.05 to 20 beside an absolute exposure. Doses in mJ/cm² go in "
     "[exposure] as doses, without [resist] doses",
     "16:13"},
    {"hole_off_the_map", "", "", "name = \"hole\"\nfeature = \"hole\"\nat = [12, 0]\n",
     [](proxsim::StudyDefinition& d) { d.measurements[0].at = proxsim::Point{12, 0}; },
     "measure#1.at [12, 0] is off the map: a hole is measured on the map's contours, so its centre must lie "
     "within the grid (" + grid_window + ")",
     "17:6"},
    {"edges_off_the_map", "", "", "name = \"far edges\"\nfeature = \"edges\"\nshape = 2\n",
     [](proxsim::StudyDefinition& d) {
       d.measurements[0].name = "far edges";
       d.measurements[0].feature = Feature::edges;
       d.measurements[0].at.reset();
       d.measurements[0].shape = 1;
     },
     "measure#1.shape 2 lies wholly off the map (x from 10 to 12, y from -1 to 1; " + grid_window +
         "): its edges are measured on the map's contours; widen [grid] or measure a shape on it",
     "17:9"},
};

TEST(MeasureRefusals, TheFileAndTheCodeAreRefusedInTheSameWordsBeforeTheRun) {
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "measure_refusals";
  std::filesystem::create_directories(folder);
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const std::string path = (folder / (std::string(r.name) + ".toml")).string();
    std::ofstream(path) << study_text(r);
    try {
      proxsim::read_study_file(path);
      ADD_FAILURE() << "the file is accepted";
    } catch (const proxsim::StudyError& e) {
      EXPECT_EQ(std::string(e.what()), path + ":" + r.place + ": " + r.words);
    }
    proxsim::StudyDefinition d = study_in_code();
    r.in_code(d);
    try {
      proxsim::StudyPlan::prepare(d);
      ADD_FAILURE() << "the definition is accepted";
    } catch (const proxsim::StudyError& e) {
      EXPECT_EQ(std::string(e.what()), "study: " + r.words);
    }
  }
  // What the refusal says to write is taken: the same doses in mJ/cm² in [exposure].
  Refusal fixed = refusals[0];
  fixed.exposure += "doses = [80, 100, 120]\n";
  fixed.resist.clear();
  const std::string path = (folder / "doses_in_exposure.toml").string();
  std::ofstream(path) << study_text(fixed);
  const proxsim::StudyDefinition read = proxsim::read_study_file(path);
  ASSERT_TRUE(read.resist);
  ASSERT_EQ(read.resist->doses.size(), 3u);
  EXPECT_NEAR(read.resist->doses[0], 0.8, 1e-15);
  EXPECT_NEAR(read.resist->doses[2], 1.2, 1e-15);
}

}  // namespace

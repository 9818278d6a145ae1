// The printed contours and what is measured on them, against computations of their own:
// bisection of the engine's intensity along the lines the measures use, closed forms of
// analytic images, the thresholded image counted on a very fine grid, and the exported
// GDSII file read back by KLayout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "resist/contour.h"
#include "resist/contour_output.h"
#include "resist/resist.h"

namespace {

using proxsim::CdRow;
using proxsim::EdgeStatus;
using proxsim::Feature;

constexpr double pi = 3.141592653589793;

// Bisection of f (one sign at a, the other at b) to 1e-13: slow and sure.
double bisect(const std::function<double(double)>& f, double a, double b) {
  double fa = f(a);
  for (int k = 0; k < 200 && std::fabs(b - a) > 1e-13; ++k) {
    const double m = a + (b - a) / 2.0, fm = f(m);
    if ((fm >= 0.0) == (fa >= 0.0)) {
      a = m;
      fa = fm;
    } else {
      b = m;
    }
  }
  return a + (b - a) / 2.0;
}

proxsim::StudyResult map_of(const proxsim::IntensityAt& intensity, double half, int points, std::size_t gaps = 1) {
  proxsim::StudyResult maps;
  for (int k = 0; k < points; ++k) maps.x.push_back(-half + 2.0 * half * k / (points - 1));
  maps.y = maps.x;
  for (std::size_t g = 0; g < gaps; ++g) {
    for (const double y : maps.y) {
      std::vector<double> ys(maps.x.size(), y), row(maps.x.size());
      intensity(g, maps.x.data(), ys.data(), maps.x.size(), row.data());
      maps.intensity.insert(maps.intensity.end(), row.begin(), row.end());
    }
    maps.gaps.push_back(double(g));
  }
  return maps;
}

proxsim::StudyDefinition analytic_study(std::vector<double> doses, double threshold) {
  proxsim::StudyDefinition d;
  d.spectrum.lines = {{0.365, 1.0}};
  d.source.shape = proxsim::SourceShape::points;
  d.source.points = {{0, 0, 1}};
  d.gaps = {0.0};
  d.gaps[0] = 20;
  proxsim::Resist r;
  r.threshold = threshold;
  r.doses = std::move(doses);
  d.resist = r;
  return d;
}

proxsim::IntensityAt of_xy(std::function<double(double, double)> f) {
  return [f](std::size_t, const double* x, const double* y, std::size_t n, double* out) {
    for (std::size_t k = 0; k < n; ++k) out[k] = f(x[k], y[k]);
  };
}

// A contact hole through the engine: a 2 µm square at a 15 µm gap prints round.
struct EngineHole : ::testing::Test {
  static proxsim::StudyDefinition definition() {
    proxsim::StudyDefinition d;
    d.spectrum.lines = {{0.365, 1.0}};
    d.source.shape = proxsim::SourceShape::sheet;
    d.source.half_angle = 0.04;
    d.gaps = {15};
    d.grid.x = {-3, 3, 121};
    d.grid.y = {-3, 3, 121};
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
};

TEST_F(EngineHole, DiametersThroughTheCentroidMatchBisectionOfTheIntensityAlongXAndY) {
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(definition());
  const proxsim::StudyResult maps = plan.run();
  const proxsim::ResistResults results = proxsim::measure_study(plan, maps, 1);
  ASSERT_EQ(results.cd.rows.size(), 3u);
  for (const CdRow& row : results.cd.rows) {
    ASSERT_EQ(row.status, EdgeStatus::measured) << "dose " << row.dose;
    const double level = 0.3 / row.dose;
    const auto along = [&](bool x_axis) {
      return [&, x_axis](double s) {
        const double x = x_axis ? s : row.centroid_x, y = x_axis ? row.centroid_y : s;
        double v = 0;
        plan.intensity_at(0, &x, &y, 1, &v);
        return v - level;
      };
    };
    // The print lies within the 6 µm map and holds the centre: one edge on each side.
    const double dx = bisect(along(true), 0.0, 2.9) - bisect(along(true), -2.9, 0.0);
    const double dy = bisect(along(false), 0.0, 2.9) - bisect(along(false), -2.9, 0.0);
    EXPECT_NEAR(row.diameter_x, dx, 1e-9) << "dose " << row.dose;
    EXPECT_NEAR(row.diameter_y, dy, 1e-9) << "dose " << row.dose;
    EXPECT_NEAR(row.cd, row.equivalent_diameter, 0.0);
    // Symmetric mask, symmetric source: centred, and nearly round (a square's is pi / 4).
    EXPECT_LT(std::hypot(row.shift_x, row.shift_y), 1e-6);
    EXPECT_GT(row.roundness, 0.95);
    EXPECT_LE(row.roundness, 1.0);
  }
  EXPECT_LT(results.cd.rows[0].diameter_x, results.cd.rows[2].diameter_x);  // more dose, larger hole
}

TEST_F(EngineHole, EveryKeptVertexLiesOnTheLevelAndTheGridCrossingsWithinTheTolerance) {
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(definition());
  const proxsim::StudyResult maps = plan.run();
  const proxsim::ResistResults results = proxsim::measure_study(plan, maps, 1);
  ASSERT_EQ(results.contours.contours.size(), 3u);
  for (const proxsim::Contour& contour : results.contours.contours) {
    ASSERT_EQ(contour.rings.size(), 1u);
    const proxsim::ContourRing& ring = contour.rings[0];
    EXPECT_TRUE(ring.closed);
    EXPECT_GT(ring.area, 0.0);  // an exposed island: counterclockwise
    for (const proxsim::Point& p : ring.points) {
      // A root along a grid line: moving 1e-10 either way along that line crosses the level.
      const bool on_row = std::fabs(p.y - std::round(p.y / 0.05) * 0.05) < 1e-12;
      const double sx = on_row ? 1e-10 : 0.0, sy = on_row ? 0.0 : 1e-10;
      const double xs[2] = {p.x - sx, p.x + sx}, ys[2] = {p.y - sy, p.y + sy};
      double v[2];
      plan.intensity_at(0, xs, ys, 2, v);
      EXPECT_NE(v[0] >= contour.level, v[1] >= contour.level) << p.x << ", " << p.y;
    }
    for (const proxsim::Point& q : ring.full) {
      double nearest = 1e300;
      for (std::size_t k = 0; k < ring.points.size(); ++k) {
        const proxsim::Point a = ring.points[k], b = ring.points[(k + 1) % ring.points.size()];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double t = std::clamp(((q.x - a.x) * ex + (q.y - a.y) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        nearest = std::min(nearest, std::hypot(q.x - a.x - t * ex, q.y - a.y - t * ey));
      }
      EXPECT_LE(nearest, results.contours.tolerance * (1.0 + 1e-6));
    }
  }
}

// Two overlapping Gaussian spots: a peanut whose area has no closed form. The contour's
// area against the thresholded image counted on a grid of 4000 x 4000 cells (error of
// the count about perimeter x cell / 4 at worst, far less on average).
TEST(ContourArea, MatchesTheThresholdedIntensityIntegratedOnAVeryFineGrid) {
  const auto peanut = [](double x, double y) {
    return 0.8 * std::exp(-((x - 0.9) * (x - 0.9) + y * y) / 1.2) + 0.8 * std::exp(-((x + 0.9) * (x + 0.9) + y * y) / 0.9);
  };
  const proxsim::IntensityAt intensity = of_xy(peanut);
  const proxsim::StudyResult maps = map_of(intensity, 4.0, 161);
  proxsim::StudyDefinition d = analytic_study({1.0}, 0.3);
  const proxsim::ContourTable contours = proxsim::trace_contours(d, intensity, maps, 1);
  ASSERT_EQ(contours.contours.size(), 1u);
  ASSERT_EQ(contours.contours[0].rings.size(), 1u);
  const double area = contours.contours[0].rings[0].area;
  const int cells = 4000;
  const double h = 8.0 / cells;
  long long inside = 0;
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) inside += peanut(-4.0 + (i + 0.5) * h, -4.0 + (j + 0.5) * h) >= 0.3;
  const double counted = double(inside) * h * h;
  EXPECT_NEAR(area, counted, 2e-4 * counted);
}

// An elliptic Gaussian, A exp(-(x^2/a^2 + y^2/b^2)), is at level L on an ellipse of
// semi-axes a sqrt(ln(A/L)), b sqrt(ln(A/L)): area pi a b ln(A/L). Through a ring of a
// second, dimmer level inside it the region has a hole.
TEST(ContourArea, AnEllipseHasItsClosedFormAreaAndARingItsHole) {
  const double A = 0.9, a = 1.3, b = 0.8;
  const auto spot = [&](double x, double y) { return A * std::exp(-(x * x / (a * a) + y * y / (b * b))); };
  const auto ring = [&](double x, double y) { return spot(x, y) - 0.7 * std::exp(-(x * x + y * y) / 0.2); };
  for (const double dose : {0.8, 1.0, 1.25}) {
    const double level = 0.3 / dose;
    proxsim::StudyDefinition d = analytic_study({dose}, 0.3);
    const proxsim::IntensityAt intensity = of_xy(spot);
    const proxsim::StudyResult maps = map_of(intensity, 3.0, 241);
    const proxsim::ContourTable c = proxsim::trace_contours(d, intensity, maps, 1);
    ASSERT_EQ(c.contours[0].rings.size(), 1u);
    EXPECT_NEAR(c.contours[0].rings[0].area, pi * a * b * std::log(A / level), 2e-5) << dose;
  }
  proxsim::StudyDefinition d = analytic_study({1.0}, 0.3);
  const proxsim::IntensityAt intensity = of_xy(ring);
  const proxsim::StudyResult maps = map_of(intensity, 3.0, 241);
  const proxsim::ContourTable c = proxsim::trace_contours(d, intensity, maps, 1);
  ASSERT_EQ(c.contours[0].rings.size(), 2u);
  const proxsim::MapView view{maps.x.data(), maps.nx(), maps.y.data(), maps.ny(), maps.intensity.data()};
  const std::vector<proxsim::RegionPolygon> region = proxsim::exposed_region(c.contours[0], view);
  ASSERT_EQ(region.size(), 1u);
  ASSERT_EQ(region[0].holes.size(), 1u);
  EXPECT_GT(proxsim::polygon_area(region[0].outer), 0.0);
  EXPECT_LT(proxsim::polygon_area(region[0].holes[0]), 0.0);
  EXPECT_TRUE(proxsim::polygon_contains(region[0].holes[0], 0.0, 0.0));
}

// A band across the map leaves it on two sides: two open pieces, closed along the map's
// edge into one region polygon, counterclockwise, of the band's area within the map.
TEST(ContourBorder, PiecesThatLeaveTheMapAreOpenAndTheRegionIsClosedAlongItsEdge) {
  const auto band = [](double, double y) { return 0.6 * std::exp(-y * y); };  // above 0.3 for |y| < sqrt(ln 2)
  proxsim::StudyDefinition d = analytic_study({1.0}, 0.3);
  const proxsim::IntensityAt intensity = of_xy(band);
  const proxsim::StudyResult maps = map_of(intensity, 2.0, 81);
  const proxsim::ContourTable c = proxsim::trace_contours(d, intensity, maps, 1);
  ASSERT_EQ(c.contours[0].rings.size(), 2u);
  for (const proxsim::ContourRing& r : c.contours[0].rings) EXPECT_FALSE(r.closed);
  const proxsim::MapView view{maps.x.data(), maps.nx(), maps.y.data(), maps.ny(), maps.intensity.data()};
  const std::vector<proxsim::RegionPolygon> region = proxsim::exposed_region(c.contours[0], view);
  ASSERT_EQ(region.size(), 1u);
  EXPECT_NEAR(proxsim::polygon_area(region[0].outer), 4.0 * 2.0 * std::sqrt(std::log(2.0)), 1e-9);
}

// A line's end through the engine: 2 µm wide, drawn to x = 10; the printed end against
// bisection on the line's axis.
TEST(LineEnd, PullbackMatchesBisectionOnTheLinesAxis) {
  proxsim::StudyDefinition d;
  d.spectrum.lines = {{0.365, 1.0}};
  d.source.shape = proxsim::SourceShape::sheet;
  d.source.half_angle = 0.03;
  d.gaps = {10, 20};
  d.grid.x = {0, 14, 3};
  d.grid.y = {-3, 3, 3};
  proxsim::Rectangle line;
  line.x1 = -10, line.x2 = 10, line.y1 = -1, line.y2 = 1;
  d.mask.shapes = {line};
  proxsim::Resist r;
  r.threshold = 0.3;
  r.doses = {0.9, 1.1};
  d.resist = r;
  proxsim::Measurement m;
  m.name = "end";
  m.feature = Feature::line_end;
  m.cut = {true, 0.0, 0.0, 14.0};
  m.end = 10.0;
  m.target = 0.5;
  m.tolerance = 0.3;
  d.measurements = {m};
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(d);
  const proxsim::ResistResults results = proxsim::measure_study(plan);
  ASSERT_EQ(results.cd.rows.size(), 4u);
  for (const CdRow& row : results.cd.rows) {
    ASSERT_EQ(row.status, EdgeStatus::measured);
    const auto axis = [&](double x) {
      const double y = 0.0;
      double v = 0;
      plan.intensity_at(row.gap_index, &x, &y, 1, &v);
      return row.dose * v - 0.3;
    };
    const double printed = bisect(axis, 7.0, 12.0);
    EXPECT_NEAR(row.pullback, 10.0 - printed, 1e-9) << "gap " << row.gap << " dose " << row.dose;
    EXPECT_NEAR(row.right, printed, 1e-9);
    EXPECT_EQ(row.cd, row.pullback);
  }
  EXPECT_GT(results.cd.rows[0].pullback, results.cd.rows[1].pullback);  // more dose, less pullback
  ASSERT_FALSE(results.window.rows.empty());
}

// The exported layout, read back by KLayout: the printed region of every gap and dose on
// its layer equals the contour's own polygons (with their holes) within the database unit.
TEST(ContourExport, KLayoutReadsBackTheSamePolygonsWithinTheDatabaseUnit) {
  const auto image = [](double x, double y) {
    const double spots = 0.9 * std::exp(-((x - 1.5) * (x - 1.5) + y * y) / 0.8) +
                         0.9 * std::exp(-((x + 1.5) * (x + 1.5) + (y - 0.3) * (y - 0.3)) / 0.5);
    return spots - 0.55 * std::exp(-((x - 1.5) * (x - 1.5) + y * y) / 0.1);  // a hole in the right spot
  };
  proxsim::StudyDefinition d = analytic_study({0.8, 1.0, 1.2}, 0.3);
  d.gaps = {20, 30};
  proxsim::Rectangle drawn;
  drawn.x1 = 1, drawn.x2 = 2, drawn.y1 = -0.5, drawn.y2 = 0.5;
  d.mask.shapes = {drawn};
  const proxsim::IntensityAt intensity = [&](std::size_t g, const double* x, const double* y, std::size_t n,
                                             double* out) {
    for (std::size_t k = 0; k < n; ++k) out[k] = image(x[k], y[k]) * (g == 0 ? 1.0 : 0.9);
  };
  const proxsim::StudyResult maps = map_of(intensity, 4.0, 161, 2);
  const proxsim::ContourTable contours = proxsim::trace_contours(d, intensity, maps, 1);
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "contour_export";
  std::filesystem::create_directories(folder);
  const std::string prefix = (folder / "study").string();
  const std::vector<std::string> paths = proxsim::write_contour_outputs(d, contours, maps, prefix);
  ASSERT_EQ(paths.size(), 2u);
  const std::string report = (folder / "report.txt").string();
  std::filesystem::remove(report);
  const std::string command = std::string(PROXSIM_KLAYOUT) + " -b -rd gds=" + paths[0] + " -rd table=" + paths[1] +
                              " -rd report=" + report + " -r " + PROXSIM_CONTOUR_CHECK + " > " +
                              (folder / "klayout.log").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(report);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One line per layer: "L/D polygons holes xor_area", then "drawn ok".
  EXPECT_NE(text.find("1/0 "), std::string::npos) << text;
  EXPECT_NE(text.find("2/2 "), std::string::npos) << text;
  EXPECT_NE(text.find("holes 1"), std::string::npos) << text;  // the hole survives the cut lines
  EXPECT_EQ(text.find("MISMATCH"), std::string::npos) << text;
  EXPECT_NE(text.find("drawn ok"), std::string::npos) << text;
}

}  // namespace

// What prints under the exact model for a finite mask (a rectangle, a circle and a 45°
// triangle, under a normal and a tilted direction), held to the engine's own point sums:
// StudyPlan::intensity_at, given many points on one line, sums each tile's series line by
// line, a path that shares no step with the refined grid and its interpolation. Every
// contour vertex and every CD edge is found again here by sectioning a bracket on that
// intensity, and must lie within 1e-9 of the unit of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "proxsim/study.hpp"
#include "resist/resist.h"

namespace {

using namespace proxsim;

constexpr double threshold = 0.3;

StudyDefinition three_openings() {
  StudyDefinition s;
  s.model = Model::exact;
  s.mask.background = 0.0;
  s.mask.shapes = {Rectangle{-4.5, -1.5, -1.0, 1.0, {1, 0}}, Circle{{2.0, 0.5}, 1.0, {1, 0}},
                   Polygon{{{-1.0, 2.5}, {1.5, 2.5}, {-1.0, 5.0}}, {1, 0}}};
  s.spectrum.lines = {{0.365, 1}};
  s.source.shape = SourceShape::points;
  s.source.points = {{0, 0, 0.6}, {0.02, -0.01, 0.4}};
  s.gaps = {1.0, 2.0};
  // A tolerance of 1e-2 keeps the periods (and the test) small: the grid reproduces whatever
  // series the plan holds, at any tolerance.
  s.tolerance = 1e-2;
  // More than 64 × 64 points, so that the map takes the tiles whose series the points sum.
  s.grid = {{-6, 5, 89}, {-3, 6, 73}};
  Resist resist;
  resist.threshold = threshold;
  resist.doses = {1.0, 1.3};
  s.resist = resist;
  Measurement across;
  across.name = "rectangle";
  across.cut = {true, 0.2, -5.8, -0.5};
  s.measurements = {across};
  return s;
}

// The plan's intensity at points along one line through `fixed` (horizontal: y = fixed).
std::vector<double> along(const StudyPlan& plan, std::size_t gap, bool horizontal, double fixed,
                          const std::vector<double>& s) {
  std::vector<double> x(s.size(), fixed), y(s.size(), fixed), value(s.size());
  (horizontal ? x : y) = s;
  plan.intensity_at(gap, x.data(), y.data(), s.size(), value.data());
  return value;
}

// The level's crossing within [a, b] on the line, sectioned: each round samples the bracket
// at `sections` points and keeps the piece where the sign changes, until it is below 1e-11.
// Brackets of several crossings on one line are sectioned in one call each round.
std::vector<double> sectioned_roots(const StudyPlan& plan, std::size_t gap, bool horizontal, double fixed,
                                    std::vector<std::pair<double, double>> brackets, double level) {
  constexpr std::size_t sections = 64;
  for (int round = 0; round < 12; ++round) {
    std::vector<double> s;
    for (const auto& [a, b] : brackets)
      for (std::size_t k = 0; k <= sections; ++k) s.push_back(a + (b - a) * static_cast<double>(k) / sections);
    const std::vector<double> value = along(plan, gap, horizontal, fixed, s);
    for (std::size_t c = 0; c < brackets.size(); ++c) {
      const double* v = value.data() + c * (sections + 1);
      const double* p = s.data() + c * (sections + 1);
      std::size_t k = 0;
      while (k < sections && (v[k] >= level) == (v[k + 1] >= level)) ++k;
      if (k == sections) {
        ADD_FAILURE() << "no crossing in [" << brackets[c].first << ", " << brackets[c].second << "]";
        return {};
      }
      brackets[c] = {p[k], p[k + 1]};
    }
    if (brackets.front().second - brackets.front().first < 1e-11) break;
  }
  std::vector<double> roots;
  for (const auto& [a, b] : brackets) roots.push_back(0.5 * (a + b));
  return roots;
}

TEST(ExactPrints, RefinedIntensityIsTheEnginesPointSum) {
  const StudyPlan plan = StudyPlan::prepare(three_openings());
  ASSERT_FALSE(plan.points_are_cheap());
  for (std::size_t g = 0; g < 2; ++g) {
    const auto refined = plan.refined_intensity(g, 2);
    ASSERT_TRUE(refined);
    // Lines across every opening, between the grid's points, and out past the map's corner.
    for (const double y : {0.13, 0.517, 3.3, 5.9}) {
      std::vector<double> s;
      for (double x = -6.05; x <= 5.1; x += 0.0371) s.push_back(x);
      const std::vector<double> want = along(plan, g, true, y, s);
      std::vector<double> ys(s.size(), y), got(s.size());
      refined(s.data(), ys.data(), s.size(), got.data());
      for (std::size_t k = 0; k < s.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-10) << "gap " << g << " at " << s[k] << ", " << y;
    }
  }
}

TEST(ExactPrints, RefinedIntensityHasTheSameBitsOnAnyThreadsAndStopsWhenAsked) {
  // The grid is made in passes shared out among threads and added in one order; a stop
  // asked at the first report, while the grid is being made, ends it.
  const StudyPlan plan = StudyPlan::prepare(three_openings());
  const auto one = plan.refined_intensity(1, 1), three = plan.refined_intensity(1, 3);
  std::vector<double> x, y;
  for (double at = -6.05; at <= 5.1; at += 0.0731) {
    x.push_back(at);
    y.push_back(0.4 * at + 0.7);
  }
  std::vector<double> a(x.size()), b(x.size());
  one(x.data(), y.data(), x.size(), a.data());
  three(x.data(), y.data(), x.size(), b.data());
  EXPECT_EQ(a, b);
  std::size_t asked = 0, done = 0, total = 0;
  const auto stop_now = [&](std::size_t d, std::size_t t) {
    ++asked;
    done = d;
    total = t;
    return false;
  };
  try {
    plan.refined_intensity(1, 2, stop_now);
    ADD_FAILURE() << "the grid was made after it was asked to stop";
  } catch (const StudyError& error) {
    EXPECT_EQ(error.kind(), StudyError::Kind::stopped) << error.what();
  }
  EXPECT_EQ(asked, 1u);
  EXPECT_LT(done, total);
}

TEST(ExactPrints, ContoursAndCdsLieOnTheExactIntensity) {
  const StudyPlan plan = StudyPlan::prepare(three_openings());
  for (const std::string& warning : plan.warnings()) EXPECT_EQ(warning.find("interpolation"), std::string::npos) << warning;
  const StudyResult maps = plan.run();
  const ResistResults results = measure_study(plan, maps, 2);
  const std::vector<double>& xs = maps.x;
  const std::vector<double>& ys = maps.y;
  const double dx = xs[1] - xs[0], dy = ys[1] - ys[0];
  std::size_t checked = 0;
  for (std::size_t c = 0; c < results.contours.contours.size(); ++c) {
    const Contour& contour = results.contours.contours[c];
    const std::size_t gap = results.contours.gap_index[c];
    // The kept vertices on three grid rows and two grid columns, each from a bracket of
    // the grid step around it.
    for (const bool horizontal : {true, false}) {
      const std::vector<double>& lines = horizontal ? ys : xs;
      for (const std::size_t line : horizontal ? std::vector<std::size_t>{20, 36, 60} : std::vector<std::size_t>{25, 60}) {
        const double fixed = lines[line], step = horizontal ? dx : dy;
        std::vector<double> vertices;
        for (const ContourRing& ring : contour.rings)
          for (const Point& p : ring.points)
            if ((horizontal ? p.y : p.x) == fixed) vertices.push_back(horizontal ? p.x : p.y);
        if (vertices.empty()) continue;
        std::vector<std::pair<double, double>> brackets;
        for (double v : vertices) {
          const double grid_from = (horizontal ? xs : ys).front();
          const double cell = std::floor((v - grid_from) / step);
          brackets.push_back({grid_from + cell * step, grid_from + (cell + 1) * step});
        }
        const std::vector<double> roots = sectioned_roots(plan, gap, horizontal, fixed, brackets, contour.level);
        for (std::size_t k = 0; k < roots.size(); ++k) {
          EXPECT_NEAR(vertices[k], roots[k], 1e-9) << "level " << contour.level << (horizontal ? " on y = " : " on x = ") << fixed;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 20u);
  // The rectangle's CD across it, edges from brackets of a tenth of a micrometre.
  for (const CdRow& row : results.cd.rows) {
    ASSERT_EQ(row.status, EdgeStatus::measured);
    const double level = threshold / row.dose;
    const std::vector<double> roots = sectioned_roots(plan, row.gap_index, true, 0.2,
                                                      {{row.left - 0.05, row.left + 0.05}, {row.right - 0.05, row.right + 0.05}}, level);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_NEAR(row.left, roots[0], 1e-9) << "gap " << row.gap << " dose " << row.dose;
    EXPECT_NEAR(row.right, roots[1], 1e-9) << "gap " << row.gap << " dose " << row.dose;
  }
}

}  // namespace

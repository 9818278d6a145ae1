// The measurements through the study engine: the line/space example read from its study
// file and measured on StudyPlan::intensity_at, against the same study measured on an
// intensity summed rectangle by rectangle; whatever the map's grid; and in the shadow at
// gap 0.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "line_space_reference.h"
#include "resist/resist.h"

namespace {

using namespace resist_test;
using proxsim::CdRow;
using proxsim::EdgeStatus;

const std::string example = std::string(PROXSIM_EXAMPLES_DIR) + "/line_space_resist/study.toml";

TEST(ResistStudy, TheExampleFileHoldsTheStudyOfTheDocsPicture) {
  const proxsim::StudyDefinition file = proxsim::read_study_file(example);
  const proxsim::StudyDefinition built = line_space_study();
  ASSERT_EQ(file.mask.shapes.size(), built.mask.shapes.size());
  for (std::size_t k = 0; k < built.mask.shapes.size(); ++k) {
    const auto& a = std::get<proxsim::Rectangle>(file.mask.shapes[k]);
    const auto& b = std::get<proxsim::Rectangle>(built.mask.shapes[k]);
    EXPECT_TRUE(a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2 &&
                a.transmission == b.transmission);
  }
  EXPECT_EQ(file.mask.background, built.mask.background);
  EXPECT_EQ(file.spectrum.lines.size(), 1u);
  EXPECT_EQ(file.spectrum.lines[0].wavelength, built.spectrum.lines[0].wavelength);
  EXPECT_EQ(file.source.shape, built.source.shape);
  EXPECT_EQ(file.source.half_angle, built.source.half_angle);
  EXPECT_EQ(file.gaps, built.gaps);
  ASSERT_TRUE(file.resist);
  EXPECT_EQ(file.resist->tone, built.resist->tone);
  EXPECT_EQ(file.resist->threshold, built.resist->threshold);
  EXPECT_EQ(file.resist->doses, built.resist->doses);
  ASSERT_EQ(file.measurements.size(), built.measurements.size());
  for (std::size_t k = 0; k < built.measurements.size(); ++k) {
    const proxsim::Measurement &a = file.measurements[k], &b = built.measurements[k];
    EXPECT_EQ(a.name, b.name);
    EXPECT_TRUE(a.cut.horizontal == b.cut.horizontal && a.cut.at == b.cut.at &&
                a.cut.from == b.cut.from && a.cut.to == b.cut.to);
    EXPECT_EQ(a.feature, b.feature);
    EXPECT_EQ(a.target, b.target);
  }
}

// The engine sums corner matrices in its own order; the intensities differ by rounding,
// the edges by far less than 1e-9.
void expect_same_rows(const proxsim::CdTable& got, const proxsim::CdTable& want, double tolerance,
                      const std::string& what) {
  ASSERT_EQ(got.rows.size(), want.rows.size());
  for (std::size_t k = 0; k < want.rows.size(); ++k) {
    const CdRow &a = got.rows[k], &b = want.rows[k];
    const std::string where = what + ": " + want.names[b.measurement] + " at gap " +
                              std::to_string(b.gap) + ", dose " + std::to_string(b.dose);
    ASSERT_EQ(a.status, b.status) << where;
    ASSERT_EQ(a.has_left, b.has_left) << where;
    ASSERT_EQ(a.has_right, b.has_right) << where;
    if (b.has_left) {
      EXPECT_NEAR(a.left, b.left, tolerance) << where;
      EXPECT_NEAR(a.slope_left, b.slope_left, 1e-6 * std::fabs(b.slope_left)) << where;
    }
    if (b.has_right) {
      EXPECT_NEAR(a.right, b.right, tolerance) << where;
    }
  }
}

TEST(ResistStudy, MeasuresTheEnginesIntensityAsTheRectangleByRectangleSum) {
  proxsim::StudyDefinition definition = proxsim::read_study_file(example);
  definition.gaps = {10, 20, 30, 40};
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(definition);
  const proxsim::ResistResults engine = proxsim::measure_study(plan);
  const proxsim::CdTable reference = proxsim::measure(definition, rectangle_by_rectangle(definition));
  expect_same_rows(engine.cd, reference, 1e-9, "engine");
  std::size_t measured = 0;
  for (const CdRow& row : engine.cd.rows) measured += row.status == EdgeStatus::measured;
  EXPECT_GT(measured, engine.cd.rows.size() / 2) << "most of the rows have a CD";
}

TEST(ResistStudy, AGridCoarserThanTheCdChangesNothing) {
  // Three grid points a side, 20 um apart, against 401 points 0.1 um apart: the edges come
  // from the intensity at the cut's own points, not from the map.
  proxsim::StudyDefinition definition = proxsim::read_study_file(example);
  definition.gaps = {15, 25};
  proxsim::StudyDefinition coarse = definition, fine = definition;
  coarse.grid.x = {-20, 20, 3};
  coarse.grid.y = {-25, 25, 3};
  fine.grid.x = {-20, 20, 401};
  fine.grid.y = {-25, 25, 401};
  const proxsim::ResistResults a = proxsim::measure_study(proxsim::StudyPlan::prepare(coarse));
  const proxsim::ResistResults b = proxsim::measure_study(proxsim::StudyPlan::prepare(fine));
  expect_same_rows(a.cd, b.cd, 1e-12, "coarse grid");
  for (const CdRow& row : b.cd.rows) {
    if (row.status == EdgeStatus::measured) {
      EXPECT_GT(row.cd, 2.0) << "the CD is below the grid step of 20";
    }
  }
}

TEST(ResistStudy, InTheShadowAtGapZeroTheEdgesAreTheMasks) {
  // At gap 0 the image is the mask's shadow: 1 in the openings, 0 elsewhere. Every stretch
  // between mask edges is sampled, so a 1 nm opening is found as well as the 3 um one.
  proxsim::StudyDefinition definition = study({0.0}, resist(proxsim::Tone::positive, 0.5, {1.0}), {});
  definition.mask.shapes = {proxsim::Rectangle{-1.5, 1.5, -20, 20, {1, 0}},
                      proxsim::Rectangle{2.0, 2.001, -20, 20, {1, 0}}};
  proxsim::Measurement wide = horizontal_cut("wide", -5, 5),
                       narrow = horizontal_cut("narrow", -5, 5);
  narrow.nearest = 3.0;
  definition.measurements = {wide, narrow};
  const auto shadow = along_x([](std::size_t, double x) {
    return (x >= -1.5 && x <= 1.5) || (x >= 2.0 && x <= 2.001) ? 1.0 : 0.0;
  });
  const proxsim::CdTable table = proxsim::measure(definition, shadow);
  ASSERT_EQ(table.rows[0].status, EdgeStatus::measured);
  EXPECT_NEAR(table.rows[0].left, -1.5, 1e-9);
  EXPECT_NEAR(table.rows[0].right, 1.5, 1e-9);
  EXPECT_TRUE(std::isnan(table.rows[0].slope_left) && std::isnan(table.rows[0].nils))
      << "a step has no slope";
  ASSERT_EQ(table.rows[1].status, EdgeStatus::measured);
  EXPECT_NEAR(table.rows[1].left, 2.0, 1e-9);
  EXPECT_NEAR(table.rows[1].right, 2.001, 1e-9);

  // The same through the engine, whose shadow has no value on a mask edge itself (the
  // Fresnel argument is ∞ × 0 there). On the cut from -4 to 4 the 4096 even samples fall on
  // the edges ±1.5 (and 2): the edges must still be the steps, not NaN under a status of
  // "measured".
  definition.measurements.push_back(horizontal_cut("samples on the edges", -4, 4));
  const proxsim::ResistResults engine = proxsim::measure_study(proxsim::StudyPlan::prepare(definition));
  ASSERT_EQ(engine.cd.rows.size(), 3u);
  const double left[] = {-1.5, 2.0, -1.5}, right[] = {1.5, 2.001, 1.5};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(engine.cd.rows[k].status, EdgeStatus::measured);
    EXPECT_NEAR(engine.cd.rows[k].left, left[k], 1e-9);
    EXPECT_NEAR(engine.cd.rows[k].right, right[k], 1e-9);
    EXPECT_NEAR(engine.cd.rows[k].cd, right[k] - left[k], 2e-9);
  }
}

}  // namespace

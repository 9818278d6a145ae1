// The Fresnel model's estimate of its own paraxial error against the truth: each mask of the
// table is run under both models, and the Fresnel map's largest difference from the exact
// scalar model's is what the estimate must not understate by more than 2x (nor overstate
// tenfold where the warning should stay silent).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace {

using namespace proxsim;
constexpr double lambda = 0.365;  // i-line, µm

enum class Warning { fires, silent, either };

struct Case {
  const char* name;
  std::vector<Shape> shapes;
  std::optional<Lattice> lattice;
  double gap;
  double half_angle;  // a disc source; 0: one direction on the axis
  Grid grid;
  // The exact model's margin is held to this (source.tolerance): looser where the truth is
  // large and the map's own error does not matter beside the factor 2.
  double tolerance;
  Warning warning;
};

StudyDefinition study_of(const Case& c, Model model) {
  StudyDefinition s;
  s.model = model;
  s.mask.shapes = c.shapes;
  s.mask.lattice = c.lattice;
  s.spectrum.lines = {{lambda, 1}};
  s.gaps = {c.gap};
  s.grid = c.grid;
  s.source.tolerance = c.tolerance;
  if (c.half_angle > 0) {
    s.source.shape = SourceShape::disc;
    s.source.half_angle = c.half_angle;
  }
  return s;
}

Grid line(double from, double to, int points) { return {{from, to, points}, {0, 0, 1}}; }
// A slit long enough that the waves of its ends are below every figure here.
Rectangle slit(double width) { return {-width / 2, width / 2, -1e5, 1e5, {1, 0}}; }

const Lattice grating{{5, 0}, {0, 1}};
const Rectangle grating_line{-1, 1, -0.5, 0.5, {1, 0}};

// The masks, with the difference each shows (Fresnel against exact, the largest over its map).
const Case cases[] = {
    {"grating_5um_of_2um_lines_at_20um", {grating_line}, grating, 20, 0, line(-2.5, 2.5, 101), 1e-3, Warning::fires},   // 0.63
    {"grating_under_a_disc_of_0_03rad", {grating_line}, grating, 20, 0.03, line(-2.5, 2.5, 101), 1e-2, Warning::either},  // 0.08
    {"opening_20x20um_at_50um", {Rectangle{-10, 10, -10, 10, {1, 0}}}, std::nullopt, 50, 0, {{-14, 14, 57}, {-14, 14, 57}},
     1e-2, Warning::fires},                                                                                            // 0.14
    {"slit_20um_at_50um", {slit(20)}, std::nullopt, 50, 0, line(-16, 16, 129), 1e-2, Warning::either},                  // 0.11
    {"slit_2um_at_2um", {slit(2)}, std::nullopt, 2, 0, line(-3, 3, 121), 1e-3, Warning::either},                        // 0.18
    {"slit_3um_at_30um", {slit(3)}, std::nullopt, 30, 0, line(-6, 6, 61), 1e-3, Warning::either},                       // 0.003
    {"slit_2um_at_100um", {slit(2)}, std::nullopt, 100, 0, line(-6, 6, 25), 1e-3, Warning::silent},                     // 4e-4
    {"opening_2x2um_at_100um", {Rectangle{-1, 1, -1, 1, {1, 0}}}, std::nullopt, 100, 0, {{-6, 6, 13}, {-6, 6, 13}},
     1e-3, Warning::silent},                                                                                           // 5e-5
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ParaxialTable : public testing::TestWithParam<Case> {};

bool names_the_exact_model(const std::vector<std::string>& warnings) {
  return std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w.find("paraxial") != std::string::npos && w.find("model = \"exact\"") != std::string::npos;
  });
}

TEST_P(ParaxialTable, EstimateHoldsTheTrueDifferenceWithinItsFactors) {
  const Case& c = GetParam();
  const StudyPlan fresnel_plan = StudyPlan::prepare(study_of(c, Model::fresnel));
  const StudyResult fresnel = fresnel_plan.run();
  const StudyResult exact = StudyPlan::prepare(study_of(c, Model::exact)).run();
  double truth = 0;
  for (std::size_t k = 0; k < fresnel.intensity.size(); ++k)
    truth = std::max(truth, std::fabs(fresnel.intensity[k] - exact.intensity[k]));
  const ParaxialEstimate estimate = estimate_paraxial_error(study_of(c, Model::fresnel));
  RecordProperty("true_difference", std::to_string(truth));
  RecordProperty("estimate", std::to_string(estimate.error));
  EXPECT_GE(estimate.error, truth / 2) << "true difference " << truth;
  EXPECT_EQ(estimate.gap, c.gap);
  const double threshold = StudyDefinition{}.paraxial_warning;
  if (truth < threshold) {
    EXPECT_LE(estimate.error, 10 * truth) << "true difference " << truth;
  }
  const bool fires = names_the_exact_model(fresnel_plan.warnings());
  EXPECT_EQ(fires, estimate.error > threshold);
  if (c.warning != Warning::either) {
    EXPECT_EQ(fires, c.warning == Warning::fires) << "estimate " << estimate.error;
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, ParaxialTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(ParaxialWarning, FollowsTheStudysThresholdAndOnlyTheFresnelModel) {
  Case c = cases[2];  // the 20 µm opening at 50 µm: about 0.14 off
  c.grid = {{-14, 14, 15}, {-14, 14, 15}};
  StudyDefinition fresnel = study_of(c, Model::fresnel);
  EXPECT_TRUE(names_the_exact_model(StudyPlan::prepare(fresnel).warnings()));
  EXPECT_NE(StudyPlan::prepare(fresnel).summary().find("paraxial error about"), std::string::npos);
  fresnel.paraxial_warning = 2;
  EXPECT_FALSE(names_the_exact_model(StudyPlan::prepare(fresnel).warnings()));
  EXPECT_EQ(StudyPlan::prepare(fresnel).summary().find("paraxial"), std::string::npos);
  EXPECT_FALSE(names_the_exact_model(StudyPlan::prepare(study_of(c, Model::exact)).warnings()));
}

TEST(ParaxialWarning, StudyFileKeyIsReadAndChecked) {
  const std::string path = testing::TempDir() + "paraxial_warning_study.toml";
  auto study_with = [&](const std::string& value) {
    std::ofstream(path) << "[mask]\nrectangles = [{ x = [-10, 10], y = [-10, 10] }]\n"
                           "[illumination]\nspectrum = \"i\"\n"
                           "[exposure]\ngap = 50\nparaxial_warning = " << value << "\n"
                           "[grid]\nx = { from = -14, to = 14, points = 15 }\ny = { from = -14, to = 14, points = 15 }\n";
  };
  study_with("0.5");
  EXPECT_EQ(read_study_file(path).paraxial_warning, 0.5);
  for (const char* bad : {"0", "-1", "\"high\""}) {
    study_with(bad);
    try {
      read_study_file(path);
      ADD_FAILURE() << "paraxial_warning = " << bad << " was taken";
    } catch (const StudyError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("exposure.paraxial_warning"), std::string::npos) << message;
      EXPECT_NE(message.find(":7:"), std::string::npos) << message;  // its line
    }
  }
}

}  // namespace

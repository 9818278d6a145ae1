// The Fresnel model's estimate of its own paraxial error against the truth: each mask of the
// table is run under both models, and the Fresnel map's largest difference from the exact
// scalar model's is what the estimate must never understate, nor overstate more than twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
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
  std::function<StudyDefinition()> study;  // under the Fresnel model
  // The exact model's margin is held to this (source.tolerance): looser where the truth is
  // large and the map's own error does not matter beside the factor 2.
  double tolerance;
  Warning warning;
};

StudyDefinition study_of(std::vector<Shape> shapes, double gap, Grid grid, double disc = 0,
                         std::optional<Lattice> lattice = std::nullopt) {
  StudyDefinition s;
  s.mask.shapes = std::move(shapes);
  s.mask.lattice = lattice;
  s.spectrum.lines = {{lambda, 1}};
  s.gaps = {gap};
  s.grid = grid;
  if (disc > 0) {
    s.source.shape = SourceShape::disc;
    s.source.half_angle = disc;
  }
  return s;
}

Grid line(double from, double to, int points) { return {{from, to, points}, {0, 0, 1}}; }
Grid square(double from, double to, int points) { return {{from, to, points}, {from, to, points}}; }
// A slit long enough that the waves of its ends are below every figure here.
Rectangle slit(double width) { return {-width / 2, width / 2, -1e5, 1e5, {1, 0}}; }

// n × n square holes at a pitch, centred on the origin, under the sheet's 81 directions.
StudyDefinition hole_array(int n, double pitch, double hole, double gap, double half_angle, Grid grid) {
  std::vector<Shape> holes;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double cx = (i - (n - 1) / 2.0) * pitch, cy = (j - (n - 1) / 2.0) * pitch;
      holes.push_back(Rectangle{cx - hole / 2, cx + hole / 2, cy - hole / 2, cy + hole / 2, {1, 0}});
    }
  StudyDefinition s = study_of(holes, gap, grid);
  s.source.half_angle = half_angle;
  return s;
}

// A shipped example, on a small grid placed over the largest difference of its map.
StudyDefinition example(const std::string& name, Grid grid) {
  StudyDefinition s = read_study_file(std::string(PROXSIM_EXAMPLES) + "/" + name + "/study.toml");
  s.grid = grid;
  return s;
}

const Lattice grating{{5, 0}, {0, 1}};
const Rectangle grating_line{-1, 1, -0.5, 0.5, {1, 0}};

// The masks, with the difference each shows (Fresnel against exact, the largest over its map)
// and where: the grids are fine enough to catch the fringe maxima, and small.
const Case cases[] = {
    {"grating_5um_of_2um_lines_at_20um", [] { return study_of({grating_line}, 20, line(-2.5, 2.5, 201), 0, grating); },
     1e-3, Warning::fires},  // 0.63 at x = 0.75
    {"grating_under_a_disc_of_0_03rad", [] { return study_of({grating_line}, 20, line(-2.5, 2.5, 201), 0.03, grating); },
     1e-2, Warning::fires},  // 0.080 at x = 0
    {"lattice_of_2um_holes_at_4um_under_the_sheet_at_30um",  // W1's mask, endless: 0.072
     [] {
       StudyDefinition s = study_of({Rectangle{-1, 1, -1, 1, {1, 0}}}, 30, square(-2, 2, 41), 0, Lattice{{4, 0}, {0, 4}});
       s.source.half_angle = 0.03;
       return s;
     },
     1e-3, Warning::fires},
    {"opening_20x20um_at_50um", [] { return study_of({Rectangle{-10, 10, -10, 10, {1, 0}}}, 50, square(5.5, 8, 51)); },
     1e-2, Warning::fires},  // 0.29 at its corner fringe, (6.75, 6.8)
    {"slit_20um_at_50um", [] { return study_of({slit(20)}, 50, line(-16, 16, 641)); }, 1e-2, Warning::fires},  // 0.11
    {"slit_2um_at_2um", [] { return study_of({slit(2)}, 2, line(-3, 3, 601)); }, 1e-3, Warning::fires},        // 0.18
    {"slit_3um_at_30um", [] { return study_of({slit(3)}, 30, line(-6, 6, 481)); }, 1e-3, Warning::silent},     // 0.0032
    {"slit_2um_at_100um", [] { return study_of({slit(2)}, 100, line(-6, 6, 241)); }, 1e-3, Warning::silent},   // 3.8e-4
    {"opening_2x2um_at_100um", [] { return study_of({Rectangle{-1, 1, -1, 1, {1, 0}}}, 100, square(-6, 6, 49)); }, 1e-3,
     Warning::silent},  // 5.4e-5
    {"slit_10um_under_a_disc_of_0_02rad_at_40um", [] { return study_of({slit(10)}, 40, line(-10, 10, 801), 0.02); }, 1e-3,
     Warning::silent},  // 0.0073
    {"holes_10x10_of_2um_at_4um_under_the_sheet_at_30um", [] { return hole_array(10, 4, 2, 30, 0.03, square(-2, 2, 41)); },
     1e-3, Warning::fires},  // 0.032 at a hole's corner
    {"example_line_space", [] { return example("line_space", {{-3, 3, 121}, {-12, -8, 41}}); }, 1e-3, Warning::fires},  // 0.041
    {"example_contact_holes", [] { return example("contact_holes", square(-8, -4, 81)); }, 1e-3, Warning::fires},       // 0.039
    {"example_phase_pair", [] { return example("phase_pair", {{-6, 6, 241}, {-2.5, 2.5, 51}}); }, 1e-3, Warning::fires},  // 0.11
    {"example_phase_layer", [] { return example("phase_layer", {{-6, 6, 241}, {-2.5, 2.5, 51}}); }, 1e-3, Warning::fires},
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
  StudyDefinition definition = c.study();
  definition.model = Model::fresnel;
  const StudyPlan fresnel_plan = StudyPlan::prepare(definition);
  const StudyResult fresnel = fresnel_plan.run();
  StudyDefinition exact_definition = definition;
  exact_definition.model = Model::exact;
  exact_definition.source.tolerance = c.tolerance;
  const StudyResult exact = StudyPlan::prepare(exact_definition).run();
  double truth = 0;
  for (std::size_t k = 0; k < fresnel.intensity.size(); ++k)
    truth = std::max(truth, std::fabs(fresnel.intensity[k] - exact.intensity[k]));
  const ParaxialEstimate estimate = estimate_paraxial_error(definition);
  RecordProperty("true_difference", std::to_string(truth));
  RecordProperty("estimate", std::to_string(estimate.error));
  // Never below the truth, nor more than twice it.
  EXPECT_GE(estimate.error, truth) << "true difference " << truth;
  EXPECT_LE(estimate.error, 2 * truth) << "true difference " << truth;
  EXPECT_EQ(estimate.gap, definition.gaps.front());
  const double threshold = StudyDefinition{}.paraxial_warning;
  const bool fires = names_the_exact_model(fresnel_plan.warnings());
  EXPECT_EQ(fires, estimate.error > threshold);
  if (c.warning != Warning::either) {
    EXPECT_EQ(fires, c.warning == Warning::fires) << "estimate " << estimate.error;
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, ParaxialTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(ParaxialWarning, FollowsTheStudysThresholdAndOnlyTheFresnelModel) {
  // The 20 µm opening at 50 µm: about 0.29 off, at its corner fringe.
  StudyDefinition fresnel = study_of({Rectangle{-10, 10, -10, 10, {1, 0}}}, 50, square(-14, 14, 15));
  EXPECT_TRUE(names_the_exact_model(StudyPlan::prepare(fresnel).warnings()));
  EXPECT_NE(StudyPlan::prepare(fresnel).summary().find("paraxial error about"), std::string::npos);
  fresnel.paraxial_warning = 2;
  EXPECT_FALSE(names_the_exact_model(StudyPlan::prepare(fresnel).warnings()));
  EXPECT_EQ(StudyPlan::prepare(fresnel).summary().find("paraxial"), std::string::npos);
  StudyDefinition exact = fresnel;
  exact.model = Model::exact;
  exact.paraxial_warning = StudyDefinition{}.paraxial_warning;
  EXPECT_FALSE(names_the_exact_model(StudyPlan::prepare(exact).warnings()));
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

// The film stack, depths, sections, the swing curve and doses in mJ/cm² as a study file
// writes them: each refusal with its line and column, and good files read back.
#include <gtest/gtest.h>

#include <string>

#include "proxsim/study.hpp"
#include "sheet_builder.h"

namespace {

using proxsim::StudyError;

const std::string light = "[illumination]\nspectrum = \"i\"\n";
const std::string grid = "[grid]\nx = { from = -1, to = 1, points = 3 }\ny = { from = 0, to = 0, points = 1 }\n";
const std::string stack =
    "[stack]\nlayers = [ { name = \"resist\", thickness = 1.5, index = 1.72, absorption = 0.02 } ]\n"
    "substrate = \"silicon\"\n";

struct Case {
  const char* name;
  std::string text;
  std::string expected;  // after "study.toml:"
};

// clang-format off
const Case refusals[] = {
  {"stack_under_fresnel", stack + "[exposure]\ngap = 30\n" + light + grid,
   "1:1: a film stack needs the exact model: write model = \"exact\" in [exposure]"},
  {"depths_without_stack", "[exposure]\ngap = 30\ndepths = [0, 1]\n" + light + grid,
   "3:10: exposure.depths needs a [stack] with the resist to look into"},
  {"depth_average_without_stack", "[exposure]\ngap = 30\ndepth = \"average\"\n" + light + grid,
   "3:9: exposure.depth needs a [stack]"},
  {"swing_without_stack", "[swing]\nthickness = { from = 1, to = 2, points = 11 }\n[exposure]\ngap = 30\n" + light + grid,
   "1:1: [swing] needs a [stack]"},
  {"section_without_stack", "[[section]]\nname = \"a\"\ncut = { y = 0, x = [-1, 1] }\n[exposure]\ngap = 30\n" + light + grid,
   "1:1: [[section]] needs a [stack]"},
  {"irradiance_without_time", "[exposure]\ngap = 30\nirradiance = 20\n" + light + grid,
   "3:14: exposure.irradiance (mW/cm²) needs exposure.time (s) beside it"},
  {"dose_to_clear_without_dose", "[resist]\ndose_to_clear = 60\n[exposure]\ngap = 30\n" + light + grid,
   "2:17: resist.dose_to_clear is in mJ/cm² and needs the exposure's dose"},
  {"threshold_and_dose_to_clear", "[resist]\nthreshold = 0.3\ndose_to_clear = 60\n[exposure]\ngap = 30\nirradiance = 20\ntime = 3\n" + light + grid,
   "3:17: give resist.threshold (relative) or resist.dose_to_clear (mJ/cm²), not both"},
  {"doses_twice", "[resist]\nthreshold = 0.3\ndoses = [1]\n[exposure]\ngap = 30\ndoses = [50, 60]\n" + light + grid,
   "6:9: give doses in [resist] (relative) or in [exposure] (mJ/cm²), not both"},
  {"exposure_doses_without_resist", "[exposure]\ngap = 30\ndoses = [50, 60]\n" + light + grid,
   "3:9: exposure.doses needs a [resist] table to expose"},
  {"negative_time", "[exposure]\ngap = 30\nirradiance = 20\ntime = -1\n" + light + grid,
   "4:8: exposure.time is -1; it must be more than 0"},
};
// clang-format on

TEST(StackStudyFile, RefusesEachFaultNamingItsLineAndColumn) {
  const std::string folder = test_support::make_scratch_folder();
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/study.toml";
    test_support::write_file(path, c.text);
    try {
      proxsim::read_study_file(path);
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const StudyError& e) {
      EXPECT_EQ(e.kind(), StudyError::Kind::input);
      EXPECT_NE(std::string(e.what()).find(path + ":" + c.expected), std::string::npos)
          << "message: " << e.what() << "\nexpected: " << c.expected;
    }
  }
}

// Doses in mJ/cm²: irradiance × time is the nominal dose; a dose-to-clear is the threshold
// E0 / nominal; doses in mJ/cm² become relative to it (or to their middle).
TEST(StackStudyFile, AbsoluteDosesBecomeRelativeToTheNominalDose) {
  const std::string folder = test_support::make_scratch_folder();
  const std::string path = folder + "/study.toml";
  test_support::write_file(path, "[resist]\ndose_to_clear = 60\n[exposure]\ngap = 30\nirradiance = 20\ntime = 4.5\n" +
                                     light + grid);
  proxsim::StudyDefinition d = proxsim::read_study_file(path);
  ASSERT_TRUE(d.resist && d.resist->nominal_dose);
  EXPECT_DOUBLE_EQ(*d.resist->nominal_dose, 90.0);
  EXPECT_DOUBLE_EQ(d.resist->threshold, 60.0 / 90.0);
  ASSERT_EQ(d.resist->doses.size(), 1u);
  EXPECT_EQ(d.resist->doses[0], 1.0);

  test_support::write_file(path, "[resist]\ndose_to_clear = 60\n[exposure]\ngap = 30\ndoses = [100, 80, 120, 90]\n" +
                                     light + grid);
  d = proxsim::read_study_file(path);
  ASSERT_TRUE(d.resist->nominal_dose);
  EXPECT_DOUBLE_EQ(*d.resist->nominal_dose, 90.0);  // the lower middle of 80, 90, 100, 120
  ASSERT_EQ(d.resist->doses.size(), 4u);
  EXPECT_DOUBLE_EQ(d.resist->doses[0], 100.0 / 90.0);
  EXPECT_DOUBLE_EQ(d.resist->threshold, 60.0 / 90.0);
}

}  // namespace

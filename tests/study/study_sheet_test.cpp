// A sheet as a study: its maps equal an exact-mode sheet run's within 1e-12 (the sums run
// in another order: corners, not apertures).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "proxsim.h"
#include "proxsim/study.hpp"
#include "state/sim_state.h"

namespace {

void expect_study_equals_exact_run(const std::string& sheet) {
  SCOPED_TRACE(sheet);
  const std::string map = (std::filesystem::temp_directory_path() / "proxsim_study_sheet_test.xls").string();
  proxsim_options options;
  proxsim_options_init(&options);
  options.fresnel_mode = PROXSIM_FRESNEL_EXACT;
  proxsim_result outcome;
  ASSERT_EQ(proxsim_run(sheet.c_str(), map.c_str(), &options, &outcome), PROXSIM_OK) << outcome.message;
  std::filesystem::remove(map);

  const proxsim::StudyDefinition definition = proxsim::study_from_sheet(sheet);
  const proxsim::StudyResult result = proxsim::StudyPlan::prepare(definition).run();
  ASSERT_EQ(result.nx(), static_cast<std::size_t>(sim_state.x_steps + 1));
  ASSERT_EQ(result.ny(), static_cast<std::size_t>(sim_state.y_steps + 1));
  double worst = 0;
  for (std::size_t j = 0; j < result.ny(); ++j)
    for (std::size_t i = 0; i < result.nx(); ++i)
      worst = std::max(worst, std::fabs(result.at(0, j, i) - sim_state.intensity[i][j]));
  EXPECT_LE(worst, 1e-12);
}

TEST(StudyFromSheet, EqualsTheExactSheetRunOnEveryExample) {
  for (const char* example : {"line_space", "phase_pair", "contact_holes"})
    expect_study_equals_exact_run(std::string(PROXSIM_EXAMPLES_DIR) + "/" + example + "/IN_FM.txt");
}

TEST(StudyFromSheet, EqualsTheExactSheetRunOnOddSheets) {
  // Phase shifts, a grid as large as a sheet allows, a zero gap (the geometric shadow).
  for (const char* sheet : {"08_phase_shifts.txt", "10_large_grid.txt", "11_small_grid.txt"})
    expect_study_equals_exact_run(std::string(PROXSIM_WINDOWS_SHEETS_DIR) + "/" + sheet);
}

}  // namespace

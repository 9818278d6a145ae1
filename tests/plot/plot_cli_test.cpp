// The front end as the proxsim program uses it: the `plot` subcommand, the picture
// options of `run`, and what the sheet contributes.
#include <gtest/gtest.h>

#include <filesystem>

#include "plot_cli.h"
#include "plot_test_support.h"
#include "sheet_facts.h"

namespace {

using namespace proxsim_plot;

const std::string line_space_sheet = std::string(PROXSIM_EXAMPLES_DIR) + "/line_space/IN_FM.txt";

// Parses a command line the way the program does; the exit code CLI11 would give.
int run_app(CLI::App& app, std::vector<std::string> args) {
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    app.parse(args);
  } catch (const CLI::Error& error) {
    return error.get_exit_code();
  }
  return 0;
}

class PlotCommand : public plot_test::scratch_folder {
 protected:
  int plot(std::vector<std::string> args) {
    CLI::App app;
    add_plot_command(app);
    args.insert(args.begin(), "plot");
    return run_app(app, args);
  }
};

TEST_F(PlotCommand, DrawsBesideTheMapByDefault) {
  const std::string map = write("map.xls", plot_test::block_map_text());
  EXPECT_EQ(plot({map}), 0);
  EXPECT_TRUE(std::filesystem::exists(path("map.png")));
  EXPECT_EQ(plot({map, "-o", path("other.png"), "--outline", line_space_sheet, "--profile", "x=1",
                  "--profile-csv", path("column.csv")}),
            0);
  EXPECT_TRUE(std::filesystem::exists(path("other.png")));
  EXPECT_EQ(read(path("column.csv")).substr(0, 20), "y,intensity at x=1\r\n");
}

TEST_F(PlotCommand, FailsWithTheFileTheLineAndTheReason) {
  const std::string map = write("bad.xls", "\t0\t1\n0\t1\t1\n1\t1\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(plot({map}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "proxsim: " + map +
                ": line 3: the line holds 1 intensities after its y coordinate, but the header has 2 "
                "x coordinates\n");
  EXPECT_FALSE(std::filesystem::exists(path("bad.png")));

  const std::string good = write("map.xls", plot_test::block_map_text());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(plot({good, "--outline", path("none.txt")}), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("none.txt: cannot read the sheet"), std::string::npos);
}

TEST_F(PlotCommand, RefusesMalformedOptionsAsUsageErrors) {
  const std::string map = write("map.xls", plot_test::block_map_text());
  const int usage = static_cast<int>(CLI::ExitCodes::ValidationError);
  EXPECT_EQ(plot({map, "--profile", "z=1"}), usage);
  EXPECT_NE(plot({map, "--profile-csv", path("p.csv")}), 0) << "needs --profile";
  EXPECT_NE(plot({map, "--outline", line_space_sheet, "--sheet", line_space_sheet}), 0);
  EXPECT_NE(plot({}), 0) << "needs a map";
}

class RunOptions : public plot_test::scratch_folder {};

TEST_F(RunOptions, RecordWhatWasAskedFor) {
  struct option_case {
    std::vector<std::string> args;
    bool enabled;
    const char* png;
    const char* sheet;  // the run's own positional
  };
  const option_case cases[] = {
      {{"run"}, false, "", ""},
      {{"run", "--plot"}, true, "", ""},
      {{"run", "dir", "--plot"}, true, "", "dir"},
      {{"run", "--plot", "map.PNG", "dir"}, true, "map.PNG", "dir"},
      {{"run", "--plot=a.png"}, true, "a.png", ""},
  };
  for (const option_case& c : cases) {
    CLI::App app;
    CLI::App* run = app.add_subcommand("run");
    std::string sheet;
    run->add_option("SHEET", sheet);
    run_plot_request request;
    add_run_plot_options(*run, request);
    ASSERT_EQ(run_app(app, c.args), 0) << c.args.size();
    EXPECT_EQ(request.enabled, c.enabled);
    EXPECT_EQ(request.png_path, c.png);
    EXPECT_EQ(sheet, c.sheet);
  }
  CLI::App app;
  CLI::App* run = app.add_subcommand("run");
  run_plot_request request;
  add_run_plot_options(*run, request);
  EXPECT_EQ(run_app(app, {"run", "--outline", "--profile", "y=2", "--profile-csv", "p.csv"}), 0);
  EXPECT_TRUE(request.outline);
  EXPECT_EQ(request.profile, "y=2");
  EXPECT_EQ(request.profile_csv, "p.csv");
}

TEST_F(RunOptions, RefuseAFolderTakenForThePicture) {
  CLI::App app;
  CLI::App* run = app.add_subcommand("run");
  run_plot_request request;
  add_run_plot_options(*run, request);
  EXPECT_EQ(run_app(app, {"run", "--plot", "examples/line_space"}),
            static_cast<int>(CLI::ExitCodes::ValidationError));
}

TEST_F(RunOptions, DrawAfterARunOnlyWhatWasAskedFor) {
  const std::string map = write("OUT_M.xls", plot_test::block_map_text());
  run_plot_request request;
  EXPECT_EQ(draw_after_run(request, map, line_space_sheet), 0);
  EXPECT_FALSE(std::filesystem::exists(path("OUT_M.png")));

  request.profile = "y=0";
  request.profile_csv = path("row.csv");
  EXPECT_EQ(draw_after_run(request, map, line_space_sheet), 0);
  EXPECT_TRUE(std::filesystem::exists(path("row.csv")));
  EXPECT_FALSE(std::filesystem::exists(path("OUT_M.png"))) << "a CSV alone needs no picture";

  request.enabled = true;
  request.outline = true;
  EXPECT_EQ(draw_after_run(request, map, line_space_sheet), 0);
  EXPECT_TRUE(std::filesystem::exists(path("OUT_M.png")));

  request.profile = "y=50";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(draw_after_run(request, map, line_space_sheet), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "proxsim: " + map + ": --profile: y=50 lies outside the map, whose y runs from -5 to 5\n");
}

TEST(SheetFacts, TakesTitleUnitOpticsAndApertures) {
  sheet_facts facts;
  std::string reason;
  ASSERT_TRUE(read_sheet_facts(line_space_sheet, facts, reason)) << reason;
  EXPECT_EQ(facts.title, "Line and space: five 3 um openings at 6 um pitch");
  EXPECT_EQ(facts.unit, "\xC2\xB5m");
  EXPECT_EQ(facts.wavelength, 0.365);
  EXPECT_EQ(facts.gap, 30.0);
  EXPECT_EQ(facts.half_angle, 0.03);
  ASSERT_EQ(facts.apertures.size(), 5u);
  EXPECT_EQ(facts.apertures[0].x_low, -13.5);
  EXPECT_EQ(facts.apertures[0].y_high, 20.0);
  EXPECT_FALSE(facts.apertures[0].phase_shifted);
}

TEST(SheetFacts, KnowsLengthUnitsOnlyWhenNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"um", "\xC2\xB5m"}, {" UM ", "\xC2\xB5m"}, {"\xB5m", "\xC2\xB5m"} /* Latin-1 */,
      {"\xCE\xBCm", "\xC2\xB5m"}, {"microns", "\xC2\xB5m"}, {"nm", "nm"}, {"mm", "mm"},
      {"", ""}, {"rad", ""}, {"0.365", ""}, {"um or nm", ""},
  };
  for (const auto& [cell, unit] : cases) EXPECT_EQ(length_unit_from_cell(cell), unit) << cell;
  EXPECT_EQ(text_as_utf8("caf\xE9\t1"), "caf\xC3\xA9 1");
  EXPECT_EQ(text_as_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace

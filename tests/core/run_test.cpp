// Whole runs through main3 in a scratch working folder: the map's bytes, refusals that
// leave no map, repeated runs, a host's locale, and a write that fails half-way.
#include "run/run.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "output/number_format.h"
#include "proxsim.h"
#include "state/sim_state.h"
#include "sheet_builder.h"

namespace {

using test_support::file_exists;
using test_support::make_sheet;
using test_support::read_file;
using test_support::sheet_aperture;
using test_support::sheet_parameters;
using test_support::write_file;

class Run : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(inside_.entered()); }
  std::string run_sheet(const std::string& sheet) {
    write_file("IN_FM.txt", sheet);
    main3();
    return file_exists("OUT_M.xls") ? read_file("OUT_M.xls") : std::string("<no map>");
  }
  std::vector<std::string> folder_entries() {
    std::vector<std::string> names;
    DIR* dir = opendir(".");
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
  }
  std::string folder_ = test_support::make_scratch_folder();
  test_support::working_folder inside_{folder_};
};

const std::vector<sheet_aperture> slit = {{"1", "0", "-3", "3", "-100", "100"}};

TEST_F(Run, TheMapIsATransposedTabTableWithCrLfLines) {
  sheet_parameters p;
  p.x_min = "0";
  p.x_max = "2";
  p.x_steps = "2";
  p.y_min = "-1";
  p.y_max = "1";
  p.y_steps = "3";
  const std::string map = run_sheet(make_sheet(p, slit));
  EXPECT_EQ(0u, map.find("\t0.000000\t1.000000\t2.000000\t\r\n-1.000000\t"));
  int lines = 0;
  for (std::size_t at = 0; (at = map.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(3 + 2, lines);
  EXPECT_EQ("\r\n", map.substr(map.size() - 2));
  int line_feeds = 0;
  for (char c : map) line_feeds += c == '\n';
  EXPECT_EQ(lines, line_feeds) << "every line ends in CR LF";
  EXPECT_EQ(81, sim_state.source_count);
}

TEST(NumberFormat, SixDecimalsCorrectlyRoundedTiesToEven) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.000000"},
      {-0.0, "-0.000000"},
      {-1e-7, "-0.000000"},
      {4.9e-7, "0.000000"},
      {0.0078125, "0.007812"},
      {0.0234375, "0.023438"},
      {-0.0078125, "-0.007812"},
      {1e20, "100000000000000000000.000000"},
      {0.1, "0.100000"},
      {2.5, "2.500000"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {NAN, "nan"},
      {-NAN, "-nan"},
  };
  char text[fixed_text_capacity + 1];
  for (const auto& c : cases) {
    const int length = format_fixed6(c.value, text);
    EXPECT_EQ(c.text, std::string(text, static_cast<std::size_t>(length)));
  }
  const int longest = format_fixed6(-1.7976931348623157e308, text);
  EXPECT_EQ(1 + 309 + 7, longest) << "all integer digits, never an exponent";
}

TEST_F(Run, AStraightEdgeGetsAQuarterOfTheIntensity) {
  sheet_parameters p;
  p.x_min = "90";
  p.x_max = "110";
  p.x_steps = "80";
  p.y_min = "-1";
  p.y_max = "1";
  p.y_steps = "2";
  run_sheet(make_sheet(p, {{"1", "0", "-100", "100", "-100", "100"}}));
  EXPECT_EQ(0.25, sim_state.intensity[40][1]);
}

TEST_F(Run, RefusedSheetsLeaveNoMap) {
  const struct {
    const char* name;
    const char* cell_value;
    std::string sheet_parameters::*cell;
    run_status status;
  } cases[] = {
      {"x_steps 0", "0", &sheet_parameters::x_steps, run_x_steps_out_of_range},
      {"x_steps 141", "141", &sheet_parameters::x_steps, run_x_steps_out_of_range},
      {"x_steps negative", "-3", &sheet_parameters::x_steps, run_x_steps_out_of_range},
      {"x_steps beyond 32 bits", "4294967437", &sheet_parameters::x_steps,
       run_x_steps_out_of_range},
      {"y_steps empty", "", &sheet_parameters::y_steps, run_y_steps_out_of_range},
      {"y_steps 141", "141", &sheet_parameters::y_steps, run_y_steps_out_of_range},
      {"687 apertures", "687", &sheet_parameters::aperture_count, run_too_many_apertures},
      {"negative wavelength", "-0.365", &sheet_parameters::wavelength, run_bad_wavelength_gap},
      {"gap -0", "-0", &sheet_parameters::gap, run_bad_wavelength_gap},
      {"wavelength nan", "nan", &sheet_parameters::wavelength, run_bad_wavelength_gap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("OUT_M.xls", "an earlier run's map\r\n");
    sheet_parameters p;
    p.*(c.cell) = c.cell_value;
    write_file("IN_FM.txt", make_sheet(p, slit));
    run_options options = {};
    EXPECT_EQ(c.status, run_exposure(&options));
    EXPECT_FALSE(file_exists("OUT_M.xls"));
    EXPECT_EQ(std::vector<std::string>{"IN_FM.txt"}, folder_entries());
  }
  unlink("IN_FM.txt");
  write_file("OUT_M.xls", "an earlier run's map\r\n");
  main3();
  EXPECT_FALSE(file_exists("OUT_M.xls")) << "a missing sheet leaves no map";
}

TEST_F(Run, DegenerateSheetsThatStillRun) {
  sheet_parameters no_apertures;
  no_apertures.aperture_count = "-5";
  const std::string map = run_sheet(make_sheet(no_apertures, slit));
  EXPECT_EQ(std::string::npos, map.find("1.000000\t0.")) << "only zeros expected";
  EXPECT_NE(std::string::npos,
            map.find("-10.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t\r\n"));
  sheet_parameters shadow;
  shadow.gap = "0";
  shadow.x_min = "-9";
  shadow.x_max = "9";
  shadow.y_min = "-9";
  shadow.y_max = "9";
  shadow.x_steps = "6";
  shadow.y_steps = "6";
  run_sheet(make_sheet(shadow, {{"0", "2", "-4", "4", "-4", "4"}}));
  EXPECT_EQ(4.0, sim_state.intensity[3][3]);
  EXPECT_EQ(0.0, sim_state.intensity[0][3]);
}

TEST_F(Run, RepeatedRunsDependOnlyOnTheirSheet) {
  sheet_parameters large;
  large.x_steps = "20";
  large.y_steps = "15";
  large.half_angle = "0.05";
  sheet_parameters small = large;
  small.x_steps = "3";
  small.y_steps = "2";
  const std::string small_sheet = make_sheet(small, slit);
  const std::string first_small = run_sheet(small_sheet);
  const std::string large_map =
      run_sheet(make_sheet(large, {{"0.5", "0.5", "-2", "7", "-9", "1"}, slit[0]}));
  EXPECT_GT(large_map.size(), first_small.size());
  EXPECT_EQ(first_small, run_sheet(small_sheet));
  EXPECT_EQ(first_small, run_sheet(small_sheet));
}

TEST_F(Run, AHostLocaleWithADecimalCommaChangesNothing) {
  sheet_parameters p;
  p.half_angle = "0.03";
  p.wavelength = "0.365";
  p.gap = "2.5e1";
  const std::string sheet = make_sheet(p, {{"0.8", "-0.6", "-4.5", "3.25", "-2", "6"}});
  const std::string in_c_locale = run_sheet(sheet);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "the de_DE.UTF-8 locale is missing: run scripts/setup.sh";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 0.5);
  EXPECT_STREQ("0,5", text) << "the locale really has a decimal comma";
  const std::string in_comma_locale = run_sheet(sheet);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(in_c_locale, in_comma_locale);
}

TEST_F(Run, AWriteThatFailsLeavesNoMapAndNoTemporaryFile) {
  sheet_parameters p;
  p.x_steps = "140";
  p.y_steps = "140";
  const std::string sheet = make_sheet(p, slit);
  write_file("IN_FM.txt", sheet);
  write_file("OUT_M.xls", "an earlier run's map\r\n");
  const pid_t child = fork();
  if (child == 0) {
    // A disk that fills up after 64 KiB of the map, about a third of it.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    run_options options = {};
    _exit(run_exposure(&options) == run_map_not_written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(std::vector<std::string>{"IN_FM.txt"}, folder_entries());
}

}  // namespace

// The C API against main3 and against its own promises: the same map, a status and a
// message naming the cell and the reason for every refusal, no map after any failure,
// and a progress callback that counts the 81 source points and can stop the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <string>

#include "fixture_sheets.h"
#include "proxsim.h"

namespace {

using fixture::scratch_folder;

// Runs main3 with `sheet` as IN_FM.txt of a fresh folder and returns its map.
std::string main3_map(const std::string& sheet) {
  scratch_folder folder;
  fixture::write_file(folder / "IN_FM.txt", sheet);
  char here[4096];
  if (!getcwd(here, sizeof here)) return "";
  if (chdir(folder.path().c_str()) != 0) return "";
  main3();
  const std::string map = fixture::read_file("OUT_M.xls");
  if (chdir(here) != 0) return "";
  return map;
}

struct run_in_folder {
  scratch_folder folder;
  std::string sheet_path = folder / "IN_FM.txt";
  std::string map_path = folder / "OUT_M.xls";
  proxsim_result result{};

  int run(const std::string& sheet, const proxsim_options* options = nullptr) {
    fixture::write_file(sheet_path, sheet);
    return proxsim_run(sheet_path.c_str(), map_path.c_str(), options, &result);
  }
};

TEST(CApi, GivesMain3sMapForAnyThreadCount) {
  const std::string sheet = fixture::small_sheet();
  const std::string expected = main3_map(sheet);
  ASSERT_FALSE(expected.empty());
  for (int threads : {1, 3}) {
    run_in_folder r;
    proxsim_options options;
    proxsim_options_init(&options);
    options.threads = threads;
    ASSERT_EQ(r.run(sheet, &options), PROXSIM_OK) << r.result.message;
    EXPECT_EQ(fixture::read_file(r.map_path), expected) << threads << " threads";
    EXPECT_STREQ(r.result.message, "");
    EXPECT_EQ(r.result.x_steps, 8);
    EXPECT_EQ(r.result.y_steps, 6);
    EXPECT_EQ(r.result.aperture_count, 2);
    EXPECT_EQ(r.result.sources_done, PROXSIM_SOURCE_POINTS);
    EXPECT_EQ(r.result.threads, threads);
  }
}

struct refusal_case {
  int row;
  char column;
  const char* text;
  int status;
  const char* message;  // after the sheet's path
};

// Each refusal of the run, in the words a user of the spreadsheet needs.
const refusal_case refusal_cases[] = {
    {8, 'C', "141", PROXSIM_X_STEPS_OUT_OF_RANGE, ": cell C8 (x_steps): 141 is above the limit of 140"},
    {8, 'C', "0", PROXSIM_X_STEPS_OUT_OF_RANGE, ": cell C8 (x_steps): 0 is below the minimum of 1"},
    {8, 'C', "", PROXSIM_X_STEPS_OUT_OF_RANGE, ": cell C8 (x_steps) is empty and reads as 0; it must be 1 to 140"},
    {8, 'C', "ten", PROXSIM_X_STEPS_OUT_OF_RANGE, ": cell C8 (x_steps) holds no number (\"ten\") and reads as 0"},
    {11, 'C', "-2", PROXSIM_Y_STEPS_OUT_OF_RANGE, ": cell C11 (y_steps): -2 is below the minimum of 1"},
    // Digits beyond 32 bits saturate, and the message shows them as written.
    {11, 'C', "99999999999", PROXSIM_Y_STEPS_OUT_OF_RANGE, ": cell C11 (y_steps): 99999999999 is above the limit of 140"},
    {12, 'C', "687", PROXSIM_TOO_MANY_APERTURES, ": cell C12 (aperture_count): 687 is above the limit of 686"},
    {3, 'C', "-0.5", PROXSIM_BAD_WAVELENGTH_GAP, ": cell C3 (wavelength): -0.5 is negative, which would make every value of the map NaN"},
    {4, 'C', "nan", PROXSIM_BAD_WAVELENGTH_GAP, ": cell C4 (gap): nan is not a number"},
    {4, 'C', "-0", PROXSIM_BAD_WAVELENGTH_GAP, ": cells C3 (wavelength) and C4 (gap): wavelength x gap = 0.5 x -0 is -0"},
};

TEST(CApi, RefusesEachLimitWithTheCellAndRemovesAnEarlierMap) {
  for (const refusal_case& c : refusal_cases) {
    SCOPED_TRACE(std::string("cell ") + c.column + std::to_string(c.row) + " = \"" + c.text + "\"");
    run_in_folder r;
    fixture::write_file(r.map_path, "an earlier run's map");
    EXPECT_EQ(r.run(fixture::with_cell(fixture::small_sheet(), c.row, c.column, c.text)), c.status);
    EXPECT_EQ(r.result.status, c.status);
    EXPECT_EQ(std::string(r.result.message).rfind(r.sheet_path + c.message, 0), 0u) << r.result.message;
    EXPECT_FALSE(fixture::file_exists(r.map_path));
  }
}

TEST(CApi, MessagesAreTheSameInACommaLocale) {
  const char* locale = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!locale) GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/setup.sh generates it)";
  run_in_folder r;
  r.run(fixture::with_cell(fixture::small_sheet(), 3, 'C', "-0.5"));
  std::setlocale(LC_ALL, "C");
  EXPECT_NE(std::string(r.result.message).find("-0.5 is negative"), std::string::npos) << r.result.message;
}

TEST(CApi, SaysWhyTheSheetOrTheMapFailed) {
  scratch_folder folder;
  const std::string sheet = folder / "IN_FM.txt";
  fixture::write_file(sheet, fixture::small_sheet());
  struct {
    std::string sheet, map;
    int status, system_error;
    std::string message;
  } cases[] = {
      {folder / "missing.txt", folder / "OUT_M.xls", PROXSIM_SHEET_UNREADABLE, ENOENT,
       folder / "missing.txt: cannot read the sheet: no such file"},
      {folder.path(), folder / "OUT_M.xls", PROXSIM_SHEET_UNREADABLE, EISDIR,
       folder.path() + ": cannot read the sheet: it is a folder, not a sheet"},
      {sheet, folder / "no folder/OUT_M.xls", PROXSIM_MAP_NOT_WRITTEN, ENOENT,
       folder / "no folder/OUT_M.xls: the map could not be written: the folder does not exist; no map is left there"},
      {sheet, folder.folder("OUT_M.xls"), PROXSIM_MAP_NOT_WRITTEN, EISDIR,
       folder / "OUT_M.xls: the map could not be written: a folder of that name is in the way"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    proxsim_result result;
    EXPECT_EQ(proxsim_run(c.sheet.c_str(), c.map.c_str(), nullptr, &result), c.status);
    EXPECT_EQ(result.system_error, c.system_error);
    EXPECT_EQ(std::string(result.message).rfind(c.message, 0), 0u) << result.message;
  }
}

struct stop_counter {
  int calls;
  int last_done;
  int stop_after;
  bool in_order;
};

int count_and_stop(int sources_done, int sources_total, void* context) {
  stop_counter* counter = static_cast<stop_counter*>(context);
  counter->in_order = counter->in_order && sources_done == counter->last_done + 1 &&
                      sources_total == PROXSIM_SOURCE_POINTS;
  counter->last_done = sources_done;
  ++counter->calls;
  return sources_done < counter->stop_after;
}

TEST(CApi, ProgressCountsEverySourcePointAndCanStopTheRun) {
  for (int stop_after : {1, 40, PROXSIM_SOURCE_POINTS, PROXSIM_SOURCE_POINTS + 1}) {
    SCOPED_TRACE(stop_after);
    run_in_folder r;
    fixture::write_file(r.map_path, "an earlier run's map");
    stop_counter counter = {0, 0, stop_after, true};
    proxsim_options options;
    proxsim_options_init(&options);
    options.progress = count_and_stop;
    options.progress_context = &counter;
    const int status = r.run(fixture::small_sheet(), &options);
    EXPECT_TRUE(counter.in_order);
    const bool stopped = stop_after <= PROXSIM_SOURCE_POINTS;
    EXPECT_EQ(counter.calls, stopped ? stop_after : PROXSIM_SOURCE_POINTS);
    EXPECT_EQ(r.result.sources_done, counter.calls);
    if (stopped) {
      EXPECT_EQ(status, PROXSIM_STOPPED);
      EXPECT_EQ(std::string(r.result.message),
                r.map_path + ": the run was stopped after " + std::to_string(stop_after) +
                    " of 81 source points; no map is left there");
      EXPECT_FALSE(fixture::file_exists(r.map_path));
    } else {
      EXPECT_EQ(status, PROXSIM_OK);
      EXPECT_EQ(fixture::read_file(r.map_path), main3_map(fixture::small_sheet()));
    }
  }
}

TEST(CApi, VersionIsTheProjects) { EXPECT_STREQ(proxsim_version(), PROXSIM_PROJECT_VERSION); }

}  // namespace

// The proxsim program as a user meets it: exit codes, the messages of each refusal and
// of the main traps of a sheet, where maps go, and that every map is main3's.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_sheets.h"
#include "proxsim.h"

namespace {

using fixture::scratch_folder;

struct program_result {
  int exit_code;
  std::string out;
  std::string err;
};

enum : int { exec_failed = 127, privileges_kept = 126, unreachable_unprivileged = 125 };

// Runs the program with `args` in the folder `cwd`; `unprivileged` runs it as the user
// nobody, for a root test run that needs permissions to hold.
program_result run_program(const std::vector<std::string>& args, const std::string& cwd,
                           bool unprivileged = false) {
  scratch_folder streams;
  const std::string out_path = streams / "out";
  const std::string err_path = streams / "err";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(exec_failed);
    if (unprivileged && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(privileges_kept);
    // A checkout in a private folder (mktemp -d makes it 0700) keeps the user nobody
    // from the program.
    if (unprivileged && access(PROXSIM_PROGRAM, X_OK) != 0) _exit(unreachable_unprivileged);
    std::vector<char*> argv = {const_cast<char*>(PROXSIM_PROGRAM)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(PROXSIM_PROGRAM, argv.data());
    _exit(exec_failed);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), fixture::read_file(out_path),
          fixture::read_file(err_path)};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// main3's map of `sheet`, in the folder `cwd` of this process.
std::string main3_map(const std::string& sheet) {
  scratch_folder folder;
  fixture::write_file(folder / "IN_FM.txt", sheet);
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  main3();
  std::filesystem::current_path(here);
  return fixture::read_file(folder / "OUT_M.xls");
}

TEST(Program, UsageErrorsExitWith2) {
  scratch_folder folder;
  const std::vector<std::vector<std::string>> cases = {
      {}, {"frobnicate"}, {"run", "-j", "0"}, {"run", "-j", "many"}, {"run", "--bogus"}, {"check", "a", "b"},
  };
  for (const auto& args : cases) {
    const program_result r = run_program(args, folder.path());
    EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "(no arguments)" : args[0]) << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "--help")) << r.err;
  }
}

TEST(Program, TellsItsVersionAndHelpWithExamples) {
  scratch_folder folder;
  const program_result version = run_program({"--version"}, folder.path());
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("proxsim ") + PROXSIM_PROJECT_VERSION + "\n");
  const program_result help = run_program({"--help"}, folder.path());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(contains(help.out, "Examples:\n  proxsim run ")) << help.out;
  // docs/cli.md shows the help as the program prints it, every subcommand listed (in the
  // full build, which the docs describe).
  if (contains(help.out, "\n  study ")) {
    EXPECT_TRUE(contains(fixture::read_file(std::string(PROXSIM_SOURCE_DIR) + "/docs/cli.md"), "```\n" + help.out + "```"))
      << "docs/cli.md's help differs from proxsim --help:\n" << help.out;
  }
  const program_result run_help = run_program({"run", "--help"}, folder.path());
  EXPECT_EQ(run_help.exit_code, 0);
  EXPECT_TRUE(contains(run_help.out, "-o,--output")) << run_help.out;
}

// A mistyped subcommand is named, with the nearest one and the list, not taken for a
// missing one.
TEST(Program, UnknownSubcommandsAreNamed) {
  scratch_folder folder;
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"frobnicate"}, "proxsim: unknown subcommand \"frobnicate\"; the subcommands are run, check, plot"},
      {{"studdy", "s.toml"}, "proxsim: unknown subcommand \"studdy\"; did you mean \"study\"? The subcommands are"},
      {{"chek"}, "did you mean \"check\"?"},
      {{}, "A subcommand is required"},
  };
  for (const auto& c : cases) {
    const program_result r = run_program(c.args, folder.path());
    EXPECT_EQ(2, r.exit_code);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
}

// Every example in the help texts names files the source tree has, so that a user can
// paste it from the top of a checkout.
TEST(Program, HelpExamplesNameFilesThatExist) {
  scratch_folder folder;
  std::vector<std::vector<std::string>> helps = {{"--help"}};
  for (const char* sub : {"run", "check", "plot", "study", "layout"}) helps.push_back({sub, "--help"});
  int examples = 0;
  for (const auto& args : helps) {
    const program_result r = run_program(args, folder.path());
    if (r.exit_code != 0) continue;  // a subcommand this build lacks
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("proxsim ");
      if (at == std::string::npos || line.find("proxsim 0.") != std::string::npos) continue;
      std::istringstream words(line.substr(at));
      for (std::string word; words >> word;) {
        if (word.find("examples/") != 0) continue;
        ++examples;
        // What a run writes stands for the input it is written from: a map for its sheet,
        // a study's archive for its study file.
        std::filesystem::path file = std::filesystem::path(PROXSIM_SOURCE_DIR) / word;
        if (file.filename() == "OUT_M.xls") file.replace_filename("IN_FM.txt");
        if (file.extension() == ".npz") file.replace_extension(".toml");
        EXPECT_TRUE(std::filesystem::exists(file)) << args[0] << ": " << line;
      }
    }
  }
  EXPECT_GE(examples, 4);
}

// The small sheet at a gap of 100 with a half-angle of 0.08: nothing in it to warn of. (At its
// own gap of 16 the Fresnel map is some 0.1 off the exact scalar one, which check tells.)
std::string clean_sheet() {
  return fixture::with_cell(fixture::with_cell(fixture::small_sheet(), 4, 'C', "100"), 5, 'C', "0.08");
}

TEST(Program, RunsWriteMain3sMapWhereAsked) {
  const std::string sheet = clean_sheet();
  const std::string expected = main3_map(sheet);
  ASSERT_FALSE(expected.empty());
  struct {
    std::vector<std::string> args;  // in the folder "work", which holds the sheet twice
    std::string map;                // where the map lands, from "work"
  } cases[] = {
      {{"run"}, "OUT_M.xls"},
      {{"run", "-j", "1"}, "OUT_M.xls"},
      {{"run", "-j", "4"}, "OUT_M.xls"},
      {{"run", "mask"}, "mask/OUT_M.xls"},
      {{"run", "mask/IN_FM.txt"}, "mask/OUT_M.xls"},
      {{"run", "mask/other name.txt", "-o", "../maps"}, "../maps/OUT_M.xls"},
      {{"run", "mask", "-o", "../maps/small.xls"}, "../maps/small.xls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    scratch_folder folder;
    const std::string work = folder.folder("work");
    folder.folder("maps");
    fixture::write_file(work + "/IN_FM.txt", sheet);
    fixture::write_file(folder.folder("work/mask") + "/IN_FM.txt", sheet);
    fixture::write_file(work + "/mask/other name.txt", sheet);
    std::vector<std::string> args = c.args;
    const program_result r = run_program(args, work);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(fixture::read_file(work + "/" + c.map), expected);
    EXPECT_TRUE(contains(r.out, "wrote " + c.map + ": 9 x 7 grid, 2 apertures, 81 source points, ")) << r.out;
    EXPECT_EQ(r.err, "") << "no progress bar off a terminal";
  }
}

// The full-precision integrals keep their older flag name, --exact, for existing scripts: both
// write the same map and say which integrals they used.
TEST(Program, FullPrecisionKeepsItsOlderName) {
  std::string maps[2];
  const char* flags[2] = {"--full-precision", "--exact"};
  for (int k = 0; k < 2; ++k) {
    scratch_folder folder;
    fixture::write_file(folder / "IN_FM.txt", clean_sheet());
    const program_result r = run_program({"run", flags[k]}, folder.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, ", full-precision Fresnel integrals")) << r.out;
    maps[k] = fixture::read_file(folder / "OUT_M.xls");
  }
  EXPECT_FALSE(maps[0].empty());
  EXPECT_EQ(maps[0], maps[1]);
}

TEST(Program, QuietRunPrintsNothing) {
  scratch_folder folder;
  fixture::write_file(folder / "IN_FM.txt", clean_sheet());
  const program_result r = run_program({"run", "-q"}, folder.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(fixture::file_exists(folder / "OUT_M.xls"));
}

TEST(Program, RefusedSheetsExitWith1AndLeaveNoMap) {
  const struct {
    int row;
    char column;
    const char* text;
    const char* message;
  } cases[] = {
      {8, 'C', "141", "IN_FM.txt: cell C8 (x_steps): 141 is above the limit of 140"},
      {11, 'C', "", "IN_FM.txt: cell C11 (y_steps) is empty and reads as 0; it must be 1 to 140"},
      {12, 'C', "700", "IN_FM.txt: cell C12 (aperture_count): 700 is above the limit of 686"},
      {4, 'C', "-16", "IN_FM.txt: cell C4 (gap): -16 is negative, which would make every value of the map NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    scratch_folder folder;
    fixture::write_file(folder / "IN_FM.txt", fixture::with_cell(fixture::small_sheet(), c.row, c.column, c.text));
    fixture::write_file(folder / "OUT_M.xls", "an earlier run's map");
    const program_result r = run_program({"run"}, folder.path());
    EXPECT_EQ(r.exit_code, 1);
    // After the sheet's warnings, if any.
    EXPECT_TRUE(contains("\n" + r.err, std::string("\nproxsim: ") + c.message)) << r.err;
    EXPECT_FALSE(fixture::file_exists(folder / "OUT_M.xls"));
  }
  scratch_folder empty;
  const program_result missing = run_program({"run"}, empty.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "proxsim: IN_FM.txt: cannot read the sheet: no such file\n");
}

TEST(Program, ReadOnlyOutputFolderFailsWithTheReason) {
  scratch_folder folder;
  fixture::write_file(folder / "IN_FM.txt", clean_sheet());
  const std::string locked = folder.folder("locked");
  fixture::write_file(locked + "/OUT_M.xls", "an earlier run's map");
  chmod((locked + "/OUT_M.xls").c_str(), 0444);
  chmod(locked.c_str(), 0555);
  // Root writes anywhere: the run goes to a child that gives its privileges up.
  const bool as_root = geteuid() == 0;
  const program_result r = run_program({"run", "-o", "locked"}, folder.path(), as_root);
  if (r.exit_code == privileges_kept) GTEST_SKIP() << "running as root, and cannot become the user nobody";
  if (r.exit_code == unreachable_unprivileged)
    GTEST_SKIP() << "the user nobody cannot reach the program in this checkout (a private folder)";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("proxsim: locked/OUT_M.xls: the map could not be written: permission denied", 0), 0u)
      << r.err;
  // Neither the folder nor the file can be changed, so the earlier map stays, and the
  // message says that it is not this run's; nothing else appears beside it.
  EXPECT_TRUE(contains(r.err, "; an earlier map there could not be removed, and is not this run's\n")) << r.err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(locked)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"OUT_M.xls"});
}

TEST(Program, LeavesWhatIsNoMapAlone) {
  scratch_folder folder;
  const std::string sheet = fixture::small_sheet();
  fixture::write_file(folder / "IN_FM.txt", sheet);
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0644), 0);
  const program_result pipe = run_program({"run", "-o", "pipe"}, folder.path());
  EXPECT_EQ(pipe.exit_code, 1);
  EXPECT_EQ(pipe.err.rfind("proxsim: pipe: the map cannot be written there: it is not a regular file", 0), 0u)
      << pipe.err;
  EXPECT_TRUE(std::filesystem::is_fifo(folder / "pipe"));
  const program_result itself = run_program({"run", "-o", "./IN_FM.txt"}, folder.path());
  EXPECT_EQ(itself.exit_code, 1);
  EXPECT_EQ(itself.err, "proxsim: ./IN_FM.txt: the map would replace the sheet; name another map with -o\n");
  EXPECT_EQ(fixture::read_file(folder / "IN_FM.txt"), sheet);
}

// A sheet transformed as a whole, for the traps that live in its bytes.
std::string utf16(const std::string& text) {
  std::string wide = "\xFF\xFE";
  for (char c : text) wide += std::string(1, c) + '\0';
  return wide;
}

std::string cr_only(std::string text) {
  for (std::string::size_type at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at + 1, 1);
  return text;
}

struct check_case {
  std::string sheet;
  int exit_code;     // of `proxsim check`
  std::string says;  // a line of the report, after "IN_FM.txt: "
};

std::string edit(std::initializer_list<std::tuple<int, char, std::string>> cells) {
  std::string sheet = fixture::small_sheet();
  for (const auto& [row, column, text] : cells) sheet = fixture::with_cell(sheet, row, column, text);
  return sheet;
}

// One table for `check` and `run` alike: every trap `check` names, and what `run` makes of
// the same sheet.
std::vector<check_case> trap_cases() {
  const std::string small = fixture::small_sheet();
  const std::string long_number = "0.5" + std::string(120, '0');
  // Rows 15 to 19 the same opening: ten overlapping pairs.
  std::string stacked = edit({{12, 'C', "5"}, {16, 'D', "-6"}, {16, 'E', "-1"}});
  for (int row = 17; row <= 19; ++row)
    for (const auto& [column, text] : {std::pair<char, const char*>{'B', "1"}, {'C', "0"}, {'D', "-6"}, {'E', "-1"},
                                       {'F', "-4"}, {'G', "4"}})
      stacked = fixture::with_cell(stacked, row, column, text);
  // The small sheet's one warning of its own: at the gap 16 the Fresnel map is some 0.1 off
  // the exact scalar one. Sheets that differ from it by a trap that is not there still say
  // "runs, with 1 warning"; the clean sheet (gap 100, half-angle 0.08, below) runs cleanly.
  const std::string paraxial_alone = "runs, with 1 warning";
  return {
      {small, 3,
       "warning: the Fresnel model is paraxial, and the waves of these apertures cross the gap (cell C4) steeply "
       "enough that the map may differ from the exact scalar solution by about 0.18 of the incident intensity, above "
       "0.01: a study file with sheet = \"IN_FM.txt\" and [exposure] model = \"exact\" computes the exact map"},
      {small, 3, paraxial_alone},
      {edit({{3, 'C', "0,5"}}), 3, "warning: cell C3 (wavelength): \"0,5\" has a decimal comma and reads as 0; write 0.5"},
      {edit({{4, 'C', ""}}), 3, "warning: cell C4 (gap) is empty and reads as 0"},
      {edit({{6, 'C', "minus ten"}}), 3, "warning: cell C6 (x_min) holds no number (\"minus ten\") and reads as 0"},
      {edit({{4, 'C', "16 um"}}), 3, "warning: cell C4 (gap): the text after the number is ignored: \"16 um\" reads as 16"},
      {edit({{8, 'C', "8.9"}}), 3, "warning: cell C8 (x_steps): the count \"8.9\" is cut at its first non-digit and reads as 8"},
      {edit({{8, 'C', "1e1"}}), 3, "warning: cell C8 (x_steps): the count \"1e1\" is cut at its first non-digit and reads as 1"},
      {edit({{12, 'C', "3"}}), 3, "warning: cell C12 (aperture_count) is 3, but the aperture table runs to sheet row 16: row 17 is read as zeros (no opening)"},
      {edit({{12, 'C', "1"}}), 3, "warning: cell C12 (aperture_count) is 1, but the aperture table runs to sheet row 16: row 16 is not read"},
      {edit({{15, 'E', "-6"}}), 3, "warning: sheet row 15: the aperture has zero width (x1 = x2 = -6): it adds nothing"},
      {edit({{15, 'D', "-1"}, {15, 'E', "-6"}}), 3, "warning: sheet row 15: x1 -1 is above x2 -6: edges are used in the order given"},
      {edit({{16, 'D', "900"}, {16, 'E', "905"}}), 3, "warning: sheet row 16: the aperture lies 897.7 outside the grid"},
      {edit({{3, 'C', "500"}}), 3, "warning: the wavelength 500 is more than a tenth of the gap 16"},
      {edit({{5, 'C', "2"}}), 3, "warning: cell C5 (half_angle): 2 rad is 114.6 degrees: it looks like degrees typed into a radian cell"},
      {edit({{15, 'D', "-6000"}, {15, 'E', "-1000"}, {15, 'F', "-4000"}, {15, 'G', "4000"}}), 3,
       "warning: the aperture edges (up to 6000) and the grid (up to 2) are 11996 wavelengths and a factor of 3000 apart: nm mixed with um?"},
      {edit({{3, 'C', long_number}}), 3, "warning: sheet row 3, column C: the field has 123 characters; only the first 99 are read"},
      // Overlapping openings add their transmissions; touching ones do not overlap.
      {edit({{16, 'D', "-3"}}), 3,
       "warning: sheet rows 15 and 16: the apertures overlap (x -3 to -1, y -4 to 4): the sheet adds their fields, so the "
       "overlap has the sum of their transmissions, (1 + 0i) + (0 + 1i) = 1 + 1i; a study's painting rule gives each "
       "place of the mask one transmission"},
      {edit({{16, 'D', "-3"}, {16, 'E', "-5"}, {16, 'C', "-0.5"}}), 3,
       "warning: sheet rows 15 and 16: the apertures overlap (x -5 to -3, y -4 to 4): the sheet adds their fields, so the "
       "overlap has the sum of their transmissions, (1 + 0i) + (-0 + 0.5i) = 1 + 0.5i;"},
      {edit({{16, 'D', "-1"}}), 3, paraxial_alone},
      {stacked, 3,
       "warning: sheet rows 15 and 18: the apertures overlap (x -6 to -1, y -4 to 4): the sheet adds their fields, so "
       "the overlap has the sum of their transmissions, (1 + 0i) + (1 + 0i) = 2 + 0i;"},
      {stacked, 3, "warning: and 7 more pairs of aperture rows overlap"},
      // sqrt(0.5 x 16) / 4 = 0.7071: four steps over 4 are too coarse, six are enough.
      {edit({{8, 'C', "4"}}), 3,
       "warning: the grid step along x (cells C6, C7, C8), 1, is coarser than the finest fringes near an aperture edge, "
       "about 0.7071 (a quarter of sqrt(wavelength x gap) = sqrt(0.5 x 16)): the map undersamples them; x steps of 6 "
       "or more resolve them"},
      {edit({{8, 'C', "6"}}), 3, paraxial_alone},
      {edit({{6, 'C', "-200"}, {7, 'C', "200"}}), 3,
       "warning: the grid step along x (cells C6, C7, C8), 50, is coarser than the finest fringes near an aperture "
       "edge, about 0.7071 (a quarter of sqrt(wavelength x gap) = sqrt(0.5 x 16)): the map undersamples them; at 140 "
       "steps a grid resolves them over a span of 98.99 at most"},
      {edit({{10, 'C', "4"}, {11, 'C', "2"}}), 3,
       "warning: the grid step along y (cells C9, C10, C11), 2.75, is coarser than the finest fringes near an "
       "aperture edge, about 0.7071 (a quarter of sqrt(wavelength x gap) = sqrt(0.5 x 16)): the map undersamples "
       "them; y steps of 8 or more resolve them"},
      // Gap 100, half-angle 0.1: neighbouring images 2 apart, fringes 1.768.
      {edit({{4, 'C', "100"}, {5, 'C', "0.1"}}), 3,
       "warning: the images of neighbouring source points lie 2 apart (gap x half_angle / 5), more than the finest "
       "fringes near an aperture edge, about 1.768 (a quarter of sqrt(wavelength x gap) = sqrt(0.5 x 100)): the map "
       "shows the 81 source points as separate images, a ripple along every edge, instead of a smooth blur; a study's "
       "disc source samples the cone finely enough"},
      {edit({{4, 'C', "100"}, {5, 'C', "0.08"}}), 0, "runs cleanly"},
      // A 20 µm opening at 50 µm, i-line: the exact scalar map is some 0.3 away, at the corner
      // fringe near (6.78, 6.78), which the sheet's 0.5 µm steps pass over.
      {edit({{3, 'C', "0.365"}, {4, 'C', "50"}, {5, 'C', "0"}, {6, 'C', "-14"}, {7, 'C', "14"}, {8, 'C', "56"},
             {9, 'C', "-14"}, {10, 'C', "14"}, {11, 'C', "56"}, {12, 'C', "1"}, {15, 'D', "-10"}, {15, 'E', "10"},
             {15, 'F', "-10"}, {15, 'G', "10"}}),
       3,
       "warning: the Fresnel model is paraxial, and the waves of these apertures cross the gap (cell C4) steeply "
       "enough that the map may differ from the exact scalar solution by about 0.4 of the incident intensity, above "
       "0.01: a study file with sheet = \"IN_FM.txt\" and [exposure] model = \"exact\" computes the exact map"},
      {edit({{3, 'C', "nan"}}), 1, "refused: cell C3 (wavelength): nan is not a number"},
      {edit({{8, 'C', "141"}, {11, 'C', "0"}}), 1, "refused: cell C11 (y_steps): 0 is below the minimum of 1"},
      {small.substr(0, small.size() / 2) + '\x1A' + small.substr(small.size() / 2), 1,
       "warning: a 0x1A (Ctrl-Z) byte in sheet row 8 ends the sheet: the 216 bytes after it are not read"},
      {utf16(small), 1, "warning: the sheet is saved as UTF-16 (16-bit Unicode) text"},
      {cr_only(small), 1, "warning: the lines end in CR alone"},
      {"\xEF\xBB\xBF" + clean_sheet(), 0, "note: the sheet begins with a UTF-8 byte-order mark"},
      {fixture::with_cell(clean_sheet(), 15, 'J', "x"), 0, "note: sheet row 15 holds text beyond column H"},
  };
}

TEST(Program, CheckNamesEachTrapInSpreadsheetTerms) {
  for (const check_case& c : trap_cases()) {
    SCOPED_TRACE(c.says);
    scratch_folder folder;
    fixture::write_file(folder / "IN_FM.txt", c.sheet);
    const program_result r = run_program({"check", "-q"}, folder.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_TRUE(contains(r.out, "IN_FM.txt: " + c.says)) << r.out;
  }
}

// The lines of `text` that hold `part`.
std::string lines_with(const std::string& text, const std::string& part) {
  std::string found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (contains(line, part)) found += line + "\n";
  return found;
}

// The run tells the same warnings in the same words on standard error, -q or not, and
// runs: a sheet with warnings still exits 0. Notes stay with `check`; a refusal is the
// run's own message, in the words of one of `check`'s refusals.
TEST(Program, RunWarnsAsCheckDoes) {
  for (const check_case& c : trap_cases()) {
    SCOPED_TRACE(c.says);
    scratch_folder folder;
    fixture::write_file(folder / "IN_FM.txt", c.sheet);
    const program_result check = run_program({"check", "-q"}, folder.path());
    const program_result r = run_program({"run", "-q"}, folder.path());
    const bool refused = c.exit_code == 1;
    EXPECT_EQ(r.exit_code, refused ? 1 : 0) << r.err;
    EXPECT_EQ(fixture::file_exists(folder / "OUT_M.xls"), !refused);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines_with(r.err, ": warning: "), lines_with(check.out, ": warning: "));
    if (c.says.rfind("warning: ", 0) == 0) {
      EXPECT_TRUE(contains(r.err, "IN_FM.txt: " + c.says)) << r.err;
    }
    if (refused) {
      const std::string refusal = lines_with(r.err, "proxsim: IN_FM.txt: ");
      ASSERT_FALSE(refusal.empty()) << r.err;
      EXPECT_TRUE(contains(check.out, "IN_FM.txt: refused: " + refusal.substr(20))) << refusal << check.out;
    } else if (c.exit_code == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      // Every warning comes before anything of the run, and --no-warnings drops them all.
      EXPECT_EQ(r.err.rfind("IN_FM.txt: warning: ", 0), 0u) << r.err;
      const program_result silent = run_program({"run", "--no-warnings"}, folder.path());
      EXPECT_EQ(silent.exit_code, 0);
      EXPECT_EQ(silent.err, "");
      EXPECT_TRUE(contains(silent.out, "wrote OUT_M.xls: ")) << silent.out;
    }
  }
}

TEST(Program, CheckListsTheValuesTheRunReads) {
  scratch_folder folder;
  fixture::write_file(folder / "sheet.txt", fixture::with_cell(fixture::small_sheet(), 4, 'C', "16 um"));
  const program_result r = run_program({"check", "sheet.txt"}, folder.path());
  EXPECT_EQ(r.exit_code, 3);
  for (const char* line : {"  C3   wavelength      0.5\n", "  C4   gap             16   (cell text \"16 um\")\n",
                           "  C12  aperture_count  2\n", "  16    0         1         1         6         -4        4\n"})
    EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
  const program_result missing = run_program({"check", "none.txt"}, folder.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "proxsim: none.txt: cannot read the sheet: no such file\n");
}

}  // namespace

// `proxsim study` as a user meets it: the files it writes and its summary, its exit codes,
// and that a refused study, an unwritable output or a disk that fills leaves nothing.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

#include "map_file.h"
#include "output_test_support.h"
#include "plot_numbers.h"
#include "study/study_output.h"
#include "study_archive.h"

namespace {

using namespace study_output_test;

struct Outcome {
  int exit_code;
  std::string out, err;
};

// A small study: one 4 µm opening, i line, 21 x 11 points, gaps 10 and 20 unless given.
// The Fresnel map of the opening at 10 µm is some 0.07 off the exact model's, which would
// warn; the warnings these tests are about stand alone above a paraxial_warning of 3.
std::string small_study(const std::string& exposure = "gaps = [10, 20]") {
  return "[mask]\nrectangles = [ { x = [-2, 2], y = [-2, 2], transmission = 1 } ]\n"
         "[illumination]\nspectrum = \"i\"\nsource = { shape = \"sheet\", half_angle = 0.02 }\n"
         "[exposure]\n" + exposure + "\nparaxial_warning = 3\n"
         "[grid]\nx = { from = -5, to = 5, points = 21 }\ny = { from = -2.5, to = 2.5, points = 11 }\n";
}

class StudyCommand : public ScratchFolder {
 protected:
  // Runs the program in the scratch folder; before_exec runs in the child.
  Outcome study(std::vector<std::string> args, const std::function<void()>& before_exec = [] {}) {
    args.insert(args.begin(), "study");
    return finish(start(std::move(args), before_exec));
  }
  Outcome program(std::vector<std::string> args) { return finish(start(std::move(args))); }
  // Starts the program with args (the subcommand first) without waiting for it.
  pid_t start(std::vector<std::string> args, const std::function<void()>& before_exec = [] {}) {
    const std::string out = path(".out"), err = path(".err");
    const pid_t child = fork();
    if (child == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(path("").c_str()) != 0) _exit(127);
      before_exec();
      std::vector<char*> argv = {const_cast<char*>(PROXSIM_PROGRAM)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(PROXSIM_PROGRAM, argv.data());
      _exit(127);
    }
    return child;
  }
  Outcome finish(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    const std::string out = path(".out"), err = path(".err");
    Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read(out), read(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
  }
  // Waits until the running child has a temporary file whose name holds `part` in the
  // folder (it is then writing its files, its signal handlers long in place); false when it
  // ended first.
  bool wait_for_temporary(pid_t child, const std::string& part = "") {
    for (;;) {
      for (const std::string& name : entries())
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
            name.find(part) != std::string::npos)
          return true;
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) return false;
      usleep(500);
    }
  }
  // What the folder holds besides the study file.
  std::vector<std::string> outputs() const {
    std::vector<std::string> names = entries();
    names.erase(std::remove(names.begin(), names.end(), "s.toml"), names.end());
    return names;
  }
};

TEST_F(StudyCommand, WritesTheArchiveAndTheAskedFilesPerGapAndSaysWhat) {
  write("s.toml", small_study());
  const Outcome r = study({"s.toml", "--format", "tsv,png", "-j", "2"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ((std::vector<std::string>{"s.npz", "s_gap10.png", "s_gap10.tsv", "s_gap20.png", "s_gap20.tsv"}),
            outputs());
  EXPECT_TRUE(std::regex_match(r.out, std::regex("wrote s\\.npz, s_gap\\{10,20\\}\\.tsv, s_gap\\{10,20\\}\\.png: "
                                                 "21 x 11 grid, 2 gaps, 1 shape, 81 source points, 1 line, "
                                                 "[0-9.]+ s, 2 threads\n")))
      << r.out;
  EXPECT_EQ("", r.err);
  // -o names the prefix; -q keeps quiet; one gap gives PREFIX.tsv.
  write("s.toml", small_study("gap = 15"));
  const Outcome quiet = study({"s.toml", "-o", "one", "-q", "--format=tsv"});
  ASSERT_EQ(0, quiet.exit_code) << quiet.err;
  EXPECT_EQ("", quiet.out);
  EXPECT_TRUE(std::filesystem::exists(path("one.npz")) && std::filesystem::exists(path("one.tsv")));
  // A folder given to -o, with or without a final slash, takes the files under the study's
  // name, never as hidden files named only by their extension.
  std::filesystem::create_directory(path("maps"));
  for (const char* folder : {"maps", "maps/"}) {
    SCOPED_TRACE(folder);
    const Outcome into = study({"s.toml", "-o", folder, "-q"});
    ASSERT_EQ(0, into.exit_code) << into.err;
    EXPECT_TRUE(std::filesystem::exists(path("maps/s.npz")));
    EXPECT_FALSE(std::filesystem::exists(path("maps/.npz")));
    std::filesystem::remove(path("maps/s.npz"));
  }
}

// The summary carries what the plan notes beyond its counts: here a tolerance finer than the
// finest sampling of the disc reaches, which the user must hear about, as the map is then
// further from the continuous source than the file asked for.
TEST_F(StudyCommand, TheSummarySaysWhenTheSourceMissesItsTolerance) {
  std::string text = small_study("gap = 10");
  const std::string sheet_source = "source = { shape = \"sheet\", half_angle = 0.02 }";
  text.replace(text.find(sheet_source), sheet_source.size(),
               "source = { shape = \"disc\", half_angle = 0.02, tolerance = 1e-9 }");
  write("s.toml", text);
  const Outcome r = study({"s.toml"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("wrote s\\.npz: 21 x 11 grid, 1 gap, 1 shape, [0-9]+ source points, 1 line, [0-9.]+ s, "
                        "[0-9]+ threads?; source sampling error at most [0-9.e-]+ \\(tolerance 1e-09\\); the "
                        "source's sampling reaches [0-9.e-]+, not its tolerance 1e-09\n")))
      << r.out;
  // The npz holds the bound, named as numpy.load gives it.
  std::ifstream npz(path("s.npz"), std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(npz)), std::istreambuf_iterator<char>());
  EXPECT_NE(archive.find("source_error.npy"), std::string::npos);
  // And as a warning on stderr, which -q keeps.
  const Outcome quiet = study({"s.toml", "-q"});
  ASSERT_EQ(0, quiet.exit_code) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_NE(quiet.err.find("s.toml: warning: [illumination] the source's sampling reaches"), std::string::npos)
      << quiet.err;
}

TEST_F(StudyCommand, RefusalsExitWith1AndUsageErrorsWith2LeavingNothing) {
  struct Case {
    std::string study;
    std::vector<std::string> args;
    int exit_code;
    std::string message;  // a regular expression for the start of standard error
  };
  const Case cases[] = {
      {small_study() + "colour = \"blue\"\n", {"s.toml"}, 1, "proxsim: s\\.toml:[0-9]+:[0-9]+: "},
      {small_study("gap = -3"), {"s.toml"}, 1, "proxsim: s\\.toml:[0-9]+:[0-9]+: "},
      {small_study(), {"s.toml", "-o", "missing/s"}, 1, "proxsim: missing/s\\.npz: .*does not exist"},
      // A device as the prefix would put s.npz's siblings into /dev.
      {small_study(), {"s.toml", "-o", "/dev/null"}, 1, "proxsim: /dev/null: cannot be the output prefix: it is a device"},
      {small_study(), {"absent.toml"}, 1, "proxsim: .*absent\\.toml"},
      {small_study(), {"s.toml", "--format", "pdf"}, 2, "--format: "},
      {small_study(), {"s.toml", "-j", "-1"}, 2, "--threads: "},
      {small_study(), {}, 2, "file is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no file)" : c.args.back());
    write("s.toml", c.study);
    const Outcome r = study(c.args);
    EXPECT_EQ(c.exit_code, r.exit_code) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^" + c.message))) << r.err;
    EXPECT_EQ(std::vector<std::string>{}, outputs());
  }
  // A folder where the archive would go is refused before the run, and stays.
  write("s.toml", small_study());
  std::filesystem::create_directory(path("s.npz"));
  const Outcome r = study({"s.toml"});
  EXPECT_EQ(1, r.exit_code);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("^proxsim: s\\.npz: .*not a regular file"))) << r.err;
  EXPECT_EQ(std::vector<std::string>{"s.npz"}, outputs());
}

// A disk that fills while the files are written, in the archive or in a picture after the
// archive and the maps are in place: the program says which file and leaves none of the
// set, neither this run's nor an earlier run's, and no temporary file.
TEST_F(StudyCommand, AFullDiskLeavesNoFileOfTheStudy) {
  write("s.toml", small_study());
  const struct {
    rlim_t limit;
    const char* message;
  } cases[] = {
      {2000, "^proxsim: s\\.npz: cannot write the file: File too large"},      // the archive is 3.8 kB
      {12000, "^proxsim: s_gap10\\.png: cannot write the file: File too large"},  // a picture is larger
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    for (const char* earlier : {"s.npz", "s_gap10.tsv", "s_gap20.tsv", "s_gap20.png"}) write(earlier, "an earlier run's file");
    const rlim_t limit = c.limit;
    const Outcome r = study({"s.toml", "--format", "tsv,png"}, [limit] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit cap{limit, limit};
      setrlimit(RLIMIT_FSIZE, &cap);
    });
    EXPECT_EQ(1, r.exit_code);
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.message))) << r.err;
    EXPECT_EQ(std::vector<std::string>{}, outputs());
  }
}

// A study stopped by a signal while it writes its files (the npz in place, a tsv half
// written): SIGTERM from `timeout` or a batch scheduler and SIGHUP from a closed terminal
// leave nothing, as Ctrl-C does. After SIGKILL, which cannot be caught, the next run of the
// same prefix removes what the killed one left, even the temporaries of files it does not
// write itself.
TEST_F(StudyCommand, StopSignalsLeaveNothingAndTheNextRunClearsAfterAKill) {
  // 2001 x 2001 points and two gaps: the maps and pictures take long enough to write (some
  // 150 MB) that the signal arrives while they are written.
  std::string text = small_study();
  text.replace(text.find("points = 21"), 11, "points = 2001");
  text.replace(text.find("points = 11"), 11, "points = 2001");
  write("s.toml", text);
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    const pid_t child = start({"study", "s.toml", "--format", "tsv,png"});
    ASSERT_TRUE(wait_for_temporary(child));
    kill(child, signal_number);
    const Outcome r = finish(child);
    EXPECT_EQ(130, r.exit_code) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^proxsim: s\\.toml: interrupted: none of the study's files is left")))
        << r.err;
    EXPECT_EQ(std::vector<std::string>{}, outputs());
  }
  const pid_t child = start({"study", "s.toml", "--format", "tsv,png"});
  ASSERT_TRUE(wait_for_temporary(child, ".tsv."));
  kill(child, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, finish(child).exit_code);
  const std::vector<std::string> left = outputs();
  ASSERT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& name) {
    return name.find(".tsv.") != std::string::npos;
  })) << "a killed run leaves its temporary";
  // The next run writes only the archive, yet clears the killed run's temporary of a tsv.
  text.replace(text.find("points = 2001"), 13, "points = 21");
  text.replace(text.find("points = 2001"), 13, "points = 11");
  write("s.toml", text);
  const Outcome next = study({"s.toml", "-q"});
  ASSERT_EQ(0, next.exit_code) << next.err;
  for (const std::string& name : outputs()) EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
}

// Whether the child catches SIGTERM yet (its stop scope is in place): Linux's /proc tells.
bool catches_sigterm(pid_t child) {
  std::ifstream status("/proc/" + std::to_string(child) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

// Every phase of a study that can run for minutes (the exact model's map on a fine grid, a
// section, a swing curve, the contours of a large map, edges sampled every 1e-9 µm, a finite
// mask's CDs through the depth) hears SIGTERM and leaves nothing. Each study takes far longer
// than the wait before the signal (which lands in the phase on any machine that reaches it
// by then, and elsewhere tests an earlier one); the check is that it stops at all, within a
// bound generous enough for a loaded machine.
TEST_F(StudyCommand, EveryPhaseStopsOnASignalAndLeavesNothing) {
  const std::string sheet_light = "[illumination]\nspectrum = \"i\"\nsource = { shape = \"sheet\", half_angle = 0.02 }\n";
  const std::string stack = "[stack]\nlayers = [ { name = \"resist\", thickness = 1, index = 1.7 } ]\nsubstrate = \"silicon\"\n";
  const std::string periodic = "[mask]\nrectangles = [ { x = [-0.5, 0.5], y = [-0.5, 0.5], transmission = 1 } ]\n"
                               "period = { x = 2, y = 2 }\n";
  const std::string one_point = "[grid]\nx = { from = 0, to = 0, points = 1 }\ny = { from = 0, to = 0, points = 1 }\n";
  std::string squares;  // 400 squares, whose contours at 41 doses on a 6001² map take minutes to trace
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j)
      squares += std::string(squares.empty() ? "" : ", ") + "{ x = [" + std::to_string(i - 10) + ", " +
                 std::to_string(i - 10) + ".5], y = [" + std::to_string(j - 10) + ", " + std::to_string(j - 10) + ".5] }";
  std::string doses;
  for (int d = 0; d <= 40; ++d) doses += std::string(d ? ", " : "") + std::to_string(0.6 + 0.02 * d);
  const struct {
    const char* phase;
    std::string study;
  } cases[] = {
      {"the exact model's map on a fine grid",
       "[mask]\nrectangles = [ { x = [-3, 3], y = [-3, 3] } ]\n[illumination]\nspectrum = \"i\"\n"
       "source = { shape = \"disc\", half_angle = 0.03, tolerance = 1e-4 }\n[exposure]\nmodel = \"exact\"\ngap = 10\n"
       "[grid]\nx = { from = -5, to = 5, points = 801 }\ny = { from = -5, to = 5, points = 801 }\n"},
      {"a section", periodic + sheet_light + "[exposure]\nmodel = \"exact\"\ngap = 3\n" + stack +
                        "[[section]]\nname = \"across\"\ncut = { y = 0, x = [-6, 6] }\npoints = 4001\ndepth_points = 4001\n" +
                        one_point},
      {"a swing curve", periodic + sheet_light + "[exposure]\nmodel = \"exact\"\ngap = 2\n" + stack +
                            "[swing]\nthickness = { from = 0.5, to = 50, points = 20001 }\n" + one_point},
      {"the contours of a large map",
       "[mask]\nrectangles = [ " + squares + " ]\n" + sheet_light + "[exposure]\ngap = 10\nparaxial_warning = 3\n"
       "[grid]\nx = { from = -10, to = 10, points = 6001 }\ny = { from = -10, to = 10, points = 6001 }\n"
       "[resist]\nthreshold = 0.3\ndoses = [" + doses + "]\n"},
      {"edges sampled every 1e-9",
       "[mask]\nrectangles = [ { x = [-2, 2], y = [-2, 2] } ]\n" + sheet_light + "[exposure]\ngap = 10\nparaxial_warning = 3\n"
       "[grid]\nx = { from = -5, to = 5, points = 101 }\ny = { from = -5, to = 5, points = 101 }\n"
       "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"outline\"\nfeature = \"edges\"\nshape = 1\nspacing = 1e-9\n"},
      // Its depth CDs are now read from the depth maps in well under a second, so the study
      // is held long by its map (some 60 directions): the signal lands in the map or the CDs.
      {"a finite mask's CDs through the depth",
       "[mask]\nrectangles = [ { x = [-1, 1], y = [-1, 1] } ]\n[illumination]\nspectrum = \"i\"\n"
       "source = { shape = \"disc\", half_angle = 0.02, tolerance = 0.005 }\n[exposure]\nmodel = \"exact\"\ngap = 10\n"
       "[stack]\nlayers = [ { name = \"resist\", thickness = 0.5, index = 1.7 } ]\nsubstrate = \"silicon\"\n"
       "polarisation = \"te\"\n[grid]\nx = { from = -3, to = 3, points = 401 }\ny = { from = -3, to = 3, points = 401 }\n"
       "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"line\"\ncut = { y = 0, x = [-3, 3] }\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    write("s.toml", c.study);
    const pid_t child = start({"study", "s.toml", "-q", "--no-warnings"});
    for (siginfo_t info{}; !catches_sigterm(child);) {
      if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) break;
      usleep(1000);
    }
    sleep(2);  // into the long phase: the earlier ones take well under a second here
    kill(child, SIGTERM);
    bool ended = false;
    for (int tenth = 0; tenth < 300 && !ended; ++tenth) {  // 30 s
      siginfo_t info{};
      ended = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
      if (!ended) usleep(100000);
    }
    if (!ended) kill(child, SIGKILL);
    const Outcome r = finish(child);
    EXPECT_TRUE(ended) << "not stopped 30 s after SIGTERM";
    EXPECT_EQ(130, r.exit_code) << r.err;
    EXPECT_EQ(std::vector<std::string>{}, outputs());
  }
}

// The traps of a study, as `proxsim check STUDY.toml` lists them without running and as
// `proxsim study` tells them on stderr before its run, -q or not; --no-warnings alone hides
// them.
TEST_F(StudyCommand, WarnsOfImplausibleStudiesInCheckAndRun) {
  const std::string gds = std::string(PROXSIM_SOURCE_DIR) + "/examples/layout/mask.gds";
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string rectangle = "rectangles = [ { x = [-2, 2], y = [-2, 2], transmission = 1 } ]";
  const struct {
    const char* what;
    std::string study;
    std::string warning;  // a regular expression for the one warning
  } cases[] = {
      {"a wavelength in nm in a µm study",
       replaced(small_study(), "spectrum = \"i\"", "lines = [ { wavelength = 365 } ]"),
       "\\[illumination\\] the wavelength 365 µm is longer than any light .* 365 nm would be light: write 0\\.365"},
      // (From 0.5 rad the Fresnel model refuses the source, and from pi/2 every model does.)
      {"degrees for radians", replaced(small_study(), "half_angle = 0.02", "half_angle = 0.3"),
       "\\[illumination\\] source half_angle = 0.3 rad is 17.2 degrees: angles are in radians"},
      {"a grid axis at one place", replaced(small_study(), "from = -5, to = 5", "from = 3, to = 3"),
       "\\[grid\\] x: all 21 points stand at 3 \\(from = to\\)"},
      {"a rectangle of no width", replaced(small_study(), "x = [-2, 2]", "x = [2, 2]"),
       "\\[mask\\] rectangle 1 \\(x 2 to 2, y -2 to 2\\) has no area"},
      {"an empty mask", replaced(small_study(), rectangle, ""), "\\[mask\\] holds no shape and no layout: the map is the background's, dark everywhere"},
      {"a listed layer without shapes",
       replaced(small_study(), rectangle, "layout = \"" + gds + "\"\nlayers = [ { gds = \"1/0\" }, { gds = \"7/0\" } ]"),
       "\\[mask\\] listed layer 7/0 gives no shapes"},
      {"a gap of a few wavelengths", replaced(small_study(), "gaps = [10, 20]", "gap = 2"),
       "\\[exposure\\] the gap 2 µm is less than ten wavelengths"},
      {"a Fresnel map far from the exact one", replaced(small_study(), "paraxial_warning = 3", ""),
       "\\[exposure\\] the Fresnel model is paraxial, .* by about 0\\.09[0-9]* of the incident intensity \\(estimated at "
       "the gap 10 µm\\), above paraxial_warning = 0\\.01: set \\[exposure\\] model = \"exact\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("s.toml", c.study);
    const std::regex warning("s\\.toml: warning: " + c.warning + "[^\n]*\n");
    const Outcome check = program({"check", "s.toml"});
    EXPECT_EQ(3, check.exit_code) << check.err;
    EXPECT_TRUE(std::regex_search(check.out, std::regex("^s\\.toml: the study takes\n  unit       um\n"))) << check.out;
    EXPECT_TRUE(std::regex_search(check.out, warning)) << check.out;
    EXPECT_TRUE(std::regex_search(check.out, std::regex("s\\.toml: runs, with 1 warning\n$"))) << check.out;
    const Outcome quiet = study({"s.toml", "-q"});
    EXPECT_EQ(0, quiet.exit_code) << quiet.err;
    EXPECT_EQ("", quiet.out);
    EXPECT_TRUE(std::regex_match(quiet.err, warning)) << quiet.err;
    const Outcome silent = study({"s.toml", "-q", "--no-warnings"});
    EXPECT_EQ(0, silent.exit_code);
    EXPECT_EQ("", silent.err);
  }
  // A plausible study runs cleanly; a refused one is refused by check as by the run.
  write("s.toml", small_study());
  const Outcome clean = program({"check", "s.toml"});
  EXPECT_EQ(0, clean.exit_code);
  EXPECT_TRUE(std::regex_search(clean.out, std::regex("\n  gaps       10, 20 µm\n[^]*\ns\\.toml: runs cleanly\n$"))) << clean.out;
  EXPECT_EQ("", study({"s.toml", "-q"}).err);
  std::filesystem::remove(path("s.npz"));
  write("s.toml", small_study("gap = -3"));
  const Outcome refused = program({"check", "s.toml"});
  EXPECT_EQ(1, refused.exit_code);
  EXPECT_TRUE(std::regex_search(refused.out, std::regex("^s\\.toml: refused: s\\.toml:[0-9]+:[0-9]+: "))) << refused.out;
  EXPECT_EQ(std::vector<std::string>{}, outputs());
}

// Each warning speaks of the model that runs: under the exact model a gap of a few
// wavelengths is no trap, and an angle that looks like degrees is suspect as such alone.
TEST_F(StudyCommand, ExactStudiesHearNothingOfTheFresnelModel) {
  std::string text = small_study("gap = 2\nmodel = \"exact\"");
  text.replace(text.find("half_angle = 0.02"), 17, "half_angle = 0.3");
  write("s.toml", text);
  const Outcome check = program({"check", "s.toml"});
  EXPECT_EQ(3, check.exit_code) << check.err;
  EXPECT_TRUE(std::regex_search(check.out, std::regex("warning: \\[illumination\\] source half_angle = 0.3 rad is 17.2 "
                                                      "degrees: angles are in radians \\([^)]*\\)\n")))
      << check.out;
  EXPECT_EQ(std::string::npos, check.out.find("Fresnel")) << check.out;
  EXPECT_EQ(std::string::npos, check.out.find("ten wavelengths")) << check.out;
  EXPECT_TRUE(std::regex_search(check.out, std::regex("s\\.toml: runs, with 1 warning\n$"))) << check.out;
}

// `proxsim check STUDY.toml` lists each key the study holds, each measure in its own terms,
// numbers as they were written (a derived threshold to six digits, not seventeen), counts
// in the singular where there is one, and the working memory of the threads asked for.
TEST_F(StudyCommand, CheckListsEveryPartOfTheStudyInItsOwnTerms) {
  const struct {
    const char* what;
    std::string study;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each a whole line of the listing
    std::string plan;                // a regular expression for the start of the plan's line
  } cases[] = {
      {"a finite mask and every kind of measure",
       "[mask]\nrectangles = [ { x = [-2, 2], y = [-2, 2], transmission = 1 } ]\n"
       "polygons = [ { points = [[3, -1], [4, -1], [4, 1], [3, 1]] } ]\n"
       "[illumination]\nspectrum = \"i\"\nsource = { shape = \"sheet\", half_angle = 0.02 }\n"
       "[exposure]\ngap = 10\nparaxial_warning = 3\nirradiance = 30\ntime = 7\n"
       "[grid]\nx = { from = -5, to = 5, points = 21 }\ny = { from = -2.5, to = 2.5, points = 11 }\n"
       "[resist]\ndose_to_clear = 70\n"
       "[[measure]]\nname = \"width\"\ncut = { y = 0, x = [-4, 4] }\ntarget = 4\n"
       "[[measure]]\nname = \"dot\"\nfeature = \"hole\"\nat = [0, 0.5]\nsize = \"x\"\n"
       "[[measure]]\nname = \"tip\"\nfeature = \"line-end\"\nregion = \"resist\"\ncut = { x = 0, y = [-2.5, 2.5] }\nend = 2\n"
       "[[measure]]\nname = \"outline\"\nfeature = \"edges\"\nshape = 1\nspacing = 0.5\n",
       {"-j", "2"},
       {"  mask       1 rectangle, 1 polygon, background 0, stacking paint",
        "  exposure   irradiance 30 mW/cm² for 7 s: 210 mJ/cm²",
        "  resist     positive, threshold 0.333333 (dose to clear 70 mJ/cm² at the nominal dose 210 mJ/cm²), doses 1",
        "  measure    width: the clear region across the cut y = 0, x -4 to 4, target 4",
        "  measure    dot: a hole (the clear region) at (0, 0.5), its CD the size along x",
        "  measure    tip: a line end (the resist) drawn at 2 on the cut x = 0, y -2.5 to 2.5",
        "  measure    outline: the edges of shape 1 (a rectangle, x -2 to 2, y -2 to 2), every 0.5"},
       "21 x 11 grid, 1 gap, 2 shapes \\([^)]*\\), 81 source points, 1 line"},
      {"a periodic mask of a circle over a film stack",
       "[mask]\nperiod = { x = 4, y = 4 }\ncircles = [ { centre = [0, 0], radius = 1 } ]\n"
       "[illumination]\nspectrum = \"i\"\n[exposure]\nmodel = \"exact\"\ngap = 5\ndepths = [0, 0.25]\n"
       "[stack]\nlayers = [ { name = \"resist\", thickness = 0.5, index = 1.7 } ]\nsubstrate = \"silicon\"\n"
       "[grid]\nx = { from = -2, to = 2, points = 9 }\ny = { from = -2, to = 2, points = 9 }\n"
       "[[section]]\nname = \"across\"\ncut = { y = 0, x = [-2, 2] }\npoints = 11\ndepth_points = 5\n"
       "[swing]\nthickness = { from = 0.4, to = 0.6, points = 3 }\n",
       {"-j", "1"},
       {"  mask       0 rectangles, 0 polygons, 1 circle, background 0, stacking paint",
        "  lattice    period x 4, y 4: the shapes are one cell",
        "  model      exact (the exact scalar model)",
        "  stack      resist 0.5 µm (index 1.7) the resist, on silicon; unpolarised",
        "  depths     0, 0.25 µm into the resist",
        "  section    across: along the cut y = 0, x -2 to 2, 11 points along and 5 through the resist",
        "  swing      resist thickness 0.4 to 0.6 µm, 3 points"},
       "9 x 9 grid, 1 gap, 1 shape, 1 source point, 1 line;"},
      {"a grating under a travel of its gap",
       "[mask]\nperiod = { x = 2, y = 1 }\nrectangles = [ { x = [-0.5, 0.5], y = [-0.5, 0.5] } ]\n"
       "[illumination]\nspectrum = \"i\"\n[exposure]\nmodel = \"exact\"\n"
       "gap_travel = { from = 20, to = 21.1530459897, weight = \"uniform\" }\n"
       "[grid]\nx = { from = -1, to = 1, points = 9 }\ny = { from = 0, to = 0, points = 1 }\n",
       {"-j", "1"},
       {"  gap travel 20 to 21.1530459897 µm, uniform: one map of the average, labelled with the centre 20.5765 µm"},
       "9 x 1 grid, gap travel 20 to 21.153 \\(uniform\\)"},
      {"a gap varying over the field",
       "[mask]\nrectangles = [ { x = [-1, 1], y = [-1, 1] } ]\n"
       "[illumination]\nspectrum = \"i\"\n[exposure]\ngap_map = { centre = 20, slope = [1e-3, 0] }\n"
       "[grid]\nx = { from = -3, to = 3, points = 31 }\ny = { from = -3, to = 3, points = 3 }\n",
       {"-j", "1"},
       {"  gap map    a plane, centre 20 µm, slope [0.001, 0]: one map, each point at its own gap, 31 levels from "
        "19.997 to 20.003 µm"},
       "31 x 3 grid, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("s.toml", c.study);
    std::vector<std::string> args = {"check", "s.toml"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = program(args);
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    for (const std::string& line : c.lines) EXPECT_NE(std::string::npos, r.out.find("\n" + line + "\n")) << line << "\n" << r.out;
    // The plan's counts agree in number, and the memory is that of the threads asked for.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  plan       " + c.plan))) << r.out;
    const std::string threads = c.args.back() == "1" ? "1 thread" : c.args.back() + " threads";
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  memory     [0-9.]+ MB of working memory at most, for a run on " + threads + "\n")))
        << r.out;
  }
}

// What the measurements cannot take is refused by the plan, before any map: `check` says
// so in the run's own words, and the run says it before computing anything. A source
// angle of 1e300 rad asks some 1.75e+302 samples of a cut.
TEST_F(StudyCommand, CheckRefusesWhatTheMeasurementsCannotTakeInTheRunsWords) {
  std::string text = small_study("gap = 10") + "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"w\"\ncut = { y = 0, x = [-4, 4] }\n";
  text.replace(text.find("half_angle = 0.02"), 17, "half_angle = 1e300");
  write("s.toml", text);
  const std::string refusal =
      "s.toml: measurement \"w\": the cut of length 8 would need 1.75e+302 samples of the intensity at gap 10 to be "
      "sure of every edge on it; shorten the cut to the feature\n";
  const Outcome check = program({"check", "-q", "s.toml"});
  EXPECT_EQ(1, check.exit_code) << check.out;
  EXPECT_NE(std::string::npos, check.out.find("s.toml: refused: " + refusal)) << check.out;
  const Outcome run = study({"s.toml", "-q", "--no-warnings"});
  EXPECT_EQ(1, run.exit_code);
  EXPECT_EQ("proxsim: " + refusal, run.err);
  EXPECT_EQ(std::vector<std::string>{}, outputs());
}

// Under a film stack a hole is measured as without one, on the contours of the map's plane,
// and the CD table's columns through the depth stay empty for it (they are taken along
// cuts): the study runs to its end instead of failing once every map is made.
TEST_F(StudyCommand, AHoleUnderAFilmStackIsMeasuredOnTheMapsPlane) {
  write("s.toml",
        "[mask]\nperiod = { x = 4, y = 4 }\ncircles = [ { centre = [0, 0], radius = 1 } ]\n"
        "[illumination]\nspectrum = \"i\"\n[exposure]\nmodel = \"exact\"\ngap = 5\n"
        "[stack]\nlayers = [ { name = \"resist\", thickness = 0.5, index = 1.7 } ]\nsubstrate = \"silicon\"\n"
        "[grid]\nx = { from = -2, to = 2, points = 9 }\ny = { from = -2, to = 2, points = 9 }\n"
        "[resist]\nthreshold = 0.3\n"
        "[[measure]]\nname = \"hole\"\nfeature = \"hole\"\nat = [0, 0]\n"
        "[[measure]]\nname = \"across\"\ncut = { y = 0, x = [-1.9, 1.9] }\n");
  const Outcome r = study({"s.toml", "-q", "--no-warnings"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  const std::string table = read(path("s_cd.csv"));
  std::istringstream lines(table);
  std::string header, hole, across;
  std::getline(lines, header);
  std::getline(lines, hole);
  std::getline(lines, across);
  for (std::string* line : {&header, &hole, &across})
    if (!line->empty() && line->back() == '\r') line->pop_back();
  const auto column = [&header](const std::string& row, const std::string& name) {
    std::vector<std::string> names, cells;
    std::istringstream h(header), c(row);
    for (std::string cell; std::getline(h, cell, ',');) names.push_back(cell);
    for (std::string cell; std::getline(c, cell, ',');) cells.push_back(cell);
    if (!row.empty() && row.back() == ',') cells.push_back("");  // getline keeps no empty last field
    const std::size_t at = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    return at < cells.size() ? cells[at] : std::string("(no column ") + name + ")";
  };
  ASSERT_EQ("hole", column(hole, "measure")) << table;
  EXPECT_FALSE(column(hole, "cd").empty()) << table;
  for (const char* depth : {"cd_top", "cd_middle", "cd_bottom", "sidewall_angle"}) EXPECT_EQ("", column(hole, depth)) << table;
  ASSERT_EQ("across", column(across, "measure")) << table;
  EXPECT_FALSE(column(across, "cd_top").empty()) << table;
}

// A folder that takes no new file (read-only) is refused before the run, naming it, with
// nothing left there or beside the study. Run as root, the program runs as nobody, whom the
// folder's mode binds.
TEST_F(StudyCommand, AFolderThatTakesNoFileIsRefusedBeforeTheRun) {
  write("s.toml", small_study());
  std::filesystem::create_directory(path("ro"));
  std::filesystem::permissions(path("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                               std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  // 126: root, and cannot become nobody; 125: nobody cannot reach the program, as in a
  // checkout in a private folder (mktemp -d makes it 0700).
  const auto as_a_user = [] {
    if (getuid() != 0) return;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    if (access(PROXSIM_PROGRAM, X_OK) != 0) _exit(125);
  };
  for (const std::vector<std::string>& args : {std::vector<std::string>{"s.toml", "-o", "ro/s"},
                                               std::vector<std::string>{"s.toml", "-o", "ro"}}) {
    SCOPED_TRACE(args.back());
    const Outcome r = study(args, as_a_user);
    if (r.exit_code == 126) GTEST_SKIP() << "running as root, and cannot become the user nobody";
    if (r.exit_code == 125) GTEST_SKIP() << "the user nobody cannot reach the program in this checkout (a private folder)";
    EXPECT_EQ(1, r.exit_code) << r.err;
    EXPECT_EQ("proxsim: ro: cannot write the study's files into this folder: Permission denied; make it writable or "
              "choose another prefix with -o\n",
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(std::filesystem::is_empty(path("ro")));
  }
  std::filesystem::permissions(path("ro"), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::vector<std::string>{"ro"}, outputs());
}

// A memory limit is a positive size, for the study and its check alike: a negative one, or
// 0 in any unit, is a usage error that says what is allowed, and nothing is run.
TEST_F(StudyCommand, AMemoryLimitMustBeAPositiveSize) {
  write("s.toml", small_study());
  for (const std::string subcommand : {"study", "check"}) {
    for (const char* limit : {"-5", "0", "0k", "-1G"}) {
      SCOPED_TRACE(subcommand + " " + limit);
      const Outcome r = program({subcommand, "s.toml", std::string("--memory-limit=") + limit});
      EXPECT_EQ(2, r.exit_code) << r.out << r.err;
      EXPECT_TRUE(std::regex_search(r.err, std::regex("^--memory-limit: .*the limit must be a positive size: bytes, or a "
                                                      "number with a unit, e\\.g\\. 4G, 512M or 64k")))
          << r.err;
      EXPECT_EQ(std::vector<std::string>{}, outputs());
    }
  }
  const Outcome tight = program({"check", "s.toml", "--memory-limit", "1k"});
  EXPECT_EQ(1, tight.exit_code);
  EXPECT_NE(std::string::npos, tight.out.find("above its limit of 1024 bytes")) << tight.out;
  EXPECT_EQ(0, study({"s.toml", "-q", "--memory-limit", "64M"}).exit_code);
}

// Every reader stops at its documented size: a device that never ends (/dev/zero) is
// refused at once, a file over the limit before it is read, and a pipe that never ends
// once it passes the limit, each with the reader's words and exit 1, nothing written.
TEST_F(StudyCommand, EveryReaderRefusesEndlessAndOversizeInputs) {
  const std::string points_study =
      "[illumination]\nspectrum = \"i\"\nsource = { shape = \"points\", file = \"input\" }\n"
      "[exposure]\ngap = 10\n[grid]\nx = { from = -5, to = 5, points = 5 }\ny = { from = -1, to = 1, points = 3 }\n";
  const std::string layout_study = "[mask]\nlayout = \"input\"\nlayers = [ { gds = \"1/0\" } ]\n" +
                                   points_study.substr(0, points_study.find("source")) +
                                   "[exposure]\ngap = 10\n[grid]\nx = { from = -5, to = 5, points = 5 }\n"
                                   "y = { from = -1, to = 1, points = 3 }\n";
  const struct {
    const char* reader;
    std::vector<std::string> args;
    std::string study;      // written to s.toml when the input is not the study itself
    long long limit;        // bytes
    bool pipe_too;          // fed from an endless pipe as well (quick for small limits)
    std::string device;     // the message for /dev/zero
    std::string oversize;   // the message for a file past the limit
  } cases[] = {
      {"sheet", {"check", "input"}, "", 1LL << 31, false,
       "proxsim: input: cannot read the sheet: it is a device", "it holds more than 2 GiB"},
      {"sheet run", {"run", "input", "-o", "map.xls"}, "", 1LL << 31, false,
       "proxsim: input: cannot read the sheet: it is a device", "it holds more than 2 GiB"},
      {"study file", {"study", "input"}, "", 64LL << 20, true,
       "proxsim: input: cannot read the study file: it is a device, not a file or a pipe",
       "proxsim: input: cannot read the study file: it holds more than 64 MiB, the most it may"},
      {"points file", {"study", "s.toml"}, points_study, 64LL << 20, true,
       "cannot read the points file .*input: it is a device", "cannot read the points file .*input: it holds more than 64 MiB"},
      {"layout", {"layout", "input"}, "", 1LL << 31, true,
       "proxsim: input: cannot open the layout: it is a device, not a file or a pipe",
       "proxsim: input: cannot read the layout: it holds more than 2 GiB"},
      {"layout of a study", {"study", "s.toml"}, layout_study, 1LL << 31, false,
       "input: cannot open the layout: it is a device", "input: cannot read the layout: it holds more than 2 GiB"},
      {"map", {"plot", "input", "-o", "map.png"}, "", 8LL << 30, false, "proxsim: .*input.*: cannot open the map: it is a device",
       "the map holds more than 8 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    if (!c.study.empty()) write("s.toml", c.study);
    const auto expect_refused = [&](const std::string& message) {
      const Outcome r = program(c.args);
      EXPECT_EQ(1, r.exit_code) << r.err;
      EXPECT_TRUE(std::regex_search(r.err, std::regex(message))) << r.err;
      std::vector<std::string> left = outputs();
      left.erase(std::remove(left.begin(), left.end(), "input"), left.end());
      EXPECT_EQ(std::vector<std::string>{}, left);
    };
    std::filesystem::remove(path("input"));
    ASSERT_EQ(0, symlink("/dev/zero", path("input").c_str()));
    expect_refused(c.device);
    std::filesystem::remove(path("input"));
    write("input", "");
    ASSERT_EQ(0, truncate(path("input").c_str(), static_cast<off_t>(c.limit) + 1));
    expect_refused(c.oversize);
    std::filesystem::remove(path("input"));
    if (c.pipe_too) {
      ASSERT_EQ(0, mkfifo(path("input").c_str(), 0666));
      const std::string fifo = path("input");
      const pid_t writer = fork();
      if (writer == 0) {
        signal(SIGPIPE, SIG_DFL);
        const int end = open(fifo.c_str(), O_WRONLY);
        static const char zeros[1 << 16] = {};
        while (end >= 0 && ::write(end, zeros, sizeof zeros) > 0) {
        }
        _exit(0);
      }
      expect_refused(c.oversize);
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
      std::filesystem::remove(path("input"));
    }
    std::filesystem::remove(path("s.toml"));
  }
}

// `proxsim plot STUDY.npz` draws a study's archive as the study draws its pictures, one per
// gap under the name given; what cannot be drawn from an archive is refused.
TEST_F(StudyCommand, PlotDrawsAStudysArchive) {
  write("s.toml", small_study());
  ASSERT_EQ(0, study({"s.toml", "-q"}).exit_code);
  const Outcome plot = program({"plot", "s.npz", "-o", "p.png"});
  EXPECT_EQ(0, plot.exit_code) << plot.err;
  EXPECT_EQ((std::vector<std::string>{"p_gap10.png", "p_gap20.png", "s.npz"}), outputs());
  for (const char* picture : {"p_gap10.png", "p_gap20.png"}) EXPECT_EQ("\x89PNG", read(path(picture)).substr(0, 4));
  const Outcome profile = program({"plot", "s.npz", "--profile", "y=0"});
  EXPECT_EQ(1, profile.exit_code);
  EXPECT_TRUE(std::regex_search(profile.err, std::regex("^proxsim: s\\.npz: --outline, --sheet and --profile draw sheet maps")))
      << profile.err;
  write("bad.npz", "not a zip");
  const Outcome bad = program({"plot", "bad.npz"});
  EXPECT_EQ(1, bad.exit_code);
  EXPECT_TRUE(std::regex_search(bad.err, std::regex("^proxsim: bad\\.npz: the archive has no float64 array x"))) << bad.err;
}

}  // namespace

namespace {

// Lines and spaces in 1 µm of resist on silicon, the maps at two depths: small enough to run
// in a moment (a periodic cell, 9 x 3 points).
std::string stack_study() {
  return "[mask]\nperiod = { x = 4, y = 4 }\nrectangles = [ { x = [-1, 1], y = [-2, 2] } ]\n"
         "[illumination]\nspectrum = \"i\"\nsource = { shape = \"sheet\", half_angle = 0.02 }\n"
         "[exposure]\nmodel = \"exact\"\ngap = 20\ndepths = [0, 0.5]\n"
         "[stack]\nlayers = [ { name = \"resist\", thickness = 1, index = 1.72, absorption = 0.02 } ]\n"
         "substrate = \"silicon\"\npolarisation = \"te\"\n"
         "[grid]\nx = { from = -2, to = 2, points = 9 }\ny = { from = -1, to = 1, points = 3 }\n";
}

// Below a film stack every depth plane has its own map and picture, named by its depth, the
// map the archive's plane of that depth; `plot --depth` draws any plane of the archive.
TEST_F(StudyCommand, WritesTheMapsAndPicturesOfEveryDepthAndPlotsAnyDepth) {
  write("s.toml", stack_study());
  const Outcome r = study({"s.toml", "--format", "tsv,png"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ((std::vector<std::string>{"s.npz", "s_depth0.5.png", "s_depth0.5.tsv", "s_depth0.png", "s_depth0.tsv"}),
            outputs());
  EXPECT_NE(std::string::npos, r.out.find("s_depth0.tsv, s_depth0.5.tsv, s_depth0.png, s_depth0.5.png")) << r.out;
  proxsim_plot::study_archive archive;
  std::string reason;
  ASSERT_TRUE(proxsim_plot::read_study_archive(path("s.npz"), archive, reason)) << reason;
  ASSERT_EQ((std::vector<double>{0, 0.5}), archive.result.depths);
  for (const std::size_t plane : {0u, 1u}) {
    proxsim_plot::intensity_map map;
    proxsim_plot::map_error error;
    ASSERT_TRUE(proxsim_plot::read_intensity_map(path(plane ? "s_depth0.5.tsv" : "s_depth0.tsv"), map, error));
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(archive.result.at(0, plane, j, i), map.value(i, j), 5e-7) << plane;
  }
  // The two planes differ (the standing wave), so that the names cannot have swapped unseen.
  EXPECT_NE(read(path("s_depth0.tsv")), read(path("s_depth0.5.tsv")));
  const Outcome plot = program({"plot", "s.npz", "--depth", "0.5", "-o", "p.png"});
  EXPECT_EQ(0, plot.exit_code) << plot.err;
  EXPECT_EQ("\x89PNG", read(path("p.png")).substr(0, 4));
  EXPECT_EQ(0, program({"plot", "s.npz", "-o", "first.png"}).exit_code);
  EXPECT_NE(read(path("first.png")), read(path("p.png")));
  const Outcome missing = program({"plot", "s.npz", "--depth", "0.25"});
  EXPECT_EQ(1, missing.exit_code);
  EXPECT_NE(std::string::npos, missing.err.find("s.npz: --depth 0.25: the archive holds the depths 0, 0.5")) << missing.err;
}

// A map holding NaN or an infinity is refused, naming the archive, the value and where it is.
TEST_F(StudyCommand, PlotRefusesAMapThatIsNotFinite) {
  for (const double bad : {std::nan(""), HUGE_VAL}) {
    proxsim::StudyResult r = random_result(5, 4, {20}, 3);
    r.intensity[2 * 5 + 3] = bad;
    proxsim::write_study_arrays(r, path("bad"), proxsim::OutputFormats{});
    const Outcome plot = program({"plot", "bad.npz", "-o", "bad.png"});
    EXPECT_EQ(1, plot.exit_code);
    const std::string words = std::isnan(bad) ? "NaN" : "+Inf";
    EXPECT_NE(std::string::npos, plot.err.find("proxsim: bad.npz: intensity.npy holds " + words + " at x = " +
                                               proxsim_plot::shortest(r.x[3]) + ", y = " +
                                               proxsim_plot::shortest(r.y[2]) + " of gap 20"))
        << plot.err;
    EXPECT_FALSE(std::filesystem::exists(path("bad.png")));
  }
}

}  // namespace

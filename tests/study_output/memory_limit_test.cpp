// `proxsim study --memory-limit` as the machine sees it: each study runs in a child of its
// own, and the child's peak resident memory (getrusage's ru_maxrss, which the kernel keeps
// for every process) is held to the limit. A study either runs within its limit, through
// every phase (the map's planes, its sections, the CDs through the depth, the contours and
// the files), or is refused before it grows, with the figure it would need.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../plot/plot_test_support.h"

extern char** environ;

namespace {

struct Child {
  int exit_code = -1;
  std::size_t peak_bytes = 0;
  std::string err;
};

// A periodic line and space below a 6 µm resist, whose every depth's medium holds a table
// of some 0.7 MB: `depths` and `section` are added to it.
std::string thick_resist_study(const std::string& depths, const std::string& section) {
  return "[mask]\nbackground = 0\nperiod = { x = 4, y = 4 }\nrectangles = [ { x = [-1, 1], y = [-2, 2] } ]\n"
         "[illumination]\nspectrum = \"i\"\nsource = { shape = \"sheet\", half_angle = 0 }\n"
         "[exposure]\nmodel = \"exact\"\ngap = 20\n" + depths +
         "\n[stack]\nlayers = [ { name = \"resist\", thickness = 6, index = 1.72, absorption = 0.02 } ]\n"
         "substrate = \"silicon\"\n"
         "[grid]\nx = { from = -2, to = 2, points = 21 }\ny = { from = -2, to = 2, points = 5 }\n" + section;
}

std::string spaced_depths(int count, double thickness) {
  std::ostringstream text;
  text.precision(17);
  text << "depths = [";
  for (int k = 0; k < count; ++k) text << (k ? ", " : "") << thickness * k / (count - 1);
  text << "]";
  return text.str();
}

// A finite square under the exact model below a 1 µm resist: maps at three depths, a
// section, and a cut measured through the depth (on maps of each depth in turn).
const char* finite_stack_study =
    "[mask]\nbackground = 0\nrectangles = [ { x = [-2, 2], y = [-2, 2] } ]\n"
    "[illumination]\nspectrum = \"i\"\nsource = { shape = \"sheet\", half_angle = 0 }\n"
    "[exposure]\nmodel = \"exact\"\ngap = 5\ntolerance = 0.01\ndepths = [0, 0.5, 1]\n"
    "[stack]\nlayers = [ { name = \"resist\", thickness = 1, index = 1.72, absorption = 0.02 } ]\nsubstrate = \"silicon\"\n"
    "[grid]\nx = { from = -4, to = 4, points = 41 }\ny = { from = -4, to = 4, points = 41 }\n"
    "[resist]\ntone = \"positive\"\nthreshold = 0.3\ndoses = [1.0]\n"
    "[[measure]]\nname = \"centre\"\ncut = { y = 0, x = [-3, 3] }\nfeature = \"clear\"\n"
    "[[section]]\nname = \"across\"\ncut = { y = 0, x = [-3, 3] }\npoints = 41\ndepth_points = 41\n";

// Openings under the exact model with a resist, on a map of 1 µm steps over 64 µm: what
// prints is placed on a refined grid of the exact intensity at about 0.05 µm, which holds
// far more than the map's run (a plan of 20 MB once counted the run alone, and the study
// peaked at 43 MB).
const char* exact_contours_study =
    "[mask]\nbackground = 0\nrectangles = [ { x = [-9, -6], y = [-9, 9] }, { x = [6, 9], y = [-9, 9] } ]\n"
    "circles = [ { centre = [0, 0], radius = 2 } ]\n"
    "[illumination]\nspectrum = \"i\"\nsource = { shape = \"sheet\", half_angle = 0 }\n"
    "[exposure]\nmodel = \"exact\"\ngap = 10\ntolerance = 0.01\n"
    "[grid]\nx = { from = -32, to = 32, points = 65 }\ny = { from = -32, to = 32, points = 65 }\n"
    "[resist]\ntone = \"positive\"\nthreshold = 0.3\ndoses = [1.0]\n";

class MemoryLimit : public plot_test::scratch_folder {
 protected:
  // `proxsim study FILE -q -j 2 --memory-limit LIMIT -o <scratch>/out`, spawned without a
  // copy of this process (posix_spawn shares its memory until the exec), so that the
  // child's peak is the program's own.
  Child run(const std::string& file, const std::string& limit, const std::string& formats = "") {
    const std::string err_path = path("child.err"), prefix = path("out/study");
    std::filesystem::create_directories(path("out"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {PROXSIM_PROGRAM, "study", file, "-q", "-j", "2", "--memory-limit", limit, "-o", prefix};
    if (!formats.empty()) args.insert(args.end(), {"--format", formats});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    Child out;
    if (posix_spawn(&child, PROXSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) return out;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    out.peak_bytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    out.err = read(err_path);
    return out;
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::size_t outputs() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path("out"))) ++count;
    return count;
  }
};

// Each study under a limit it fits and one it does not: within the first it runs and its
// peak stays below the limit; under the second it is refused at once, with the figure, and
// nothing is written. The thick resist's 250 section depths and 300 map depths once made
// every depth's medium first (280 MB and 224 MB at their peaks, the plan saying 0.2 MB and
// 12 MB); the contact holes' contours and pictures once ran past a plan of their maps alone.
TEST_F(MemoryLimit, AStudyStaysWithinItsLimitOrIsRefusedBeforeItGrows) {
  write("section.toml", thick_resist_study("", "[[section]]\nname = \"lines\"\ncut = { y = 0, x = [-2, 2] }\n"
                                               "points = 41\ndepth_points = 250\n"));
  write("depths.toml", thick_resist_study(spaced_depths(300, 6), ""));
  write("finite.toml", finite_stack_study);
  write("exact_contours.toml", exact_contours_study);
  const std::string holes = std::string(PROXSIM_SOURCE_DIR) + "/examples/contact_hole_resist/study.toml";
  const struct {
    const char* name;
    std::string file;
    const char* fits;     // a limit the study runs within
    const char* refused;  // a limit it is refused under
    const char* formats = "";
  } cases[] = {
      {"250 section depths of a thick resist", path("section.toml"), "40M", "20M"},
      {"300 map depths of a thick resist", path("depths.toml"), "300M", "40M"},
      {"a finite mask's depths, section and CDs through the depth", path("finite.toml"), "64M", "24M"},
      {"the contact-hole example's contours and CDs", holes, "40M", "16M"},
      // Its pictures' surfaces and fonts took its peak from 20 to 29 MB, past a plan of 20.
      {"the contact-hole example with its pictures", holes, "48M", "24M", "png"},
      {"a finite mask's contours on the exact model's refined grid", path("exact_contours.toml"), "96M", "32M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* limit : {c.fits, c.refused}) {
      SCOPED_TRACE(limit);
      std::filesystem::remove_all(path("out"));
      const std::size_t bytes = std::stoull(limit) << 20;
      const Child r = run(c.file, limit, c.formats);
      EXPECT_LE(r.peak_bytes, bytes) << r.err;
      if (limit == c.fits) {
        EXPECT_EQ(0, r.exit_code) << r.err;
        EXPECT_GT(outputs(), 0u);
      } else {
        EXPECT_EQ(1, r.exit_code) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("above its limit of " + std::string(limit).substr(0, 2) + ".0 MiB"))
            << r.err;
        EXPECT_EQ(0u, outputs());
      }
    }
  }
}

}  // namespace

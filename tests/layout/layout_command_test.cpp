// `proxsim layout`: what it tells of a layout and its exit codes, as check's: 0 clean, 1
// unreadable or refused, 3 warnings.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Outcome {
  int code = -1;
  std::string output;  // stdout and stderr
};

Outcome run_layout(const std::string& arguments) {
  const std::string command = std::string("'") + PROXSIM_PROGRAM + "' layout " + arguments + " 2>&1";
  Outcome outcome;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) outcome.output.append(chunk, got);
  const int status = pclose(pipe);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string fixture(const std::string& name) {
  return std::string("'") + PROXSIM_LAYOUT_FIXTURES + "/" + name + ".gds'";
}

TEST(LayoutCommand, ListsCellsLayersAndExtentsOfTheFlattenedLayout) {
  const Outcome outcome = run_layout(fixture("huge_array"));
  EXPECT_EQ(outcome.code, 0) << outcome.output;
  for (const char* line : {"database unit: 0.001 um (1e-09 m)", "top cell: TOP", "  ROW: 0 shapes, 1 references",
                           "layer 1/0: 1000000000000 shapes, x 0 .. 1999999, y 0 .. 1999999",
                           "non-Manhattan polygons: 0"}) {
    EXPECT_NE(outcome.output.find(line), std::string::npos) << line << "\n" << outcome.output;
  }
}

TEST(LayoutCommand, ExitCodes) {
  const struct {
    std::string arguments;
    int code;
    const char* says;
  } cases[] = {
      {fixture("nested"), 0, "layer 2/0: 36 shapes"},
      {fixture("two_tops"), 3, "warning: several top cells"},
      {fixture("two_tops") + " --cell BETA", 0, "flattened from BETA:\n  layer 1/0: 1 shapes, x 0 .. 1"},
      {fixture("slanted"), 3, "1 placed polygons have edges not parallel to an axis"},
      // Which model takes them, and how: the exact one as drawn, the Fresnel one as staircases.
      {fixture("slanted"), 3, ": the exact model ([exposure] model = \"exact\") takes them as drawn; the Fresnel model "
                              "takes them only with staircase = STEP in [mask], as axis-parallel staircases\n"},
      {fixture("cycle"), 1, "reference cycle \"A\" -> \"B\" -> \"A\""},
      {fixture("undefined"), 1, "places undefined cell \"MISSING\" (record SREF at byte"},
      {fixture("no such layout"), 1, "cannot open the layout"},
      {std::string("'") + PROXSIM_LAYOUT_FIXTURES + "/expected.txt'", 1, "not a GDSII stream file"},
      // Files KLayout wrote: its context cell left out, a gzip stream, OASIS, and paths of
      // type 0 and 2 with extensions, warned of.
      {std::string(PROXSIM_KLAYOUT_FIXTURES) + "/pcell.gds", 0, "top cell: TOP\n"},
      {std::string(PROXSIM_KLAYOUT_FIXTURES) + "/pcell.gds", 0, "$$$CONTEXT_INFO$$$ (its libraries and PCells): left out"},
      {std::string(PROXSIM_KLAYOUT_FIXTURES) + "/compressed.gds.gz", 0, "layer 1/0: 7 shapes, x -13 .. 19, y 0 .. 12"},
      {std::string(PROXSIM_KLAYOUT_FIXTURES) + "/other_format.oas", 1, "an OASIS file (it begins with %SEMI-OASIS)"},
      {std::string(PROXSIM_KLAYOUT_FIXTURES) + "/stray_extensions.gds", 3,
       "warning: 3 placed paths of type 0 or 2 carry BGNEXTN or ENDEXTN extensions"},
      {std::string(PROXSIM_KLAYOUT_FIXTURES) + "/uturns.gds", 3, "layer 3/0: 18 shapes, x -144.5 .. 104.5, y -60.5 .. 109.4"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run_layout(c.arguments);
    EXPECT_EQ(outcome.code, c.code) << c.arguments << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.says), std::string::npos) << c.arguments << "\n" << outcome.output;
  }
}

}  // namespace

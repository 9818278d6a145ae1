// Text the guard must stop before toml++ 3.3 reads it: places where toml++ asks its table
// of Unicode white space about a character beyond ASCII, which reaches
// __builtin_unreachable, though the character seems to stand in a string. Each is refused
// at its place, and the valid text around the same constructions still reads.
#include <gtest/gtest.h>

#include <string>

#include "proxsim/study.hpp"
#include "sheet_builder.h"

namespace {

using proxsim::StudyError;

const std::string rest = "[illumination]\nspectrum = \"i\"\n[exposure]\ngap = 20\n[grid]\nx = { from = 0, to = 1, points = 2 }\n";

TEST(TextGuardFaults, RefusesWhatTomlWouldTestForWhiteSpace) {
  const std::string folder = test_support::make_scratch_folder();
  const struct {
    std::string text;
    std::string expected;  // after FILE:, or empty: read past the guard
  } cases[] = {
      // A backslash, then a character beyond ASCII: toml++ asks whether it ends the line.
      {"a = \"\"\"\\\xc3\xa9\"\"\"\n", "1:9: the character U+00E9 follows a backslash"},
      {"a = \"\"\"x\\  \xc2\xa1\"\"\"\n", "1:12: the character U+00A1 follows a backslash"},
      {"a = \"\"\"x\\\n  \n  \xc2\xa1\"\"\"\n", "3:3: the character U+00A1 follows a backslash"},
      {"a = \"\\\xc3\xa9\"\n", "1:7: the character U+00E9 follows a backslash"},
      // A quote straight after a sign, a digit, a bare key or a string: toml++ reads on past it.
      {"l=+\"\xc2\xa1", "1:4: the quote follows \"+\" directly"},
      {"l = 1'\xc2\xa1'\n", "1:6: the quote follows \"1\" directly"},
      {"ab\"\xc2\xa1\" = 1\n", "1:3: the quote follows \"b\" directly"},
      // Four or five quotes close a multi-line string: the extra ones are its own.
      {"a='''x''''\xc2\xa1", "1:11: the character U+00A1 \"\xc2\xa1\" stands outside a string"},
      {"a = \"\"\"x\"\"\"\"\" \xc2\xa1\n", "1:15: the character U+00A1 \"\xc2\xa1\" stands outside a string"},
      // Valid text: past the guard (refused later, if at all, for what the study needs).
      {"unit = \"\"\"\\\n   um\"\"\"\n" + rest, ""},
      {"unit = \"\"\"um\\u00e9\"\"\"\n" + rest, ""},
      {"unit = '''um''''\n" + rest, ""},
      {"unit = \"\"\"\xc3\xa9\"\"\"\"\"\n" + rest, ""},
      {"[mask]\nrectangles = [{x=[0,1],y=[0,1]},{\"x\"=[2,3],y=[0,1]}]\n" + rest, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = folder + "/study.toml";
    test_support::write_file(path, c.text);
    try {
      proxsim::read_study_file(path);
      EXPECT_TRUE(c.expected.empty()) << "accepted";
    } catch (const StudyError& e) {
      const std::string message = e.what();
      if (c.expected.empty()) {
        EXPECT_EQ(message.find("beyond ASCII"), std::string::npos) << message;
        EXPECT_EQ(message.find("follows"), std::string::npos) << message;
      } else {
        EXPECT_NE(message.find(path + ":" + c.expected), std::string::npos) << message << "\nexpected: " << c.expected;
      }
    }
  }
}

}  // namespace

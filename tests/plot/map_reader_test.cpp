// Reading maps back: every form the writer (or an editor) leaves, and clear errors for
// anything else.
#include <gtest/gtest.h>

#include <cstring>

#include "map_file.h"
#include "output/intensity_map.h"
#include "plot_test_support.h"
#include "state/sim_state.h"

namespace {

using proxsim_plot::intensity_map;
using proxsim_plot::map_error;
using proxsim_plot::parse_intensity_map;

TEST(MapReader, TakesLineEndsAndTrailingTabsInEveryForm) {
  const char* const forms[] = {
      "\t0.000000\t1.000000\t\r\n-1.000000\t0.100000\t0.200000\t\r\n1.000000\t0.300000\t0.400000\t\r\n",
      "\t0\t1\n-1\t0.1\t0.2\n1\t0.3\t0.4\n",
      "\t0\t1\n-1\t0.1\t0.2\n1\t0.3\t0.4",                 // no line end at the end
      "\t0\t1\t\r\n-1\t0.1\t0.2\t\r\n1\t0.3\t0.4\t\r\n\r\n",  // an editor's extra line end
      " \t 0\t1 \n-1\t0.1\t0.2\n1\t0.3\t0.4\n",              // blanks around numbers
  };
  for (const char* text : forms) {
    intensity_map map;
    map_error error;
    ASSERT_TRUE(parse_intensity_map(text, map, error)) << text << ": " << error.reason;
    EXPECT_EQ(map.x, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(map.y, (std::vector<double>{-1.0, 1.0}));
    EXPECT_EQ(map.value(1, 0), 0.2);
    EXPECT_EQ(map.value(0, 1), 0.3);
  }
}

TEST(MapReader, TakesFallingCoordinates) {
  intensity_map map;
  map_error error;
  ASSERT_TRUE(parse_intensity_map("\t1\t0\n1\t0.1\t0.2\n-1\t0.3\t0.4\n", map, error)) << error.reason;
  EXPECT_EQ(map.x.front(), 1.0);
  EXPECT_EQ(map.y.back(), -1.0);
}

TEST(MapReader, NamesTheLineAndTheReasonOfEveryFault) {
  struct malformed {
    const char* text;
    int line;
    const char* reason;  // a part of the message
  };
  const malformed cases[] = {
      {"", 1, "empty"},
      {"\r\n\r\n", 1, "empty"},
      {"x\t0\t1\n0\t1\t1\n1\t1\t1\n", 1, "first field should be empty"},
      {"\t0\n0\t1\n1\t1\n", 1, "holds 1 x coordinates"},
      {"\t\r\n0.000000\t\r\n", 1, "holds 0 x coordinates"},  // what a negative x_steps leaves
      {"\t0\t0,5\n0\t1\t1\n1\t1\t1\n", 1, "field 3: \"0,5\" is not a number"},
      {"\tnan\t1\n0\t1\t1\n1\t1\t1\n", 1, "not a finite number"},  // what x_steps 0 leaves
      {"\t0\t1\t0.5\n0\t1\t1\t1\n1\t1\t1\t1\n", 1, "field 4: the x coordinate 0.5 breaks"},
      {"\t0\t0\n0\t1\t1\n1\t1\t1\n", 1, "field 2"},
      {"\t0\t1\n0\t1\t1\n1\t1\n", 3, "holds 1 intensities after its y coordinate, but the header has 2"},
      {"\t0\t1\n0\t1\t1\t1\n1\t1\t1\n", 2, "holds 3 intensities"},
      {"\t0\t1\n0\t1\t1\n\n1\t1\t1\n", 3, "the line is empty"},
      {"\t0\t1\n0\t1\tx\n1\t1\t1\n", 2, "field 3: \"x\" is not a number"},
      {"\t0\t1\n0\t1\t2 m\n1\t1\t1\n", 2, "\"2 m\" is not a number"},
      {"\t0\t1\n0\t1\tinf\n1\t1\t1\n", 2, "not a finite number"},
      {"\t0\t1\n0\t1\t1\n", 2, "at least 2"},
      {"\t0\t1\n0\t1\t1\n1\t1\t1\n0.5\t1\t1\n", 4, "the y coordinate 0.5 breaks"},
      {"\t0\t1\r0\t1\t1\r1\t1\t1\r", 1, "CR that does not end the line"},
      {"\t0\t1\n0\t1\t1\n1\t1\t1\r\r\n", 3, "CR that does not end the line"},
  };
  for (const malformed& c : cases) {
    intensity_map map;
    map_error error;
    EXPECT_FALSE(parse_intensity_map(c.text, map, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << ": " << error.reason;
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << c.text << ": " << error.reason;
  }
}

class MapFiles : public plot_test::scratch_folder {};

TEST_F(MapFiles, ReadsWhatTheRunsWriterWrites) {
  // A 7 x 4 grid with distinct values, through the core's own writer.
  sim_state.x_min = -1.5;
  sim_state.x_max = 2.0;
  sim_state.x_steps = 6;
  sim_state.y_min = 3.0;
  sim_state.y_max = -3.0;
  sim_state.y_steps = 3;
  for (int i = 0; i <= 6; ++i) {
    for (int j = 0; j <= 3; ++j) sim_state.intensity[i][j] = 0.125 * i + 0.015625 * j;
  }
  const std::string file = path("OUT_M.xls");
  ASSERT_TRUE(write_intensity_map_file(file.c_str()));
  intensity_map map;
  map_error error;
  ASSERT_TRUE(proxsim_plot::read_intensity_map(file, map, error)) << error.reason;
  ASSERT_EQ(map.x.size(), 7u);
  ASSERT_EQ(map.y.size(), 4u);
  EXPECT_EQ(map.x[1], -0.916667);  // the file keeps six decimals
  EXPECT_EQ(map.y[3], -3.0);
  for (std::size_t i = 0; i < 7; ++i) {
    for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(map.value(i, j), sim_state.intensity[i][j]);
  }
}

TEST_F(MapFiles, SaysWhyAFileCannotBeRead) {
  intensity_map map;
  map_error error;
  EXPECT_FALSE(proxsim_plot::read_intensity_map(path("missing.xls"), map, error));
  EXPECT_EQ(error.line, 0);
  EXPECT_NE(error.reason.find("No such file"), std::string::npos) << error.reason;
}

}  // namespace

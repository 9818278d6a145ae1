// Profiles: which grid line a request picks, and the CSV of its numbers.
#include <gtest/gtest.h>

#include <sstream>

#include "input/number_text.h"
#include "plot_test_support.h"
#include "profile.h"

namespace {

using namespace proxsim_plot;

TEST(ProfileText, TakesAnAxisAndANumberAndNothingElse) {
  struct parse_case {
    const char* text;
    bool ok;
    char axis;
    double value;
  };
  const parse_case cases[] = {
      {"y=0", true, 'y', 0.0},     {"x=-2.5", true, 'x', -2.5}, {"X=1e1", true, 'x', 10.0},
      {"y=", false, 'y', 0},       {"z=1", false, 'y', 0},      {"y=1,5", false, 'y', 0},
      {"y=1um", false, 'y', 0},    {"y= 1", false, 'y', 0},     {"y=nan", false, 'y', 0},
      {"x:1", false, 'y', 0},      {"", false, 'y', 0},
  };
  for (const parse_case& c : cases) {
    char axis = '?';
    double value = -99.0;
    ASSERT_EQ(parse_profile_text(c.text, axis, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(axis, c.axis) << c.text;
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    map_error error;
    ASSERT_TRUE(parse_intensity_map(plot_test::block_map_text(), map, error)) << error.reason;
  }
  intensity_map map;
};

TEST_F(Profile, PicksTheNearestGridLine) {
  struct pick_case {
    char axis;
    double requested;
    std::size_t index;
  };
  const pick_case cases[] = {
      {'y', 0.0, 5}, {'y', 0.4, 5}, {'y', 0.5, 5} /* a tie goes to the lower line */,
      {'y', 0.6, 6}, {'y', -5.4, 0}, {'y', 5.5, 10}, {'x', 7.2, 17}, {'x', -10.0, 0},
  };
  for (const pick_case& c : cases) {
    profile_line line;
    std::string reason;
    ASSERT_TRUE(pick_profile(map, c.axis, c.requested, line, reason)) << reason;
    EXPECT_EQ(line.index, c.index) << c.axis << "=" << c.requested;
    EXPECT_EQ(line.at, (c.axis == 'x' ? map.x : map.y)[c.index]);
    EXPECT_EQ(line.along.size(), (c.axis == 'x' ? map.y : map.x).size());
  }
}

TEST_F(Profile, RefusesALineOutsideTheMap) {
  for (const double outside : {5.6, -6.0, 1e300}) {
    profile_line line;
    std::string reason;
    EXPECT_FALSE(pick_profile(map, 'y', outside, line, reason)) << outside;
    EXPECT_NE(reason.find("whose y runs from -5 to 5"), std::string::npos) << reason;
  }
}

TEST_F(Profile, WritesTheNumbersOfTheMapsRowToCsv) {
  profile_line line;
  std::string reason;
  ASSERT_TRUE(pick_profile(map, 'y', -3.0, line, reason)) << reason;
  std::istringstream csv(profile_csv_text(line));
  std::string row;
  ASSERT_TRUE(std::getline(csv, row));
  EXPECT_EQ(row, "x,intensity at y=-3\r");
  std::size_t i = 0;
  while (std::getline(csv, row)) {
    ASSERT_LT(i, map.x.size());
    ASSERT_EQ(row.back(), '\r');
    const std::size_t comma = row.find(',');
    ASSERT_NE(comma, std::string::npos) << row;
    EXPECT_EQ(parse_double_text(row.substr(0, comma).c_str()), map.x[i]) << row;
    EXPECT_EQ(parse_double_text(row.substr(comma + 1).c_str()), map.value(i, 2)) << row;
    ++i;
  }
  EXPECT_EQ(i, map.x.size());
}

TEST_F(Profile, RunsAlongAColumnForAnX) {
  profile_line line;
  std::string reason;
  ASSERT_TRUE(pick_profile(map, 'x', 0.0, line, reason)) << reason;
  EXPECT_EQ(line.along, map.y);
  const std::vector<double> expected = {0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0};
  EXPECT_EQ(line.values, expected);
  EXPECT_EQ(profile_csv_text(line).substr(0, 22), "y,intensity at x=0\r\n-5");
}

}  // namespace

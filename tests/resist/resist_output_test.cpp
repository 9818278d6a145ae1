// The CD and window tables as files: their columns, empty cells without an edge, numbers
// that read back exactly, and nothing left behind when a file cannot be written.
#include "resist/resist_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "resist_test_support.h"

namespace {

using namespace resist_test;
using proxsim::Tone;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
  return lines;
}

class ResistOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("proxsim_resist_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // cos^2(pi x / 4) at threshold 0.5: at dose 1 bright over |x| <= 1; at dose 0.4 the
    // level 1.25 is above the brightest, so nothing prints.
    proxsim::Measurement line = horizontal_cut("line, centre", -5.5, 5.5);
    line.target = 2.0;
    definition_ = study({20.0}, resist(Tone::positive, 0.5, {1.0, 0.4}), {line});
    const proxsim::IntensityAt intensity =
        along_x([](std::size_t, double x) { return std::pow(std::cos(pi * x / 4.0), 2); });
    results_.cd = proxsim::measure(definition_, intensity);
    results_.window = proxsim::process_window(definition_, intensity, results_.cd);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
  proxsim::StudyDefinition definition_;
  proxsim::ResistResults results_;
};

TEST_F(ResistOutput, WritesTheCdAndWindowTables) {
  const std::vector<std::string> written =
      proxsim::write_resist_outputs(definition_, results_, path("lines"));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], path("lines_cd.csv"));
  EXPECT_EQ(written[1], path("lines_window.csv"));

  const std::vector<std::string> cd = lines_of(read_file(written[0]));
  ASSERT_EQ(cd.size(), 3u);
  EXPECT_EQ(cd[0], "measure,gap,dose,cd,left,right,slope_left,slope_right,nils,status");
  const proxsim::CdRow& row = results_.cd.rows[0];
  std::istringstream fields(cd[1].substr(std::string("\"line, centre\",").size()));
  std::string cell;
  std::vector<double> values;
  while (std::getline(fields, cell, ',') && values.size() < 8) values.push_back(std::stod(cell));
  EXPECT_EQ(cd[1].rfind("\"line, centre\",20,1,", 0), 0u) << cd[1];
  ASSERT_EQ(values.size(), 8u);
  // Shortest round-trip text: the numbers read back to the same bits.
  EXPECT_EQ(values[2], row.cd);
  EXPECT_EQ(values[3], row.left);
  EXPECT_EQ(values[4], row.right);
  EXPECT_EQ(values[5], row.slope_left);
  EXPECT_EQ(values[7], row.nils);
  EXPECT_EQ(cd[1].substr(cd[1].rfind(',') + 1), "measured");
  EXPECT_EQ(cd[2], "\"line, centre\",20,0.4,,,,,,,not printed");

  const std::vector<std::string> window = lines_of(read_file(written[1]));
  ASSERT_EQ(window.size(), 3u);
  EXPECT_EQ(window[0],
            "measure,window,gap,dose,target,tolerance,low,high,range,low_end,high_end,low_from,low_"
            "to,high_from,"
            "high_to,windows");
  EXPECT_EQ(window[1], "\"line, centre\",gap,,1,2,0.1,20,20,0,end of list,end of list,,,,,1");
  // At gap 20 the CD is 2 at dose 1 and nothing prints at 0.4: the window's low end is
  // where the CD falls to 1.8, between the listed 0.4 and 1; 1 is the last listed dose.
  EXPECT_EQ(window[2].rfind("\"line, centre\",dose,20,,2,0.1,", 0), 0u) << window[2];
  EXPECT_NE(window[2].find(",cd low,end of list,0.4,1,,,1"), std::string::npos) << window[2];
}

TEST_F(ResistOutput, LeavesNothingWhenAFileCannotBeWritten) {
  // The window table's place is taken by a folder: neither table may be left behind.
  std::filesystem::create_directories(path("lines_window.csv"));
  std::ofstream(path("lines_cd.csv")) << "earlier";
  try {
    proxsim::write_resist_outputs(definition_, results_, path("lines"));
    ADD_FAILURE() << "wrote over a folder";
  } catch (const proxsim::StudyError& e) {
    EXPECT_EQ(e.kind(), proxsim::StudyError::Kind::file);
    EXPECT_NE(std::string(e.what()).find(path("lines_window.csv")), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_file(path("lines_cd.csv")), "earlier");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++entries;
  EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
}

}  // namespace

// The sheet reader: splitting at TABs and line ends with its clamps, the text-stream
// rules (CR dropped, 0x1A ends the sheet), and the conversions of the fixed cells.
#include "input/input_sheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "state/sim_state.h"
#include "sheet_builder.h"

namespace {

using test_support::make_sheet;
using test_support::sheet_aperture;
using test_support::sheet_parameters;

class InputSheet : public ::testing::Test {
 protected:
  void read(const std::string& bytes) {
    const std::string path = folder_ + "/IN_FM.txt";
    test_support::write_file(path, bytes);
    ASSERT_TRUE(read_input_sheet_file(path.c_str()));
  }
  std::string folder_ = test_support::make_scratch_folder();
};

const std::vector<sheet_aperture> two_apertures = {{"1", "0", "-5", "5", "-2", "2"},
                                                   {"-0.5", "0.25", "1e1", "2.5 um", "-3", "+4"}};

void expect_reference_values() {
  EXPECT_EQ(0.5, sim_state.wavelength);
  EXPECT_EQ(16.0, sim_state.gap);
  EXPECT_EQ(-10.0, sim_state.x_min);
  EXPECT_EQ(4, sim_state.x_steps);
  EXPECT_EQ(2, sim_state.aperture_count);
  EXPECT_EQ(-0.5, sim_state.aperture_table.amp_re[1]);
  EXPECT_EQ(0.25, sim_state.aperture_table.amp_im[1]);
  EXPECT_EQ(10.0, sim_state.aperture_table.x1[1]);
  EXPECT_EQ(2.5, sim_state.aperture_table.x2[1]);
  EXPECT_EQ(4.0, sim_state.aperture_table.y2[1]);
}

TEST_F(InputSheet, LineEndsAndEndOfSheetGiveTheSameValues) {
  const std::string crlf = make_sheet({}, two_apertures, "\r\n");
  const std::string lf = make_sheet({}, two_apertures, "\n");
  const std::string variants[] = {
      crlf,
      lf,
      lf.substr(0, lf.size() - 1),                 // no line end after the last row
      crlf + "\x1A" + "99\t1\t1\t1\t1\t1\t1\r\n",  // Ctrl-Z ends the sheet
      "\xEF\xBB\xBF" + crlf,                       // a byte-order mark lands in cell A1
      "\r\r" + crlf + "\r",                        // stray CRs are dropped
  };
  for (const auto& bytes : variants) {
    read(bytes);
    expect_reference_values();
  }
}

TEST_F(InputSheet, SheetsThatReadAsAllZero) {
  std::string utf16;
  for (char c : make_sheet({}, two_apertures, "\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  std::string cr_only = make_sheet({}, two_apertures, "\r");
  for (const auto& bytes : {utf16, cr_only, std::string("\x1A") + make_sheet({}, two_apertures)}) {
    sim_state.aperture_table.amp_re[0] = 7.0;
    read(bytes);
    EXPECT_EQ(0.0, sim_state.wavelength);
    EXPECT_EQ(0.0, sim_state.gap);
    EXPECT_EQ(0, sim_state.x_steps);
    EXPECT_EQ(0, sim_state.aperture_count);
    EXPECT_EQ(7.0, sim_state.aperture_table.amp_re[0]) << "no aperture row may be read";
  }
}

TEST_F(InputSheet, CellTextsConvertLikeAtofAndAtoi) {
  const struct {
    const char* wavelength;
    double expected_wavelength;
    const char* x_steps;
    int expected_steps;
  } cases[] = {
      {"0,365", 0.0, "12.9", 12}, {"\"0.5\"", 0.0, "1e3", 1},
      {"  0.25", 0.25, " 7", 7},  {"2.5 mm", 2.5, "+3 steps", 3},
      {"", 0.0, "", 0},           {"-0x1p-2", -0.25, "-4", -4},
      {"1e-3", 0.001, "0x10", 0}, {"inf", INFINITY, "99999999999", 2147483647},
  };
  for (const auto& c : cases) {
    sheet_parameters p;
    p.wavelength = c.wavelength;
    p.x_steps = c.x_steps;
    read(make_sheet(p, {}));
    EXPECT_EQ(c.expected_wavelength, sim_state.wavelength) << c.wavelength;
    EXPECT_EQ(c.expected_steps, sim_state.x_steps) << c.x_steps;
  }
}

TEST_F(InputSheet, LongFieldsKeepTheirFirst99Characters) {
  const std::string digits99 = std::string(98, '1') + "2";
  const struct {
    std::string text;
    std::string kept;
  } cases[] = {
      {digits99, digits99},
      {std::string(99, '1') + "2", std::string(99, '1')},
      {std::string(99, '1') + std::string(60, '2'), std::string(99, '1')},
  };
  for (const auto& c : cases) {
    sheet_parameters p;
    p.gap = c.text;
    read(make_sheet(p, {}));
    EXPECT_EQ(c.kept, std::string(FIN[2][3]));
    EXPECT_EQ(std::strtod(c.kept.c_str(), nullptr), sim_state.gap);
  }
}

TEST_F(InputSheet, ExtraFieldsAndQuotesDoNotShiftCells) {
  std::vector<sheet_aperture> apertures = two_apertures;
  // Fields from the eighth on fold into column 7, which is never read.
  apertures[1].y2 = "+4\textra\t1\t2\t3\t4\t5\t6";
  read(make_sheet({}, apertures));
  expect_reference_values();
  EXPECT_EQ("6", std::string(FIN[7][15]));
  // Quotes have no meaning: the TAB inside them still ends the field.
  apertures[1].x2 = "\"2.5\t3\"";
  read(make_sheet({}, apertures));
  EXPECT_EQ(0.0, sim_state.aperture_table.x2[1]);   // "\"2.5" reads as 0
  EXPECT_EQ(3.0, sim_state.aperture_table.y1[1]);   // "3\"" reads as 3
  EXPECT_EQ(-3.0, sim_state.aperture_table.y2[1]);  // the old y1, one cell on
}

TEST_F(InputSheet, LinesBeyond700FoldIntoTheLastRow) {
  sheet_parameters p;
  p.aperture_count = "686";
  std::string sheet =
      make_sheet(p, std::vector<sheet_aperture>(686, {"1", "0", "1", "2", "3", "4"}));
  sheet += "row 701\t9\t8\t7\t6\t5\t4\r\n";
  sheet += "row 702\t-1\r\n";
  read(sheet);
  const aperture_columns& t = sim_state.aperture_table;
  EXPECT_EQ(686, sim_state.aperture_count);
  EXPECT_EQ(1.0, t.amp_re[684]);
  EXPECT_EQ(-1.0, t.amp_re[685]);  // the last of the folded lines with that column
  EXPECT_EQ(8.0, t.amp_im[685]);
  EXPECT_EQ(4.0, t.y2[685]);
}

TEST_F(InputSheet, ApertureCountDecidesWhichRowsAreRead) {
  sheet_parameters p;
  p.aperture_count = "4";  // two rows more than the sheet has: they read as zeros
  read(make_sheet(p, two_apertures));
  EXPECT_EQ(4, sim_state.aperture_count);
  EXPECT_EQ(0.0, sim_state.aperture_table.amp_re[2]);
  EXPECT_EQ(0.0, sim_state.aperture_table.x2[3]);
  // A count of 0 reads no row: the table keeps the rows of the earlier read.
  p.aperture_count = "0";
  read(make_sheet(p, {{"5", "5", "5", "5", "5", "5"}}));
  EXPECT_EQ(-0.5, sim_state.aperture_table.amp_re[1]);
  EXPECT_EQ(1.0, sim_state.aperture_table.amp_re[0]);
}

TEST_F(InputSheet, NothingCarriesOverBetweenReads) {
  sheet_parameters first;
  first.wavelength = "0.123456789";
  read(make_sheet(first, two_apertures));
  read("\t\t0.5\n");  // a sheet with only cell C1
  EXPECT_EQ(0.0, sim_state.wavelength);
  EXPECT_EQ(0, sim_state.aperture_count);
  EXPECT_EQ(0, FIN[2][2][0]);
}

TEST_F(InputSheet, AMissingSheetChangesNothing) {
  sim_state.wavelength = 42.0;
  EXPECT_FALSE(read_input_sheet_file((folder_ + "/absent.txt").c_str()));
  EXPECT_FALSE(read_input_sheet_file(folder_.c_str()));  // a folder is not a sheet
  EXPECT_EQ(42.0, sim_state.wavelength);
}

}  // namespace

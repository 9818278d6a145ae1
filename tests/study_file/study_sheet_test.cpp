// The sheet as a study, held to the sheet path's own reader and messages: the study splits
// the sheet into cells of its own (it must not touch the run's static record), so each
// value it takes and each refusal it gives is compared here with what the sheet reader
// puts into sim_state and what a run says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "api/run_messages.h"
#include "input/input_sheet.h"
#include "proxsim/study.hpp"
#include "run/run.h"
#include "state/sim_state.h"
#include "sheet_builder.h"

namespace {

using proxsim::StudyError;
using proxsim::StudyDefinition;

// Takes the same sheet down two roads, the study call and read_input_sheet_file followed by
// check_run_limits, and compares where they end. The second road leaves its values in the global
// sim_state, so the helpers below judge whichever sheet was read last: a test has to read its own
// sheet before calling them. Later tests reach the sheet through the `sheet` key of a study file,
// alone and with other keys beside it. Doubles are compared by their bytes, because == would call
// two equal NaNs different and would take -0 for 0.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the study took against what the sheet reader put into sim_state (just read).
void expect_study_matches_state(const StudyDefinition& definition) {
  // The unit, stacking, background and layout are held to fixed values, not to sim_state, so they
  // must come out the same whatever the sheet says.
  EXPECT_EQ(definition.unit, "um");
  EXPECT_EQ(definition.mask.stacking, proxsim::Stacking::add);
  EXPECT_EQ(definition.mask.background, proxsim::complex(0, 0));
  EXPECT_FALSE(definition.mask.layout);
  // ASSERT rather than EXPECT, here and at the other sizes, because the element is indexed right
  // after and a wrong size would read past the end.
  ASSERT_EQ(definition.spectrum.lines.size(), 1u);
  EXPECT_TRUE(same_bits(definition.spectrum.lines[0].wavelength, sim_state.wavelength));
  EXPECT_EQ(definition.spectrum.lines[0].weight, 1);
  EXPECT_EQ(definition.source.shape, proxsim::SourceShape::sheet);
  EXPECT_TRUE(same_bits(definition.source.half_angle, sim_state.half_angle));
  ASSERT_EQ(definition.gaps.size(), 1u);
  EXPECT_TRUE(same_bits(definition.gaps[0], sim_state.gap));
  EXPECT_TRUE(same_bits(definition.grid.x.from, sim_state.x_min));
  EXPECT_TRUE(same_bits(definition.grid.x.to, sim_state.x_max));
  // The sheet counts intervals and the study counts points, both ends included: 10 steps make 11
  // points.
  EXPECT_EQ(definition.grid.x.points, sim_state.x_steps + 1);
  EXPECT_TRUE(same_bits(definition.grid.y.from, sim_state.y_min));
  EXPECT_TRUE(same_bits(definition.grid.y.to, sim_state.y_max));
  EXPECT_EQ(definition.grid.y.points, sim_state.y_steps + 1);
  // A count of zero or below stands for no shapes. Cast directly, a negative int would wrap to a
  // huge size_t and the size check could not hold.
  const std::size_t count = sim_state.aperture_count > 0 ? static_cast<std::size_t>(sim_state.aperture_count) : 0;
  ASSERT_EQ(definition.mask.shapes.size(), count);
  const aperture_columns& table = sim_state.aperture_table;
  for (std::size_t p = 0; p < count; ++p) {
    SCOPED_TRACE("aperture " + std::to_string(p + 1));
    // std::get throws if the shape is another alternative of the variant, so this also holds each
    // aperture to being a Rectangle.
    const auto& r = std::get<proxsim::Rectangle>(definition.mask.shapes[p]);
    EXPECT_TRUE(same_bits(r.transmission.real(), table.amp_re[p]));
    EXPECT_TRUE(same_bits(r.transmission.imag(), table.amp_im[p]));
    // Edges are compared in the order written, not sorted, so a study that swapped a decreasing
    // pair would fail here.
    EXPECT_TRUE(same_bits(r.x1, table.x1[p]));
    EXPECT_TRUE(same_bits(r.x2, table.x2[p]));
    EXPECT_TRUE(same_bits(r.y1, table.y1[p]));
    EXPECT_TRUE(same_bits(r.y2, table.y2[p]));
  }
}

// The message a run gives for the sheet just read, empty when it would run.
std::string run_refusal(const std::string& path) {
  // The check takes no path: it judges sim_state as the last read left it. The path argument only
  // goes into the message, so passing another sheet's path would give a wrong name to the right
  // refusal.
  const run_status status = check_run_limits();
  if (status == run_ok) return {};
  char message[PROXSIM_MESSAGE_CAPACITY];
  describe_run_status(status, path.c_str(), "OUT_M.xls", 0, 0, message, static_cast<int>(sizeof message));
  return message;
}

TEST(SheetStudy, EachExampleSheetTakesTheSheetsCells) {
  for (const char* name : {"contact_holes", "line_space", "phase_pair"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(PROXSIM_EXAMPLES_DIR) + "/" + name + "/IN_FM.txt";
    const StudyDefinition definition = proxsim::study_from_sheet(path);
    // Read after the study is made, and before the comparison, which needs this sheet's values in
    // sim_state.
    ASSERT_TRUE(read_input_sheet_file(path.c_str()));
    ASSERT_EQ(check_run_limits(), run_ok);
    EXPECT_EQ(definition.origin, path);
    // Keeps the comparison from passing on nothing: with no apertures the loop over the shapes
    // would check none.
    EXPECT_GT(definition.mask.shapes.size(), 1u);
    expect_study_matches_state(definition);
  }
}

TEST(SheetStudy, EachExampleAsAStudyFileEqualsTheExactSheetRun) {
  // `sheet = ...` alone, planned and run by the engine, against the sheet path's exact mode.
  // The two sum in different orders, so they agree to rounding, not to the bit.
  const std::string folder = test_support::make_scratch_folder();
  for (const char* name : {"contact_holes", "line_space", "phase_pair"}) {
    SCOPED_TRACE(name);
    const std::string sheet = std::string(PROXSIM_EXAMPLES_DIR) + "/" + name + "/IN_FM.txt";
    const std::string study = folder + "/" + name + ".toml";
    test_support::write_file(study, "sheet = \"" + sheet + "\"\n");
    const proxsim::StudyResult result = proxsim::StudyPlan::prepare(proxsim::read_study_file(study)).run();

    run_options options = {};
    options.sheet_path = sheet.c_str();
    const std::string map = folder + "/OUT_M.xls";
    options.map_path = map.c_str();
    options.threads = 1;
    options.fresnel_mode = fresnel_mode_full_precision;
    ASSERT_EQ(run_exposure(&options), run_ok);
    // The sizes are settled before the loops, which index the result by the sheet's steps.
    ASSERT_EQ(result.nx(), static_cast<std::size_t>(sim_state.x_steps + 1));
    ASSERT_EQ(result.ny(), static_cast<std::size_t>(sim_state.y_steps + 1));
    double worst = 0;
    // Both loops include their upper bound, since x_steps intervals have x_steps + 1 points. The
    // result takes the y index before the x index, while sim_state.intensity takes x first, hence
    // j, i against i, j.
    for (int i = 0; i <= sim_state.x_steps; ++i)
      for (int j = 0; j <= sim_state.y_steps; ++j)
        worst = std::max(worst, std::fabs(result.at(0, j, i) - sim_state.intensity[i][j]));
    EXPECT_LT(worst, 1e-12);
  }
}

TEST(SheetStudy, RefusesWhatARunRefusesWithTheRunsMessage) {
  using test_support::sheet_parameters;
  // Starts from the default parameters and changes only what the case is about, so that nothing
  // else in the sheet should cause the refusal. The lambdas passed in capture nothing, which lets
  // them convert to the plain function pointer.
  const auto with = [](void (*change)(sheet_parameters&)) {
    sheet_parameters p;
    change(p);
    return p;
  };
  const struct {
    const char* name;
    sheet_parameters parameters;
    // Only a fragment of the run's message. It pins which refusal the case provokes; the full text
    // is compared between run and study further down.
    const char* expected;
  } cases[] = {
      {"x_steps_above", with([](sheet_parameters& p) { p.x_steps = "141"; }), "cell C8 (x_steps): 141 is above the limit of 140"},
      {"x_steps_zero", with([](sheet_parameters& p) { p.x_steps = "0"; }), "cell C8 (x_steps): 0 is below the minimum of 1"},
      {"x_steps_text", with([](sheet_parameters& p) { p.x_steps = "many"; }), "holds no number (\"many\") and reads as 0"},
      {"y_steps_empty", with([](sheet_parameters& p) { p.y_steps = ""; }), "cell C11 (y_steps) is empty and reads as 0"},
      {"apertures_above", with([](sheet_parameters& p) { p.aperture_count = "687"; }), "cell C12 (aperture_count): 687 is above"},
      {"negative_wavelength", with([](sheet_parameters& p) { p.wavelength = "-0.4"; }), "cell C3 (wavelength): -0.4 is negative"},
      {"nan_gap", with([](sheet_parameters& p) { p.gap = "nan"; }), "cell C4 (gap): nan is not a number"},
      {"minus_zero_product", with([](sheet_parameters& p) { p.gap = "-0"; }), "wavelength x gap = 0.5 x -0 is -0"},
      {"both_negative", with([](sheet_parameters& p) { p.gap = "nan"; p.wavelength = "-1"; }), "cells C3 (wavelength) and C4 (gap): wavelength x gap = -1 x nan is not a number"},
  };
  const std::string folder = test_support::make_scratch_folder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/IN_FM.txt";
    // One aperture, its fields in the order real part, imaginary part, x1, x2, y1, y2.
    test_support::write_file(path, test_support::make_sheet(c.parameters, {{"1", "0", "-1", "1", "-1", "1"}}));
    ASSERT_TRUE(read_input_sheet_file(path.c_str()));
    const std::string expected = run_refusal(path);
    // Checks the run's side first. Without it, a case whose sheet was refused for some other
    // reason would still pass, as both roads would agree on the wrong message.
    ASSERT_NE(expected.find(c.expected), std::string::npos) << expected;
    try {
      proxsim::study_from_sheet(path);
      // Reached only when the study is accepted, which would otherwise let the case pass without a
      // check.
      ADD_FAILURE();
    } catch (const StudyError& e) {
      EXPECT_EQ(e.kind(), StudyError::Kind::input);
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
  // A sheet that cannot be opened is a different kind of error from one with bad cells, and
  // carries the system's error number for the caller.
  try {
    proxsim::study_from_sheet(folder + "/none.txt");
    ADD_FAILURE();
  } catch (const StudyError& e) {
    EXPECT_EQ(e.kind(), StudyError::Kind::file);
    EXPECT_EQ(e.system_error(), ENOENT);
    EXPECT_EQ(std::string(e.what()), folder + "/none.txt: cannot read the sheet: no such file");
  }
}

// Seeded random sheets that exercise the splitter's corners: CR LF and LF, extra fields
// past column H, lines past 700, fields past 99 characters, a Ctrl-Z, no last line end,
// number text of every kind, counts out of range.
std::string random_sheet(std::mt19937_64& random) {
  const char* numbers[] = {"0.365", " 30", "-1", "nan", "1e-3", "abc", "", "140", "141", "0", "+5", "0x1p-2",
                           "  7junk", "-0", "inf", "12", "686", "687", "3.5", "\x01", "1e400"};
  // Gives 0 to n - 1; n must be at least 1, as the remainder by zero is undefined.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto number = [&]() -> std::string {
    // One time in 20, a run of 90 to 119 digits, which falls on both sides of the 99-character
    // field length. The tab added half the time opens one more field and shifts the rest of the
    // line a column to the right.
    if (pick(20) == 0) return std::string(90 + pick(30), '7') + (pick(2) ? "\t" : "");
    return numbers[pick(sizeof numbers / sizeof numbers[0])];
  };
  const std::string line_end = pick(2) ? "\r\n" : "\n";
  std::string text = "Random sheet" + line_end + "Parameter\t\tValue" + line_end;
  const char* counts[] = {"4", "10", "100", "140", "141", "0", "x"};
  for (int row = 0; row < 10; ++row) {
    std::string value = number();
    // Arbitrary number text in the step cells would have nearly every sheet refused, and the
    // comparison of accepted values would seldom run.
    if (row == 5 || row == 8) value = counts[pick(7)];  // the steps, mostly good
    // Usually 0 to 29. One time in eight two zeros are appended: 5 becomes 500 and stays within
    // the limit of 686, while 7 becomes 700 and is above it.
    if (row == 9) value = std::to_string(static_cast<int>(pick(30))) + (pick(8) == 0 ? "00" : "");
    // The third field is column C, so of the extra ones "past" lands in column H and the last in
    // column I.
    text += "p\t\t" + value + (pick(3) == 0 ? "\tnote\textra\tmore\tfields\tpast\tH" : "") + line_end;
  }
  text += line_end + "No.\tRe\tIm\tx1\tx2\ty1\ty2" + line_end;
  const std::size_t rows = pick(6) == 0 ? 720 + pick(50) : pick(40);
  for (std::size_t r = 0; r < rows; ++r) {
    text += std::to_string(r + 1);
    // Three times in four a value from -10 to 10 in steps of 0.01, otherwise one of the odd number
    // texts.
    for (int k = 0; k < 6; ++k) text += "\t" + (pick(4) ? std::to_string(static_cast<double>(pick(2001)) / 100 - 10) : number());
    if (pick(10) == 0) text += "\tc\td\te";
    text += line_end;
  }
  // The place is drawn over the whole text, so the character may fall inside a number, a heading
  // or a line end.
  if (pick(8) == 0) text.insert(pick(text.size()), "\x1A");
  if (pick(2) && !text.empty()) text.resize(text.size() - line_end.size());
  return text;
}

TEST(SheetStudy, RandomSheetsReadAsTheSheetReaderReadsThem) {
  // A fixed seed, so that the sheet number in a failure's trace leads back to the same sheet on
  // the next run.
  std::mt19937_64 random(20261220);
  const std::string folder = test_support::make_scratch_folder();
  const std::string path = folder + "/IN_FM.txt";
  int refused = 0, taken = 0;
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE("sheet " + std::to_string(n));
    test_support::write_file(path, random_sheet(random));
    ASSERT_TRUE(read_input_sheet_file(path.c_str()));
    // Taken before the study is tried, as both outcomes need it: an accepted study requires it to
    // be empty, a refused one requires the same text. A sheet that only one road refuses therefore
    // fails in either branch.
    const std::string refusal = run_refusal(path);
    try {
      const StudyDefinition definition = proxsim::study_from_sheet(path);
      EXPECT_EQ(refusal, "");
      expect_study_matches_state(definition);
      ++taken;
    } catch (const StudyError& e) {
      EXPECT_EQ(std::string(e.what()), refusal);
      ++refused;
    }
    // Stops at the first sheet that disagrees, which is then the last one written to the path.
    if (HasFailure()) break;
  }
  // Both roads are travelled.
  EXPECT_GT(refused, 20);
  // Guards the generator: if a change to it made nearly all sheets good, or nearly all bad, one of
  // the two comparisons would hardly be exercised.
  EXPECT_GT(taken, 20);
}

TEST(SheetStudy, LeavesTheSheetPathsRecordAlone) {
  // A study of one sheet made while the record holds another: the record keeps every byte,
  // and studies made from threads at once, beside sheet reads, agree with one made alone.
  const std::string examples = PROXSIM_EXAMPLES_DIR;
  const std::string held = examples + "/line_space/IN_FM.txt";
  const std::string other = examples + "/contact_holes/IN_FM.txt";
  ASSERT_TRUE(read_input_sheet_file(held.c_str()));
  std::vector<char> cells(sizeof FIN);
  std::memcpy(cells.data(), FIN, sizeof FIN);
  std::vector<unsigned char> state(sizeof sim_state);
  // The raw bytes are kept, padding included, so a write to any member shows without the members
  // being listed here.
  std::memcpy(state.data(), &sim_state, sizeof sim_state);
  const StudyDefinition alone = proxsim::study_from_sheet(other);
  EXPECT_EQ(std::memcmp(cells.data(), FIN, sizeof FIN), 0);
  EXPECT_EQ(std::memcmp(state.data(), &sim_state, sizeof sim_state), 0);

  // Sized before the threads start and never grown, so the reference each thread holds stays
  // valid, and each writes an element of its own.
  std::vector<StudyDefinition> made(4);
  std::vector<std::thread> threads;
  for (StudyDefinition& definition : made) threads.emplace_back([&definition, &other] { definition = proxsim::study_from_sheet(other); });
  // Only this thread calls the sheet reader, so the static record has a single writer while the
  // studies are made beside it.
  for (int n = 0; n < 20; ++n) read_input_sheet_file(held.c_str());
  // Joined before the studies are read; until then the threads may still be writing them.
  for (std::thread& t : threads) t.join();
  for (const StudyDefinition& definition : made) {
    ASSERT_EQ(definition.mask.shapes.size(), alone.mask.shapes.size());
    for (std::size_t p = 0; p < definition.mask.shapes.size(); ++p)
      EXPECT_EQ(std::get<proxsim::Rectangle>(definition.mask.shapes[p]).x1, std::get<proxsim::Rectangle>(alone.mask.shapes[p]).x1);
    EXPECT_EQ(definition.grid.x.points, alone.grid.x.points);
    EXPECT_EQ(definition.gaps, alone.gaps);
  }
}

class SheetInStudyFile : public ::testing::Test {
 protected:
  std::string folder = test_support::make_scratch_folder();
  // Built from folder, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::string sheet_path = folder + "/sheets/IN_FM.txt";
  void SetUp() override {
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "/sheets'").c_str()), 0);
    test_support::sheet_parameters p;
    p.wavelength = "0.4";
    p.gap = "25";
    p.half_angle = "0.02";
    p.x_steps = "10";
    // Decreasing y limits, to show that the study keeps them as the sheet has them.
    p.y_min = "5";
    p.y_max = "-5";
    test_support::write_file(sheet_path, test_support::make_sheet(p, {{"1", "0", "-2", "2", "-3", "3"},
                                                                      {"0.5", "0.5", "4", "3", "-1", "1"}}));
  }
  StudyDefinition read(const std::string& text) const {
    const std::string path = folder + "/study.toml";
    test_support::write_file(path, text);
    return proxsim::read_study_file(path);
  }
};

TEST_F(SheetInStudyFile, ASheetAloneIsTheSheetsStudy) {
  // The path is relative and is found from the study file's folder, where SetUp put the sheet.
  const StudyDefinition definition = read("sheet = \"sheets/IN_FM.txt\"\n");
  ASSERT_TRUE(read_input_sheet_file(sheet_path.c_str()));
  expect_study_matches_state(definition);
  // The origin is the study file, not the sheet it names; a study made directly from a sheet has
  // the sheet's path here.
  EXPECT_EQ(definition.origin, folder + "/study.toml");
  // The second aperture's decreasing x edges stay as written.
  EXPECT_EQ(std::get<proxsim::Rectangle>(definition.mask.shapes[1]).x1, 4);
  EXPECT_EQ(std::get<proxsim::Rectangle>(definition.mask.shapes[1]).transmission, proxsim::complex(0.5, 0.5));
}

TEST_F(SheetInStudyFile, KeysBesideTheSheetOverrideItsValues) {
  const StudyDefinition definition = read(R"(sheet = "sheets/IN_FM.txt"
[illumination]
spectrum = "g"
[exposure]
gaps = [10, 20]
[grid]
y = { from = -1, to = 1, points = 3 }
)");
  // Each key given replaces its own value: the named spectrum's 0.4358 takes the place of the
  // sheet's 0.4, and two gaps that of its single 25.
  EXPECT_EQ(definition.spectrum.name, "g");
  EXPECT_EQ(definition.spectrum.lines[0].wavelength, 0.4358);
  EXPECT_EQ(definition.gaps, (std::vector<double>{10, 20}));
  EXPECT_EQ(definition.grid.y.points, 3);
  // What is not overridden stays the sheet's.
  EXPECT_EQ(definition.grid.x.points, 11);
  // Not set in SetUp: this is the default x_min of sheet_parameters.
  EXPECT_EQ(definition.grid.x.from, -10);
  EXPECT_EQ(definition.source.shape, proxsim::SourceShape::sheet);
  EXPECT_EQ(definition.source.half_angle, 0.02);
  EXPECT_EQ(definition.mask.stacking, proxsim::Stacking::add);
  EXPECT_EQ(definition.mask.shapes.size(), 2u);

  // Shapes in the file replace the sheet's apertures as a whole; stacking may change.
  const StudyDefinition repainted = read(R"(sheet = "sheets/IN_FM.txt"
[mask]
stacking = "paint"
background = 1
rectangles = [ { x = [0, 1], y = [0, 1], transmission = 0 } ]
[illumination]
source = { shape = "disc", half_angle = 0.01 }
)");
  EXPECT_EQ(repainted.mask.stacking, proxsim::Stacking::paint);
  EXPECT_EQ(repainted.mask.background, proxsim::complex(1, 0));
  // One shape, not three: the rectangle takes the place of the sheet's two apertures and is not
  // added to them.
  ASSERT_EQ(repainted.mask.shapes.size(), 1u);
  EXPECT_EQ(std::get<proxsim::Rectangle>(repainted.mask.shapes[0]).transmission, proxsim::complex(0, 0));
  EXPECT_EQ(repainted.source.shape, proxsim::SourceShape::disc);
  // Overriding goes by key, not by table: [illumination] is present but gives only the source, so
  // the wavelength remains the sheet's.
  EXPECT_EQ(repainted.spectrum.lines[0].wavelength, 0.4);
  EXPECT_EQ(repainted.gaps, std::vector<double>{25});
}

TEST_F(SheetInStudyFile, ARefusedSheetIsNamedAtItsKey) {
  test_support::sheet_parameters p;
  p.x_steps = "200";
  test_support::write_file(sheet_path, test_support::make_sheet(p, {}));
  try {
    read("unit = \"um\"\nsheet   = \"sheets/IN_FM.txt\"\n");
    ADD_FAILURE();
  } catch (const StudyError& e) {
    EXPECT_EQ(e.kind(), StudyError::Kind::input);
    EXPECT_EQ(std::string(e.what()), folder + "/study.toml:2:11: the sheet cannot be taken: " + sheet_path +
                                         ": cell C8 (x_steps): 200 is above the limit of 140 (1 to 140 intervals along x)");
  }
  try {
    read("sheet = \"sheets/gone.txt\"\n");
    ADD_FAILURE();
  } catch (const StudyError& e) {
    // The kind and the system's error number of the failed sheet read come through the study
    // file's reader unchanged; only the text gains the place in front.
    EXPECT_EQ(e.kind(), StudyError::Kind::file);
    EXPECT_EQ(e.system_error(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("study.toml:1:9: the sheet cannot be taken: "), std::string::npos) << e.what();
  }
}

}  // namespace

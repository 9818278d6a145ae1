// The study file reader: every refusal as one table of cases (each naming the line and
// column it must point at), and good files read back field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "proxsim/study.hpp"
#include "sheet_builder.h"

namespace {

using proxsim::StudyError;
using proxsim::StudyDefinition;

// The parts of a complete study, added after a case's own lines so that its line numbers
// stay the case's.
const std::string light = "[illumination]\nspectrum = \"i\"\n";
const std::string exposure = "[exposure]\ngap = 30\n";
const std::string grid =
    "[grid]\nx = { from = -1, to = 1, points = 3 }\ny = { from = -2, to = 2, points = 5 }\n";
const std::string rest = light + exposure + grid;

class StudyFileTest : public ::testing::Test {
 protected:
  std::string folder = test_support::make_scratch_folder();
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = folder + "/" + name;
    test_support::write_file(path, text);
    return path;
  }
  StudyDefinition read(const std::string& text) const { return proxsim::read_study_file(write("study.toml", text)); }
};

struct ErrorCase {
  const char* name;
  std::string text;
  std::string expected;  // after "study.toml:"
};

// clang-format off
const ErrorCase error_cases[] = {
  // The file itself.
  {"toml_syntax", "unit = \n" + rest, "1:8: not valid TOML"},
  {"bracket_in_table_name", "[{mask]\n" + rest, "1:2: not valid TOML"},
  {"duplicate_key", "unit = \"um\"\nunit = \"nm\"\n" + rest, "2:8: not valid TOML: Error while parsing key-value pair: cannot redefine existing string 'unit'"},
  // Unknown keys at every level, with the nearest known one.
  {"unknown_top_key", "units = \"nm\"\n" + rest, "1:1: unknown key \"units\" in the top level; did you mean \"unit\"?"},
  {"unknown_mask_key", "[mask]\nbackgrund = 0\n" + rest, "2:1: unknown key \"backgrund\" in [mask]; did you mean \"background\"?"},
  {"unknown_rectangle_key", "[mask]\nrectangles = [ { x = [0, 1], y = [0, 1], transmision = 1 } ]\n" + rest,
   "2:42: unknown key \"transmision\" in mask.rectangles#1; did you mean \"transmission\"?"},
  {"unknown_axis_key", light + exposure + "[grid]\nx = { from = -1, to = 1, point = 3 }\ny = { from = -1, to = 1, points = 3 }\n",
   "6:26: unknown key \"point\" in grid.x; did you mean \"points\"?"},
  // The exact model's shapes and periodic masks.
  {"model_unknown", "[exposure]\ngap = 30\nmodel = \"rigorous\"\n" + light + grid, "3:9: exposure.model \"rigorous\" is not one of \"fresnel\", \"exact\""},
  {"circle_under_fresnel", "[mask]\ncircles = [ { centre = [0, 0], radius = 1 } ]\n" + rest, "2:11: mask.circles needs [exposure] model = \"exact\": the Fresnel model takes rectangles and Manhattan polygons only"},
  {"circle_without_radius", "[mask]\ncircles = [ { centre = [0, 0] } ]\n" + light + "[exposure]\ngap = 30\nmodel = \"exact\"\n" + grid, "2:13: mask.circles#1 has no radius (radius = r, more than 0)"},
  {"polygon_two_vertices_exact", "[mask]\npolygons = [ { points = [[0, 0], [1, 1]] } ]\n" + light + "[exposure]\ngap = 30\nmodel = \"exact\"\n" + grid, "2:25: mask.polygons#1 has 2 vertices (not counting a repeat of the first at the end); a polygon needs at least 3"},
  {"period_zero", "[mask]\nperiod = { x = 0, y = 1 }\n" + rest, "2:16: mask.period.x is 0; it must be more than 0"},
  {"period_and_lattice", "[mask]\nperiod = { x = 1, y = 1 }\nlattice = { a = [1, 0], b = [0, 1] }\n" + rest, "3:11: give mask.period or mask.lattice, not both"},
  {"lattice_parallel", "[mask]\nlattice = { a = [1, 1], b = [2, 2] }\n" + rest, "2:11: mask.lattice: a and b are parallel (or zero); a lattice needs two independent cell vectors"},
  {"unknown_far_key", "[exposure]\ngap = 30\ncolour = \"red\"\n" + light + grid, "3:1: unknown key \"colour\" in [exposure] ([exposure] takes gap, gaps, model, paraxial_warning, depths, depth, irradiance, time, doses)"},
  {"top_key_in_a_table", "[mask]\nunit = \"nm\"\n" + rest, "2:1: unknown key \"unit\" in [mask]; \"unit\" belongs at the top level"},
  {"unknown_table", "[masks]\nbackground = 0\n" + rest, "1:2: unknown key \"masks\" in the top level; did you mean \"mask\"?"},
  // Types and values.
  {"unit_type", "unit = 3\n" + rest, "1:8: unit must be a string, not the integer 3"},
  {"unit_value", "unit = \"cm\"\n" + rest, "1:8: unit \"cm\" is not one of \"nm\", \"um\" (the default) or \"mm\""},
  {"mask_not_table", "mask = 3\n" + rest, "1:8: [mask] must be a table, not the integer 3"},
  {"background_type", "[mask]\nbackground = \"dark\"\n" + rest, "2:14: mask.background must be a number or [re, im], not the string \"dark\""},
  {"transmission_triple", "[mask]\nrectangles = [ { x = [0, 1], y = [0, 1], transmission = [1, 0, 0] } ]\n" + rest,
   "2:57: mask.rectangles#1.transmission must be a pair [a, b] of numbers, not an array of 3 values"},
  {"stacking_value", "[mask]\nstacking = \"over\"\n" + rest, "2:12: mask.stacking \"over\" is not one of \"paint\", \"add\""},
  {"rectangles_not_array", "[mask]\nrectangles = { x = [0, 1], y = [0, 1] }\n" + rest, "2:14: mask.rectangles must be an array of tables"},
  {"rectangle_not_table", "[mask]\nrectangles = [ [0, 1] ]\n" + rest, "2:16: mask.rectangles#1 must be a table, not an array"},
  {"rectangle_without_y", "[mask]\nrectangles = [ { x = [0, 1] }, { x = [0, 1] } ]\n" + rest, "2:16: mask.rectangles#1 has no y (y = [y1, y2])"},
  {"infinite_edge", "[mask]\nrectangles = [ { x = [0, inf], y = [0, 1] } ]\n" + rest, "2:26: mask.rectangles#1.x[2] must be a finite number, not inf"},
  {"nan_gap", light + grid + "[exposure]\ngap = nan\n", "7:7: exposure.gap must be a finite number, not nan"},
  // Polygons.
  {"polygon_three_vertices", "[mask]\npolygons = [ { points = [[0, 0], [1, 0], [1, 1], [0, 0]] } ]\n" + rest,
   "2:25: mask.polygons#1 has 3 vertices (not counting a repeat of the first at the end); a Manhattan polygon needs at least 4"},
  {"polygon_oblique_edge", "[mask]\npolygons = [ { points = [[0, 0], [4, 0], [4, 1], [1, 2], [1, 4], [0, 4]] } ]\n" + rest,
   "2:50: mask.polygons#1: the edge from vertex 3 [4, 1] to vertex 4 [1, 2] is oblique; under the Fresnel model a polygon's edges must each be parallel to an axis"},
  {"polygon_not_closing", "[mask]\npolygons = [ { points = [[0, 0], [4, 0], [4, 4], [1, 4], [1, 2]] } ]\n" + rest,
   "2:58: mask.polygons#1 does not close along an axis: the edge from its last vertex 5 [1, 2] back to its first vertex 1 [0, 0] is oblique"},
  {"polygon_vertex_not_pair", "[mask]\npolygons = [ { points = [[0, 0, 1], [4, 0], [4, 4], [0, 4]] } ]\n" + rest,
   "2:26: mask.polygons#1 vertex 1 must be a pair [a, b] of numbers, not an array of 3 values"},
  {"polygon_without_points", "[[mask.polygons]]\ntransmission = 1\n" + rest, "1:1: mask.polygons#1 has no points"},
  // Layouts.
  {"cell_without_layout", "[mask]\ncell = \"TOP\"\n" + rest, "2:8: mask.cell needs mask.layout = \"FILE.gds\" beside it"},
  {"layout_without_layers", "[mask]\nlayout = \"m.gds\"\n" + rest, "1:1: [mask] has no layers"},
  {"layer_gds_text", "[mask]\nlayout = \"m.gds\"\nlayers = [ { gds = \"1-0\" } ]\n" + rest,
   "3:20: mask.layers#1.gds \"1-0\" is not \"layer/datatype\" with two whole numbers 0 to 32767"},
  {"layer_gds_range", "[mask]\nlayout = \"m.gds\"\nlayers = [ { gds = \"1/70000\" } ]\n" + rest, "3:20: mask.layers#1.gds \"1/70000\" is not"},
  {"layer_listed_twice", "[mask]\nlayout = \"m.gds\"\nlayers = [ { gds = \"1/0\" }, { gds = \"2/0\" }, { gds = \"1/0\", transmission = -1 } ]\n" + rest,
   "3:54: mask.layers#3.gds \"1/0\" is listed already as mask.layers#1.gds; list each layer once"},
  {"window_decreasing", "[mask]\nlayout = \"m.gds\"\nlayers = [ { gds = \"1/0\" } ]\nwindow = { x = [5, -5], y = [-5, 5] }\n" + rest,
   "4:16: mask.window.x = [5, -5] must go from the smaller to the larger value"},
  {"negative_margin", "[mask]\nlayout = \"m.gds\"\nlayers = [ { gds = \"1/0\" } ]\nmargin = -1\n" + rest, "4:10: mask.margin is -1; it must be 0 or more"},
  {"zero_staircase", "[mask]\nlayout = \"m.gds\"\nlayers = [ { gds = \"1/0\" } ]\nstaircase = 0\n" + rest, "4:13: mask.staircase is 0; it must be more than 0"},
  // The spectrum.
  {"no_spectrum", exposure + grid, "1:1: no spectrum: give [illumination] spectrum"},
  {"no_spectrum_in_table", "[illumination]\nsource = { shape = \"disc\", half_angle = 0.01 }\n" + exposure + grid, "1:1: no spectrum"},
  {"unknown_preset", "[illumination]\nspectrum = \"j\"\n" + exposure + grid, "2:12: spectrum \"j\" is not a preset: use \"i\", \"h\", \"g\" or \"ghi\""},
  {"preset_and_lines", "[illumination]\nspectrum = \"i\"\nlines = [ { wavelength = 0.4 } ]\n" + exposure + grid,
   "3:9: give illumination.spectrum or illumination.lines, not both"},
  {"weights_sum_zero", "[illumination]\nlines = [ { wavelength = 0.4, weight = 0 }, { wavelength = 0.5, weight = 0 } ]\n" + exposure + grid,
   "2:9: the weights of illumination.lines sum to 0"},
  {"negative_weight", "[illumination]\nlines = [ { wavelength = 0.4, weight = -1 } ]\n" + exposure + grid,
   "2:40: illumination.lines#1.weight is -1; it must be 0 or more"},
  {"zero_wavelength", "[illumination]\nlines = [ { wavelength = 0 } ]\n" + exposure + grid, "2:26: illumination.lines#1.wavelength is 0; it must be more than 0"},
  {"negative_wavelength", "[illumination]\nlines = [ { wavelength = -0.4 } ]\n" + exposure + grid, "2:26: illumination.lines#1.wavelength is -0.4"},
  {"line_without_wavelength", "[illumination]\nlines = [ { weight = 1 } ]\n" + exposure + grid, "2:11: illumination.lines#1 has no wavelength"},
  {"empty_lines", "[illumination]\nlines = []\n" + exposure + grid, "2:9: illumination.lines is empty"},
  // The source.
  {"source_without_shape", "[illumination]\nspectrum = \"i\"\nsource = { half_angle = 0.01 }\n" + exposure + grid,
   "3:10: illumination.source has no shape"},
  {"source_shape_value", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"ring\" }\n" + exposure + grid,
   "3:20: illumination.source.shape \"ring\" is not one of \"sheet\", \"disc\", \"annulus\", \"quadrupole\", \"gaussian\", \"points\""},
  {"source_unknown_key", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"disc\", halfangle = 0.01 }\n" + exposure + grid,
   "3:28: unknown key \"halfangle\" in illumination.source; did you mean \"half_angle\"?"},
  {"source_foreign_parameter", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"disc\", half_angle = 0.01, inner = 0 }\n" + exposure + grid,
   "3:47: \"inner\" is not a parameter of source shape \"disc\", which takes half_angle, tolerance"},
  {"disc_without_half_angle", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"disc\" }\n" + exposure + grid,
   "3:10: illumination.source has no half_angle"},
  {"negative_half_angle", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"sheet\", half_angle = -0.01 }\n" + exposure + grid,
   "3:42: illumination.source.half_angle is -0.01; it must be 0 or more"},
  {"annulus_inner_outer", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"annulus\", inner = 0.03, outer = 0.02 }\n" + exposure + grid,
   "3:53: illumination.source.outer 0.02 must be more than inner 0.03"},
  {"quadrupole_centre", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"quadrupole\", radius = 0.01, centre = 0.005 }\n" + exposure + grid,
   "3:58: illumination.source.centre 0.005 is too small for the radius 0.01: neighbouring poles would overlap"},
  {"quadrupole_poles_overlap", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"quadrupole\", radius = 0.01, centre = 0.014 }\n" + exposure + grid,
   "3:58: illumination.source.centre 0.014 is too small for the radius 0.01: neighbouring poles would overlap; centre must be more than radius x sqrt(2) = 0.01414"},
  {"disc_of_no_width", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"disc\", half_angle = 0 }\n" + exposure + grid,
   "3:41: illumination.source.half_angle is 0; it must be more than 0"},
  {"quadrupole_diagonal_type", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"quadrupole\", radius = 0.01, centre = 0.02, diagonal = \"yes\" }\n" + exposure + grid,
   "3:75: illumination.source.diagonal must be true or false, not the string \"yes\""},
  {"gaussian_sigma", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"gaussian\", sigma = 0 }\n" + exposure + grid,
   "3:40: illumination.source.sigma is 0; it must be more than 0"},
  {"tolerance_range", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"disc\", half_angle = 0.01, tolerance = 2 }\n" + exposure + grid,
   "3:59: illumination.source.tolerance 2 must be less than 1"},
  {"points_without_file", "[illumination]\nspectrum = \"i\"\nsource = { shape = \"points\" }\n" + exposure + grid,
   "3:10: illumination.source has no file"},
  // The gap.
  {"no_gap", light + grid, "1:1: no gap: give [exposure] gap = z or gaps = [z1, z2, ...]"},
  {"negative_gap", light + grid + "[exposure]\ngap = -30\n", "7:7: exposure.gap is -30; it must be 0 or more"},
  {"minus_zero_gap", light + grid + "[exposure]\ngap = -0.0\n", "7:7: exposure.gap is -0, which would make sqrt(2 / (wavelength x gap)) NaN; it must be 0 or more"},
  {"negative_gap_in_list", light + grid + "[exposure]\ngaps = [20, -30]\n", "7:13: exposure.gaps#2 is -30"},
  {"empty_gaps", light + grid + "[exposure]\ngaps = []\n", "7:8: exposure.gaps is empty"},
  {"gap_and_gaps", light + grid + "[exposure]\ngap = 20\ngaps = [20]\n", "8:8: give exposure.gap or exposure.gaps, not both"},
  // The grid.
  {"no_grid", light + exposure, "1:1: no grid: give [grid] x = { from = a, to = b, points = n } and y"},
  {"no_y_axis", light + exposure + "[grid]\nx = { from = -1, to = 1, points = 3 }\n", "5:1: [grid] has no y"},
  {"axis_without_to", light + exposure + "[grid]\nx = { from = -1, points = 3 }\ny = { from = -1, to = 1, points = 3 }\n", "6:5: grid.x has no to"},
  {"zero_points", light + exposure + "[grid]\nx = { from = -1, to = 1, points = 0 }\ny = { from = -1, to = 1, points = 3 }\n",
   "6:35: grid.x.points 0 is outside 1 to 20001"},
  {"too_many_points", light + exposure + "[grid]\nx = { from = -1, to = 1, points = 3 }\ny = { from = -1, to = 1, points = 20002 }\n",
   "7:35: grid.y.points 20002 is outside 1 to 20001"},
  {"fractional_points", light + exposure + "[grid]\nx = { from = -1, to = 1, points = 3.5 }\ny = { from = -1, to = 1, points = 3 }\n",
   "6:35: grid.x.points must be a whole number 1 to 20001, not the number 3.5"},
  {"one_point_two_places", light + exposure + "[grid]\nx = { from = -1, to = 1, points = 1 }\ny = { from = -1, to = 1, points = 3 }\n",
   "6:35: grid.x has 1 point but from -1 and to 1 differ"},
  // Resist and measurements.
  {"resist_without_threshold", "[resist]\ntone = \"positive\"\n" + rest, "1:1: [resist] has no threshold"},
  {"resist_tone", "[resist]\ntone = \"pos\"\nthreshold = 0.3\n" + rest, "2:8: resist.tone \"pos\" is not one of \"positive\", \"negative\""},
  {"resist_zero_dose", "[resist]\nthreshold = 0.3\ndoses = [1, 0]\n" + rest, "3:13: resist.doses#2 is 0; it must be more than 0"},
  {"measure_without_resist", "[[measure]]\nname = \"a\"\ncut = { y = 0, x = [-5, 5] }\n" + rest,
   "1:1: a measurement needs a [resist] table"},
  {"measure_as_table", "[resist]\nthreshold = 0.3\n[measure]\nname = \"a\"\n" + rest,
   "3:1: measure must be an array of tables: write each measurement under [[measure]]"},
  {"cut_two_numbers", "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\ncut = { y = 0, x = 5 }\n" + rest,
   "5:7: measure#1.cut: a cut is { y = at, x = [from, to] } or { x = at, y = [from, to] }"},
  {"cut_decreasing", "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\ncut = { y = 0, x = [5, -5] }\n" + rest,
   "5:20: measure#1.cut.x = [5, -5] must go from the smaller to the larger value"},
  {"nearest_off_cut", "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\ncut = { x = 1, y = [-5, 5] }\nnearest = 7\n" + rest,
   "6:11: measure#1.nearest 7 is off the cut, which runs from -5 to 5"},
  {"duplicate_measure_name",
   "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\ncut = { y = 0, x = [-5, 5] }\n[[measure]]\nname = \"a\"\ncut = { y = 1, x = [-5, 5] }\n" + rest,
   "7:8: measure#2.name \"a\" is used by an earlier measurement"},
  {"tolerance_without_target", "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\ncut = { y = 0, x = [-5, 5] }\ntolerance = 0.1\n" + rest,
   "6:13: measure#1.tolerance needs a target CD beside it"},
  {"feature_value", "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\ncut = { y = 0, x = [-5, 5] }\nfeature = \"dark\"\n" + rest,
   "6:11: measure#1.feature \"dark\" is not one of \"clear\", \"resist\""},
  // Holes, line ends and edges: their own keys, each only where it belongs.
  {"hole_without_centre", "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\nfeature = \"hole\"\n" + rest,
   "3:1: measure#1 has no at (at = [x, y], the drawn centre of the hole)"},
  {"centre_on_a_cut", "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\ncut = { y = 0, x = [-5, 5] }\nat = [0, 0]\n" + rest,
   "6:6: measure#1.at belongs to holes, not to feature = \"clear\""},
  {"cut_on_a_hole", "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\nfeature = \"hole\"\nat = [0, 0]\ncut = { y = 0, x = [-5, 5] }\n" + rest,
   "7:7: measure#1.cut belongs to cuts and line ends, not to feature = \"hole\""},
  {"edges_of_no_shape", "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\nfeature = \"edges\"\nshape = 2\n" + rest,
   "6:9: measure#1.shape 2 is not one of the 0 shapes listed in [mask]"},
  {"line_end_outside_cut", "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\nfeature = \"line-end\"\ncut = { y = 0, x = [0, 5] }\nend = 5\n" + rest,
   "7:7: measure#1.end 5 must lie inside the cut, which runs from 0 to 5"},
  {"line_end_target_alone", "[resist]\nthreshold = 0.3\n[[measure]]\nname = \"a\"\nfeature = \"line-end\"\ncut = { y = 0, x = [0, 5] }\nend = 4\ntarget = 0\n" + rest,
   "8:10: measure#1.target needs a tolerance beside it: a length"},
};
// clang-format on

// Text that toml++ 3.3 must never see: characters beyond ASCII outside strings and
// comments (its table of Unicode white space reaches __builtin_unreachable for the code
// points of these ranges' ends) and bytes that are no UTF-8. Refused at their place, before
// toml++ parses; the same characters inside strings and comments are read.
TEST_F(StudyFileTest, TextBeyondAsciiOnlyInStringsAndComments) {
  const struct {
    std::string text;
    std::string expected;  // empty: read past the guard
  } cases[] = {
      {"\xc3\xa9", "1:1: the character U+00E9 \"\xc3\xa9\" stands outside a string and a comment"},
      {"\xc2\xa1 = 1\n" + rest, "1:1: the character U+00A1"},
      {"unit = \xd2\x99\n" + rest, "1:8: the character U+0499"},
      {"[mask]\nbackground = 0 \xe2\xb1\xae\n" + rest, "2:16: the character U+2C6E"},
      {"[mask\xe3\x81\xa7]\n" + rest, "1:6: the character U+3067"},
      {"unit = \"um\"\n\xef\xac\x86\n" + rest, "2:1: the character U+FB06"},
      {"x\xef\xbb\xbe = 1\n", "1:2: the character U+FEFE"},
      {"unit = \"um\" # \xc3\xa9t\xc3\xa9 \xe3\x81\xa7\n[mask]\nbackground = 0 \xc2\xa1\n" + rest, "3:16: the character U+00A1"},
      {"\xff\n", "1:1: the byte 0xFF begins no UTF-8 character"},
      {"unit = \"\xc0\xaf\"\n", "1:9: the byte 0xC0 begins no UTF-8 character"},     // overlong "/"
      {"# \xed\xa0\x80\n", "1:3: the byte 0xED begins no UTF-8 character"},           // a surrogate
      {"unit = \"\xf4\x90\x80\x80\"\n", "1:9: the byte 0xF4 begins no UTF-8"},      // beyond U+10FFFF
      {"unit = \"um\xe3\x81\"\n", "1:11: the byte 0xE3 begins no UTF-8"},            // cut short
      // Inside strings and comments: past the guard, to toml++ and the study's own checks.
      {"# \xc3\xa9t\xc3\xa9 \xe2\xb1\xae \xef\xac\x86\n" + rest, ""},
      {"\xef\xbb\xbf# a byte-order mark\n" + rest, ""},
      {"unit = \"\xc2\xb5m\"\n" + rest, "1:8: unit \"\xc2\xb5m\" is not one of"},
      {"unit = '\xc2\xb5m'\n" + rest, "1:8: unit \"\xc2\xb5m\" is not one of"},
      {"unit = \"\"\"\n\xc3\xa9\\\"\"\"\"\n" + rest, "1:8: unit "},
      {"unit = '''\xc3\xa9'''\n" + rest, "1:8: unit \"\xc3\xa9\" is not one of"},
      {"\"\xc3\xa9\" = 1\n" + rest, "1:1: unknown key \"\xc3\xa9\" in the top level"},
      {"unit = \"\\\"\xc3\xa9\"\n" + rest, "1:8: unit \"\"\xc3\xa9\" is not one of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = write("study.toml", c.text);
    try {
      proxsim::read_study_file(path);
      EXPECT_TRUE(c.expected.empty()) << "accepted";
    } catch (const StudyError& e) {
      const std::string message = e.what();
      if (c.expected.empty()) {
        EXPECT_EQ(message.find("beyond ASCII"), std::string::npos) << message;
        EXPECT_EQ(message.find("UTF-8"), std::string::npos) << message;
      } else {
        EXPECT_NE(message.find(path + ":" + c.expected), std::string::npos) << message << "\nexpected: " << c.expected;
      }
    }
  }
}

TEST_F(StudyFileTest, RefusesEachFaultNamingItsLineAndColumn) {
  for (const ErrorCase& c : error_cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("study.toml", c.text);
    try {
      proxsim::read_study_file(path);
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const StudyError& e) {
      EXPECT_EQ(e.kind(), StudyError::Kind::input);
      EXPECT_NE(std::string(e.what()).find(path + ":" + c.expected), std::string::npos)
          << "message: " << e.what() << "\nexpected: " << c.expected;
    }
  }
}

TEST_F(StudyFileTest, UnreadableFilesAreFileErrorsWithTheirErrno) {
  try {
    proxsim::read_study_file(folder + "/missing.toml");
    ADD_FAILURE();
  } catch (const StudyError& e) {
    EXPECT_EQ(e.kind(), StudyError::Kind::file);
    EXPECT_EQ(e.system_error(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("missing.toml: cannot read the study file"), std::string::npos) << e.what();
  }
  try {
    proxsim::read_study_file(folder);
    ADD_FAILURE();
  } catch (const StudyError& e) {
    EXPECT_EQ(e.kind(), StudyError::Kind::file);
    EXPECT_EQ(e.system_error(), EISDIR);
  }
  // A points file that is not there is named with the place of its key.
  const std::string text = "[illumination]\nspectrum = \"i\"\nsource = { shape = \"points\", file = \"gone.csv\" }\n" +
                           exposure + grid;
  try {
    read(text);
    ADD_FAILURE();
  } catch (const StudyError& e) {
    EXPECT_EQ(e.kind(), StudyError::Kind::file);
    EXPECT_EQ(e.system_error(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("study.toml:3:37: cannot read the points file " + folder + "/gone.csv"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(StudyFileTest, ReadsTheIssuesExampleFieldByField) {
  const StudyDefinition definition = read(R"(unit = "um"
[mask]
background = [0.1, -0.2]
stacking = "paint"
rectangles = [ { x = [-1.5, 1.5], y = [-20, 20], transmission = [1, 0] } ]
polygons = [ { points = [[0, 0], [4, 0], [4, 1], [1, 1], [1, 4], [0, 4]], transmission = 1 } ]
[illumination]
spectrum = "ghi"
source = { shape = "disc", half_angle = 0.03 }
[exposure]
gaps = [20, 30.5, 40]
[grid]
x = { from = -20, to = 20, points = 401 }
y = { from = 25, to = -25, points = 501 }
)");
  EXPECT_EQ(definition.unit, "um");
  EXPECT_NE(definition.origin.find("study.toml"), std::string::npos);
  EXPECT_EQ(definition.mask.background, proxsim::complex(0.1, -0.2));
  EXPECT_EQ(definition.mask.stacking, proxsim::Stacking::paint);
  ASSERT_EQ(definition.mask.shapes.size(), 2u);
  const auto& r = std::get<proxsim::Rectangle>(definition.mask.shapes[0]);
  EXPECT_EQ(r.x1, -1.5);
  EXPECT_EQ(r.x2, 1.5);
  EXPECT_EQ(r.y1, -20);
  EXPECT_EQ(r.y2, 20);
  EXPECT_EQ(r.transmission, proxsim::complex(1, 0));
  const auto& p = std::get<proxsim::Polygon>(definition.mask.shapes[1]);
  ASSERT_EQ(p.points.size(), 6u);
  EXPECT_EQ(p.points[3].x, 1);
  EXPECT_EQ(p.points[3].y, 1);
  EXPECT_EQ(definition.spectrum.name, "ghi");
  ASSERT_EQ(definition.spectrum.lines.size(), 3u);
  EXPECT_EQ(definition.spectrum.lines[0].wavelength, 0.4358);
  EXPECT_EQ(definition.spectrum.lines[2].wavelength, 0.365);
  EXPECT_EQ(definition.source.shape, proxsim::SourceShape::disc);
  EXPECT_EQ(definition.source.half_angle, 0.03);
  EXPECT_EQ(definition.source.tolerance, 1e-3);
  EXPECT_EQ(definition.gaps, (std::vector<double>{20, 30.5, 40}));
  EXPECT_EQ(definition.grid.x.from, -20);
  EXPECT_EQ(definition.grid.x.to, 20);
  EXPECT_EQ(definition.grid.x.points, 401);
  // A decreasing axis is kept as written: rows from 25 down to -25.
  EXPECT_EQ(definition.grid.y.from, 25);
  EXPECT_EQ(definition.grid.y.to, -25);
  EXPECT_EQ(definition.grid.y.points, 501);
  EXPECT_FALSE(definition.resist);
  EXPECT_FALSE(definition.mask.layout);
}

TEST_F(StudyFileTest, PaintsRectanglesAndPolygonsInTheOrderOfTheFile) {
  // Arrays of tables interleave the two lists; painting follows the text.
  const StudyDefinition definition = read(R"([[mask.polygons]]
points = [[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]
[[mask.rectangles]]
x = [0, 1]
y = [0, 1]
transmission = 2
[[mask.polygons]]
points = [[0, 0], [3, 0], [3, 3], [0, 3]]
transmission = [0, 1]
[[mask.rectangles]]
x = [5, 4]
y = [1, 0]
)" + rest);
  ASSERT_EQ(definition.mask.shapes.size(), 4u);
  ASSERT_TRUE(std::holds_alternative<proxsim::Polygon>(definition.mask.shapes[0]));
  EXPECT_EQ(std::get<proxsim::Polygon>(definition.mask.shapes[0]).points.size(), 5u);
  ASSERT_TRUE(std::holds_alternative<proxsim::Rectangle>(definition.mask.shapes[1]));
  EXPECT_EQ(std::get<proxsim::Rectangle>(definition.mask.shapes[1]).transmission, proxsim::complex(2, 0));
  ASSERT_TRUE(std::holds_alternative<proxsim::Polygon>(definition.mask.shapes[2]));
  EXPECT_EQ(std::get<proxsim::Polygon>(definition.mask.shapes[2]).transmission, proxsim::complex(0, 1));
  ASSERT_TRUE(std::holds_alternative<proxsim::Rectangle>(definition.mask.shapes[3]));
  // Decreasing edges keep their order (the field of "add" integrates from x1 to x2).
  EXPECT_EQ(std::get<proxsim::Rectangle>(definition.mask.shapes[3]).x1, 5);
  EXPECT_EQ(std::get<proxsim::Rectangle>(definition.mask.shapes[3]).y2, 0);
  EXPECT_EQ(definition.mask.stacking, proxsim::Stacking::paint);

  // Inline lists too: whichever list is written first is painted first.
  const StudyDefinition inline_lists = read(
      "[mask]\npolygons = [ { points = [[0, 0], [1, 0], [1, 1], [0, 1]] } ]\n"
      "rectangles = [ { x = [0, 1], y = [0, 1] }, { x = [1, 2], y = [0, 1] } ]\n" + rest);
  ASSERT_EQ(inline_lists.mask.shapes.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<proxsim::Polygon>(inline_lists.mask.shapes[0]));
  EXPECT_EQ(std::get<proxsim::Rectangle>(inline_lists.mask.shapes[2]).x1, 1);
}

TEST_F(StudyFileTest, ReadsTheExactModelsCirclesObliquePolygonsAndLattices) {
  const StudyDefinition definition = read(R"([mask]
circles = [ { centre = [1, 2], radius = 0.5, transmission = [0, 1] } ]
polygons = [ { points = [[0, 0], [2, 0], [1, 1.5]] } ]
lattice = { a = [4, 0], b = [2, 3.4641] }
[exposure]
gap = 20
model = "exact"
)" + light + grid);
  EXPECT_EQ(definition.model, proxsim::Model::exact);
  ASSERT_EQ(definition.mask.shapes.size(), 2u);
  const auto& circle = std::get<proxsim::Circle>(definition.mask.shapes[0]);  // written first, painted first
  EXPECT_EQ(circle.centre.y, 2);
  EXPECT_EQ(circle.radius, 0.5);
  EXPECT_EQ(circle.transmission, proxsim::complex(0, 1));
  EXPECT_EQ(std::get<proxsim::Polygon>(definition.mask.shapes[1]).points.size(), 3u);
  ASSERT_TRUE(definition.mask.lattice.has_value());
  EXPECT_EQ(definition.mask.lattice->b.y, 3.4641);
  const StudyDefinition period = read("[mask]\nperiod = { x = 5, y = 1 }\n" + rest);
  EXPECT_EQ(period.model, proxsim::Model::fresnel);
  EXPECT_EQ(period.mask.lattice->a.x, 5);
  EXPECT_EQ(period.mask.lattice->a.y, 0);
  EXPECT_EQ(period.mask.lattice->b.y, 1);
}

TEST_F(StudyFileTest, ReadsTheModelsToleranceAndFallsBackOnTheSources) {
  const StudyDefinition asked = read(light + "source = { shape = \"disc\", half_angle = 0.02, tolerance = 1e-2 }\n" +
                                     "[exposure]\ngap = 20\nmodel = \"exact\"\ntolerance = 1e-6\n" + grid);
  EXPECT_EQ(asked.tolerance, 1e-6);
  EXPECT_EQ(proxsim::model_tolerance(asked), 1e-6);
  EXPECT_EQ(asked.source.tolerance, 1e-2);  // the sampling's own, unchanged
  const StudyDefinition unasked = read(light + "source = { shape = \"disc\", half_angle = 0.02, tolerance = 1e-2 }\n" +
                                       "[exposure]\ngap = 20\n" + grid);
  EXPECT_FALSE(unasked.tolerance.has_value());
  EXPECT_EQ(proxsim::model_tolerance(unasked), 1e-2);
  EXPECT_EQ(proxsim::model_tolerance(read(rest)), 1e-3);
}

TEST_F(StudyFileTest, ConvertsThePresetsIntoTheFilesUnitAndLeavesLengthsAsWritten) {
  const struct {
    const char* unit;
    double i_line;
  } cases[] = {{"nm", 365.0}, {"um", 0.365}, {"mm", 0.000365}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    const StudyDefinition definition = read(std::string("unit = \"") + c.unit + "\"\n" + rest);
    EXPECT_EQ(definition.unit, c.unit);
    ASSERT_EQ(definition.spectrum.lines.size(), 1u);
    EXPECT_DOUBLE_EQ(definition.spectrum.lines[0].wavelength, c.i_line);
    EXPECT_EQ(definition.gaps, std::vector<double>{30});
    EXPECT_EQ(definition.grid.y.to, 2);
  }
  // 365 nm exactly: the conversion multiplies by 1000 rather than dividing by 0.001.
  EXPECT_EQ(read("unit = \"nm\"\n" + rest).spectrum.lines[0].wavelength, 365.0);
  // Lines given one by one are in the file's unit already; the weight defaults to 1.
  const StudyDefinition lines = read("unit = \"nm\"\n[illumination]\nlines = [ { wavelength = 405, weight = 2 }, { wavelength = 436 } ]\n" +
                               exposure + grid);
  EXPECT_EQ(lines.spectrum.name, "");
  ASSERT_EQ(lines.spectrum.lines.size(), 2u);
  EXPECT_EQ(lines.spectrum.lines[0].wavelength, 405);
  EXPECT_EQ(lines.spectrum.lines[0].weight, 2);
  EXPECT_EQ(lines.spectrum.lines[1].weight, 1);
  // Without a source, one plane wave along the axis.
  EXPECT_EQ(lines.source.shape, proxsim::SourceShape::sheet);
  EXPECT_EQ(lines.source.half_angle, 0);
}

TEST_F(StudyFileTest, ReadsEverySourceShape) {
  const auto source = [&](const std::string& table) {
    return read("[illumination]\nspectrum = \"h\"\nsource = " + table + "\n" + exposure + grid).source;
  };
  const proxsim::Source annulus = source("{ shape = \"annulus\", inner = 0.01, outer = 0.03, tolerance = 1e-4 }");
  EXPECT_EQ(annulus.shape, proxsim::SourceShape::annulus);
  EXPECT_EQ(annulus.inner, 0.01);
  EXPECT_EQ(annulus.outer, 0.03);
  EXPECT_EQ(annulus.tolerance, 1e-4);
  const proxsim::Source quadrupole = source("{ shape = \"quadrupole\", radius = 0.005, centre = 0.02, diagonal = true }");
  EXPECT_EQ(quadrupole.shape, proxsim::SourceShape::quadrupole);
  EXPECT_EQ(quadrupole.radius, 0.005);
  EXPECT_EQ(quadrupole.centre, 0.02);
  EXPECT_TRUE(quadrupole.diagonal);
  const proxsim::Source gaussian = source("{ shape = \"gaussian\", sigma = 0.01 }");
  EXPECT_EQ(gaussian.shape, proxsim::SourceShape::gaussian);
  EXPECT_EQ(gaussian.sigma, 0.01);
  const proxsim::Source sheet = source("{ shape = \"sheet\", half_angle = 0 }");
  EXPECT_EQ(sheet.shape, proxsim::SourceShape::sheet);

  // A points file beside the study, with a header, comments, blank lines and CR LF.
  write("dirs.csv", "theta_x, theta_y, weight\r\n# on axis\r\n0, 0, 2\r\n\r\n  0.01 ,-0.02,1\r\n-1e-3,+2e-3,0\r\n");
  const proxsim::Source points = source("{ shape = \"points\", file = \"dirs.csv\" }");
  EXPECT_EQ(points.shape, proxsim::SourceShape::points);
  ASSERT_EQ(points.points.size(), 3u);
  EXPECT_EQ(points.points[0].weight, 2);
  EXPECT_EQ(points.points[1].theta_x, 0.01);
  EXPECT_EQ(points.points[1].theta_y, -0.02);
  EXPECT_EQ(points.points[2].theta_y, 2e-3);
  EXPECT_EQ(points.points[2].weight, 0);
}

TEST_F(StudyFileTest, RefusesBadPointsFilesByLineAndColumn) {
  const struct {
    const char* name;
    const char* csv;
    const char* expected;  // after "dirs.csv:"
  } cases[] = {
      {"two_fields", "0, 0, 1\n0, 1\n", "2:1: a line has 2 fields; each line holds theta_x, theta_y, weight"},
      {"not_a_number", "0, 0, 1\n0, x1, 1\n", "2:4: theta_y \"x1\" is not a number"},
      {"header_not_first", "0, 0, 1\ntheta_x, theta_y, weight\n", "2:1: theta_x \"theta_x\" is not a number"},
      {"negative_weight", "# c\n0.1, 0, -2\n", "2:9: weight -2 is negative; weights must be 0 or more"},
      {"infinite", "inf, 0, 1\n", "1:1: theta_x must be a finite number"},
      {"zero_sum", "0, 0, 0\n1e-3, 0, 0\n", "1:1: the weights sum to 0"},
      {"empty", "# nothing\n", "1:1: no source directions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string csv = write("dirs.csv", c.csv);
    try {
      read("[illumination]\nspectrum = \"i\"\nsource = { shape = \"points\", file = \"dirs.csv\" }\n" + exposure + grid);
      ADD_FAILURE();
    } catch (const StudyError& e) {
      EXPECT_EQ(e.kind(), StudyError::Kind::input);
      EXPECT_NE(std::string(e.what()).find(csv + ":" + c.expected), std::string::npos) << e.what();
    }
  }
}

TEST_F(StudyFileTest, ReadsLayoutKeysWithThePathBesideTheStudy) {
  const StudyDefinition definition = read(R"([mask]
background = 1
layout = "masks/two.gds"
cell = "TOP"
window = { x = [-200, 200], y = [-100, 150] }
margin = 50
staircase = 0.05
layers = [ { gds = "1/0", transmission = 1 }, { gds = "2/7", transmission = [-1, 0] } ]
rectangles = [ { x = [0, 1], y = [0, 1], transmission = 0 } ]
)" + rest);
  ASSERT_TRUE(definition.mask.layout);
  const proxsim::LayoutSource& layout = *definition.mask.layout;
  EXPECT_EQ(layout.path, folder + "/masks/two.gds");
  EXPECT_EQ(layout.cell, "TOP");
  ASSERT_TRUE(layout.window);
  EXPECT_EQ(layout.window->x_from, -200);
  EXPECT_EQ(layout.window->x_to, 200);
  EXPECT_EQ(layout.window->y_from, -100);
  EXPECT_EQ(layout.window->y_to, 150);
  EXPECT_EQ(layout.margin, 50);
  EXPECT_EQ(layout.staircase, 0.05);
  ASSERT_EQ(layout.layers.size(), 2u);
  EXPECT_EQ(layout.layers[0].layer, 1);
  EXPECT_EQ(layout.layers[0].datatype, 0);
  EXPECT_EQ(layout.layers[1].layer, 2);
  EXPECT_EQ(layout.layers[1].datatype, 7);
  EXPECT_EQ(layout.layers[1].transmission, proxsim::complex(-1, 0));
  EXPECT_EQ(definition.mask.background, proxsim::complex(1, 0));
  EXPECT_EQ(definition.mask.shapes.size(), 1u);

  // The optional keys stay empty; an absolute path is kept.
  const StudyDefinition bare = read("[mask]\nlayout = \"/data/m.gds\"\nlayers = [ { gds = \"10/0\" } ]\n" + rest);
  EXPECT_EQ(bare.mask.layout->path, "/data/m.gds");
  EXPECT_EQ(bare.mask.layout->cell, "");
  EXPECT_FALSE(bare.mask.layout->window);
  EXPECT_FALSE(bare.mask.layout->margin);
  EXPECT_FALSE(bare.mask.layout->staircase);
  EXPECT_EQ(bare.mask.layout->layers[0].transmission, proxsim::complex(1, 0));
}

TEST_F(StudyFileTest, ReadsResistAndMeasurements) {
  const StudyDefinition definition = read(R"([resist]
tone = "negative"
threshold = 0.3
doses = [0.8, 1, 1.2]
[[measure]]
name = "centre line"
cut = { y = 0, x = [-5, 5] }
target = 3.0
[[measure]]
name = "column"
cut = { x = 2.5, y = [-10, 10] }
feature = "resist"
nearest = 4
target = 2
tolerance = 0.05
)" + rest);
  ASSERT_TRUE(definition.resist);
  EXPECT_EQ(definition.resist->tone, proxsim::Tone::negative);
  EXPECT_EQ(definition.resist->threshold, 0.3);
  EXPECT_EQ(definition.resist->doses, (std::vector<double>{0.8, 1, 1.2}));
  ASSERT_EQ(definition.measurements.size(), 2u);
  const proxsim::Measurement& line = definition.measurements[0];
  EXPECT_EQ(line.name, "centre line");
  EXPECT_TRUE(line.cut.horizontal);
  EXPECT_EQ(line.cut.at, 0);
  EXPECT_EQ(line.cut.from, -5);
  EXPECT_EQ(line.cut.to, 5);
  EXPECT_EQ(line.feature, proxsim::Feature::clear);
  EXPECT_FALSE(line.nearest);
  EXPECT_EQ(line.target, 3.0);
  EXPECT_FALSE(line.tolerance);
  const proxsim::Measurement& column = definition.measurements[1];
  EXPECT_FALSE(column.cut.horizontal);
  EXPECT_EQ(column.cut.at, 2.5);
  EXPECT_EQ(column.cut.from, -10);
  EXPECT_EQ(column.cut.to, 10);
  EXPECT_EQ(column.feature, proxsim::Feature::resist);
  EXPECT_EQ(column.nearest, 4);
  EXPECT_EQ(column.tolerance, 0.05);

  // The defaults: positive tone, dose 1.
  const StudyDefinition plain = read("[resist]\nthreshold = 0.5\n" + rest);
  EXPECT_EQ(plain.resist->tone, proxsim::Tone::positive);
  EXPECT_EQ(plain.resist->doses, std::vector<double>{1.0});
  EXPECT_TRUE(plain.measurements.empty());
}

TEST_F(StudyFileTest, TheDocumentedExampleReads) {
  // The first TOML block of docs/study-file.md is its complete example.
  const std::string doc = test_support::read_file(std::string(PROXSIM_EXAMPLES_DIR) + "/../docs/study-file.md");
  const std::size_t begin = doc.find("```toml\n");
  ASSERT_NE(begin, std::string::npos);
  const std::size_t end = doc.find("```", begin + 8);
  ASSERT_NE(end, std::string::npos);
  const StudyDefinition definition = read(doc.substr(begin + 8, end - begin - 8));
  EXPECT_EQ(definition.mask.shapes.size(), 3u);
  EXPECT_EQ(definition.spectrum.lines.size(), 3u);
  EXPECT_EQ(definition.gaps.size(), 3u);
  EXPECT_EQ(definition.grid.y.points, 501);
  ASSERT_EQ(definition.measurements.size(), 1u);
  EXPECT_EQ(definition.measurements[0].tolerance, 0.1);
}

TEST_F(StudyFileTest, EveryExampleStudyReads) {
  int read_count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PROXSIM_EXAMPLES_DIR)) {
    const std::filesystem::path study = entry.path() / "study.toml";
    if (!std::filesystem::exists(study)) continue;
    SCOPED_TRACE(study.string());
    const StudyDefinition definition = proxsim::read_study_file(study.string());
    EXPECT_FALSE(definition.spectrum.lines.empty());
    EXPECT_TRUE(!definition.gaps.empty() || definition.gap_travel);  // a travel replaces the gaps
    EXPECT_GT(definition.grid.x.points, 0);
    ++read_count;
  }
  EXPECT_GT(read_count, 0);
}

TEST_F(StudyFileTest, MangledFilesGiveAPlacedErrorOrAStudyNeverAnythingElse) {
  // Seeded byte edits of a full study: every outcome is a study or a StudyError with a place.
  const std::string good = R"(unit = "nm"
[mask]
background = [0.5, 0]
rectangles = [ { x = [-1500, 1500], y = [-20e3, 20e3], transmission = [1, 0] } ]
polygons = [ { points = [[0, 0], [4, 0], [4, 1], [1, 1], [1, 4], [0, 4]], transmission = 1 } ]
[illumination]
lines = [ { wavelength = 365, weight = 1 }, { wavelength = 405, weight = 0.5 } ]
source = { shape = "annulus", inner = 0.01, outer = 0.02 }
[exposure]
gaps = [20e3, 30e3]
[grid]
x = { from = -20e3, to = 20e3, points = 401 }
y = { from = -25e3, to = 25e3, points = 501 }
[resist]
threshold = 0.3
[[measure]]
name = "m"
cut = { y = 0, x = [-5e3, 5e3] }
)";
  const char alphabet[] = "=[]{},.\"#-+0123456789eaxy \n\tinf_";
  std::mt19937_64 random(11);
  int refused = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string text = good;
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      const std::size_t at = random() % text.size();
      const char c = alphabet[random() % (sizeof alphabet - 1)];
      switch (random() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(at, 1, c); break;
        default: text.erase(at, 1); break;
      }
    }
    const std::string path = write("mangled.toml", text);
    try {
      proxsim::read_study_file(path);
    } catch (const StudyError& e) {
      ++refused;
      ASSERT_EQ(e.kind(), StudyError::Kind::input) << text;
      const std::string what = e.what();
      ASSERT_EQ(what.rfind(path + ":", 0), 0u) << what;
      // FILE:LINE:COLUMN: with a line within the file.
      const std::size_t line = std::stoul(what.substr(path.size() + 1));
      EXPECT_GE(line, 1u);
      EXPECT_LE(line, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1) << what;
    }
  }
  EXPECT_GT(refused, 1000);
}

}  // namespace

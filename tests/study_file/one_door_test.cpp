// One door for a definition: the same mistake, given as a study file and through the C
// handles (or, for what the handles cannot hold, a definition built in code), is refused in
// the same words. The file's refusal begins with its name, line and column, the handle's with
// "study" (a study built from parts has no file); what follows is the same sentence.
// python/tests/test_one_door.py holds Python to the same sentences.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "proxsim.h"
#include "proxsim/study.hpp"
#include "sheet_builder.h"

namespace {

// A complete study of one opening, which each case spoils in one place.
struct Parts {
  std::string mask = "[mask]\nrectangles = [ { x = [-1, 1], y = [-1, 1] } ]\n";
  std::string illumination = "[illumination]\nlines = [ { wavelength = 0.365 } ]\n";
  std::string exposure = "[exposure]\ngap = 30\n";
  std::string grid = "[grid]\nx = { from = -1, to = 1, points = 3 }\ny = { from = -2, to = 2, points = 5 }\n";
  std::string rest;  // the tables after the grid: a resist, measurements, a stack
  // The order is fixed, and a case that appends to one string adds to that table, because a TOML
  // key belongs to the last header above it.
  std::string text() const { return mask + illumination + exposure + grid + rest; }
};

// The same study through the C handles, with the case's change made by `spoil`.
struct Handle {
  // Settings the test applies after in_c has run. A case switches off a default part here, or
  // changes its value, where adding a second one would give a different study.
  bool add_rectangle = true, add_line = true;
  double gap = 30;
  int x_points = 3;
};

// One mistake made twice, in the text and through the handles. Both changes have to leave the same
// definition, or the two refusals could not share their words. The name also becomes the study
// file's name.
struct Case {
  const char* name;
  std::function<void(Parts&)> in_file;
  std::function<void(Handle&, proxsim_study*)> in_c;
  // The sentence after the location, compared whole and not searched for. An item after # is
  // counted from 1.
  std::string words;
  std::string place;  // the line and column of the study file
};

const Case cases[] = {
    {"grid_of_no_points", [](Parts& p) { p.grid = "[grid]\nx = { from = -1, to = 1, points = 0 }\ny = { from = -2, to = 2, points = 5 }\n"; },
     [](Handle& h, proxsim_study*) { h.x_points = 0; }, "grid.x.points 0 is outside 1 to 20001", "8:35"},
    {"empty_spectrum", [](Parts& p) { p.illumination = "[illumination]\nlines = []\n"; },
     [](Handle& h, proxsim_study*) { h.add_line = false; },
     "illumination.lines is empty; give at least one { wavelength = w, weight = g }", "4:9"},
    {"negative_gap", [](Parts& p) { p.exposure = "[exposure]\ngap = -30\n"; }, [](Handle& h, proxsim_study*) { h.gap = -30; },
     "exposure.gap is -30; it must be 0 or more", "6:7"},
    {"annulus_inside_out",
     [](Parts& p) { p.illumination += "source = { shape = \"annulus\", inner = 0.03, outer = 0.02 }\n"; },
     [](Handle&, proxsim_study* s) {
       // Inner comes first, then outer, and the last argument of the call is the number of values.
       // The file's place points at outer's value, not at the start of the source.
       const double annulus[] = {0.03, 0.02};
       proxsim_study_set_source(s, PROXSIM_SOURCE_ANNULUS, annulus, 2);
     },
     "illumination.source.outer 0.02 must be more than inner 0.03", "5:53"},
    {"circle_of_no_radius",
     [](Parts& p) {
       p.mask = "[mask]\ncircles = [ { centre = [0, 0], radius = 0 } ]\n";
       p.exposure += "model = \"exact\"\n";
     },
     [](Handle& h, proxsim_study* s) {
       // The circle replaces the rectangle in the file's mask, so the handle must leave its own
       // out as well. Otherwise the two definitions would differ by a shape.
       h.add_rectangle = false;
       proxsim_study_set_model(s, PROXSIM_MODEL_EXACT);
       proxsim_study_add_circle(s, 0, 0, 0, 1, 0);
     },
     "mask.circles#1.radius is 0; it must be more than 0", "2:41"},
    {"oblique_edge_under_fresnel",
     [](Parts& p) { p.mask = "[mask]\npolygons = [ { points = [[0, 0], [4, 0], [4, 1], [1, 2], [1, 4], [0, 4]] } ]\n"; },
     [](Handle& h, proxsim_study* s) {
       h.add_rectangle = false;
       // Six vertices as x, y pairs; the count passed is 6, not the 12 numbers. The edge from the
       // third, (4, 1), to the fourth, (1, 2), changes x and y at once and is the only oblique
       // one; the closing edge runs back along x = 0.
       const double xy[] = {0, 0, 4, 0, 4, 1, 1, 2, 1, 4, 0, 4};
       proxsim_study_add_polygon(s, xy, 6, 1, 0);
     },
     "mask.polygons#1: the edge from vertex 3 [4, 1] to vertex 4 [1, 2] is oblique; under the Fresnel model a "
     "polygon's edges must each be parallel to an axis (the last vertex may repeat the first), and [exposure] "
     "model = \"exact\" takes edges at any angle",
     "2:50"},
    {"parallel_lattice", [](Parts& p) { p.mask += "lattice = { a = [1, 1], b = [2, 2] }\n"; },
     [](Handle&, proxsim_study* s) { proxsim_study_set_lattice(s, 1, 1, 2, 2); },
     "mask.lattice: a and b are parallel (or zero); a lattice needs two independent cell vectors, not parallel and "
     "not zero",
     "3:11"},
    // The model's tolerance: coarser than 1e-2 means nothing, finer than 1e-8 is below what
    // the sums keep.
    {"coarse_model_tolerance", [](Parts& p) { p.exposure += "tolerance = 0.5\n"; },
     [](Handle&, proxsim_study* s) { proxsim_study_set_tolerance(s, 0.5); },
     "exposure.tolerance 0.5 is outside 1e-8 to 1e-2: it is the model's accuracy, a fraction of the incident "
     "intensity (default: the source's tolerance, 0.001)",
     "7:13"},
    {"negative_half_angle", [](Parts& p) { p.illumination += "source = { shape = \"sheet\", half_angle = -0.1 }\n"; },
     [](Handle&, proxsim_study* s) {
       const double sheet[] = {-0.1};
       proxsim_study_set_source(s, PROXSIM_SOURCE_SHEET, sheet, 1);
     },
     "illumination.source.half_angle is -0.1; it must be 0 or more", "5:42"},
    {"negative_gap_of_several", [](Parts& p) { p.exposure = "[exposure]\ngaps = [-5, 30]\n"; },
     [](Handle&, proxsim_study* s) { proxsim_study_add_gap(s, -5); }, "exposure.gaps#1 is -5; it must be 0 or more",
     "6:9"},
    {"fine_model_tolerance", [](Parts& p) { p.exposure += "tolerance = 1e-12\n"; },
     [](Handle&, proxsim_study* s) { proxsim_study_set_tolerance(s, 1e-12); },
     "exposure.tolerance 1e-12 is outside 1e-8 to 1e-2: it is the model's accuracy, a fraction of the incident "
     "intensity (default: the source's tolerance, 0.001)",
     "7:13"},
};

// The case as a study file is refused in `words`, after its name, line and column.
void expect_file_refused(const std::string& folder, const std::string& name, const std::function<void(Parts&)>& spoil,
                         const std::string& words, const std::string& place) {
  Parts parts;
  spoil(parts);
  const std::string path = folder + "/" + name + ".toml";
  test_support::write_file(path, parts.text());
  try {
    // Reading alone has to refuse the study; nothing is prepared. If the file is accepted,
    // ADD_FAILURE records it without leaving the function, and the caller goes on to its other
    // half.
    proxsim::read_study_file(path);
    ADD_FAILURE() << "the file is accepted";
  } catch (const proxsim::StudyError& e) {
    EXPECT_EQ(std::string(e.what()), path + ":" + place + ": " + words);
  }
}

TEST(OneDoor, TheSameMistakeGetsTheSameWordsFromTheFileAndTheCHandles) {
  const std::string folder = test_support::make_scratch_folder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_file_refused(folder, c.name, c.in_file, c.words, c.place);

    proxsim_study* study = proxsim_study_new();
    Handle handle;
    // The case goes first because the lines below read what it left in handle. It may also call
    // setters itself, and then order counts: negative_gap_of_several adds −5 here, so the default
    // 30 becomes the second gap and the words name exposure.gaps#1.
    c.in_c(handle, study);
    if (handle.add_rectangle) proxsim_study_add_rectangle(study, -1, 1, -1, 1, 1, 0);
    if (handle.add_line) proxsim_study_add_line(study, 0.365, 1);
    proxsim_study_add_gap(study, handle.gap);
    proxsim_study_set_grid(study, -1, 1, handle.x_points, -2, 2, 5);
    // Every setter takes its value; the door refuses the study when it is prepared.
    ASSERT_EQ(proxsim_study_status(study), PROXSIM_STUDY_OK) << proxsim_study_message(study);
    EXPECT_EQ(proxsim_study_prepare(study), PROXSIM_STUDY_INPUT);
    EXPECT_EQ(std::string(proxsim_study_message(study)), "study: " + c.words);
    // Nothing was planned: there is nothing to read, and a run is refused alike.
    int count = -1;
    EXPECT_EQ(proxsim_study_warning_count(study, &count), PROXSIM_STUDY_NOT_PREPARED);
    EXPECT_EQ(proxsim_study_summary(study), nullptr);
    // Run does not answer NOT_PREPARED like the warning count above: it returns the input error,
    // and the message must again be the full sentence.
    EXPECT_EQ(proxsim_study_run(study, 1, nullptr, nullptr), PROXSIM_STUDY_INPUT);
    EXPECT_EQ(std::string(proxsim_study_message(study)), "study: " + c.words);
    proxsim_study_free(study);
  }
}

// What the C handles cannot hold (measurements, a film stack and what looks into it, doses in
// mJ/cm², the paraxial warning's level): the file against the same definition built in code.
struct BuiltCase {
  const char* name;
  std::function<void(Parts&)> in_file;
  // Works on a definition that is already complete, unlike in_c, which runs before the defaults
  // are added. It can therefore replace or clear parts of it.
  std::function<void(proxsim::StudyDefinition&)> in_code;
  std::string words;
  std::string place;
};

const std::string resist_film = "[stack]\nlayers = [ { name = \"resist\", thickness = 1.5, index = 1.72, absorption = 0.02 } ]\n"
                                "substrate = \"silicon\"\n";

proxsim::FilmStack resist_on_silicon() {
  proxsim::FilmStack stack;
  // The same film as resist_film: 1.5 thick, n = 1.72, k = 0.02. The single entry at wavelength 0
  // holds the file's one constant index; index_short_of_the_line has a table with real wavelengths
  // instead.
  stack.layers = {proxsim::StackLayer{"resist", 1.5, {"", {{0, {1.72, 0.02}}}}}};
  stack.substrate = proxsim::index_preset("silicon");
  return stack;
}

// Under the exact model, with the resist film on silicon, spoiled by `spoil`.
void exact_stack(Parts& p, const std::string& spoil_stack = resist_film) {
  p.exposure += "model = \"exact\"\n";
  p.rest = spoil_stack;
}
// The counterpart in code of the overload for Parts. Cases call it before they spoil the stack,
// since it replaces d.stack as a whole.
void exact_stack(proxsim::StudyDefinition& d) {
  d.model = proxsim::Model::exact;
  d.stack = resist_on_silicon();
}

// Where a whole table is present without what it needs, the place is its header: 10:1 for a stack
// or a measurement straight after the default grid. A wrong value is placed at the value itself.
const BuiltCase built_cases[] = {
    {"paraxial_warning_of_zero", [](Parts& p) { p.exposure += "paraxial_warning = 0\n"; },
     [](proxsim::StudyDefinition& d) { d.paraxial_warning = 0; }, "exposure.paraxial_warning is 0; it must be more than 0",
     "7:20"},
    {"measurement_without_resist", [](Parts& p) { p.rest = "[[measure]]\nname = \"cd\"\ncut = { y = 0, x = [-1, 1] }\n"; },
     [](proxsim::StudyDefinition& d) {
       proxsim::Measurement m;
       m.name = "cd";
       m.cut = {true, 0, -1, 1};
       d.measurements.push_back(m);
     },
     "a measurement needs a [resist] table (tone, threshold, doses) to say what prints", "10:1"},
    {"irradiance_of_zero", [](Parts& p) { p.exposure += "irradiance = 0\ntime = 1\n"; },
     [](proxsim::StudyDefinition& d) {
       d.irradiance = 0;
       d.exposure_time = 1;
     },
     "exposure.irradiance is 0; it must be more than 0", "7:14"},
    {"stack_under_fresnel", [](Parts& p) { p.rest = resist_film; },
     [](proxsim::StudyDefinition& d) { d.stack = resist_on_silicon(); },
     "a film stack needs the exact model: write model = \"exact\" in [exposure] (the Fresnel model gives the "
     "intensity in air at the resist's top and cannot carry it into a stack)",
     "10:1"},
    {"stack_of_no_films", [](Parts& p) { exact_stack(p, "[stack]\nlayers = []\nsubstrate = \"silicon\"\n"); },
     [](proxsim::StudyDefinition& d) {
       exact_stack(d);
       d.stack->layers.clear();
     },
     "stack.layers is empty; list the resist and the films under it, top to bottom", "12:10"},
    {"film_of_negative_thickness",
     [](Parts& p) { exact_stack(p, "[stack]\nlayers = [ { thickness = -1, index = 1.7 } ]\nsubstrate = \"silicon\"\n"); },
     [](proxsim::StudyDefinition& d) {
       exact_stack(d);
       // The file gives this layer no name. The refusal counts it by position, stack.layers#1, so
       // the name set here does not appear in the words.
       d.stack->layers = {proxsim::StackLayer{"layer 1", -1, {"", {{0, {1.7, 0}}}}}};
     },
     "stack.layers#1.thickness is -1; it must be more than 0", "12:26"},
    {"film_of_negative_absorption",
     [](Parts& p) {
       exact_stack(p, "[stack]\nlayers = [ { thickness = 1, index = 1.7, absorption = -0.1 } ]\nsubstrate = \"silicon\"\n");
     },
     [](proxsim::StudyDefinition& d) {
       exact_stack(d);
       d.stack->layers = {proxsim::StackLayer{"layer 1", 1, {"", {{0, {1.7, -0.1}}}}}};
     },
     "stack.layers#1: the absorption k is -0.1; it must be 0 or more (k > 0 absorbs, the imaginary part of n + ik)",
     "12:55"},
    {"index_short_of_the_line",
     [](Parts& p) {
       exact_stack(p, "[stack]\nlayers = [ { thickness = 1, index = [ { wavelength = 0.4, index = 1.7 }, "
                      "{ wavelength = 0.5, index = 1.6 } ] } ]\nsubstrate = \"silicon\"\n");
     },
     [](proxsim::StudyDefinition& d) {
       exact_stack(d);
       // The spectrum's line at 0.365 lies below the table's first wavelength, 0.4. The index is
       // interpolated inside the table and not carried beyond its ends, so the study must be
       // refused.
       d.stack->layers = {proxsim::StackLayer{"layer 1", 1, {"", {{0.4, {1.7, 0}}, {0.5, {1.6, 0}}}}}};
     },
     "stack.layers#1.index is given from 0.4 to 0.5 but the spectrum has a line at 0.365; give the index at every "
     "line (it is interpolated between lines)",
     "12:37"},
    {"depth_below_the_resist", [](Parts& p) { exact_stack(p), p.exposure += "depths = [0, 2]\n"; },
     [](proxsim::StudyDefinition& d) {
       exact_stack(d);
       // 0 is the resist's top and allowed; 2 lies deeper than the 1.5 of resist_on_silicon, so
       // the second depth is the one named.
       d.depths = {0, 2};
     },
     "exposure.depths#2 is 2, below the resist's bottom at 1.5; depths run from 0 (the resist's top) to its thickness",
     "8:14"},
    {"depths_without_stack", [](Parts& p) { p.exposure += "depths = [0]\n"; },
     [](proxsim::StudyDefinition& d) { d.depths = {0}; },
     "exposure.depths needs a [stack] with the resist to look into", "7:10"},
    {"section_of_a_spaced_name",
     [](Parts& p) { exact_stack(p, resist_film + "[[section]]\nname = \"a b\"\ncut = { y = 0, x = [-1, 1] }\n"); },
     [](proxsim::StudyDefinition& d) {
       exact_stack(d);
       d.sections = {proxsim::Section{"a b", {true, 0, -1, 1}}};
     },
     "section#1.name \"a b\" must be letters, digits, _ and - (it names the section's files and arrays)", "15:8"},
    {"section_of_one_point",
     [](Parts& p) { exact_stack(p, resist_film + "[[section]]\nname = \"a\"\ncut = { y = 0, x = [-1, 1] }\npoints = 1\n"); },
     [](proxsim::StudyDefinition& d) {
       exact_stack(d);
       d.sections = {proxsim::Section{"a", {true, 0, -1, 1}, 1}};
     },
     "section#1.points 1 is outside 2 to 4001", "17:10"},
    {"swing_from_no_thickness",
     [](Parts& p) { exact_stack(p, resist_film + "[swing]\nthickness = { from = 0, to = 1, points = 5 }\n"); },
     [](proxsim::StudyDefinition& d) {
       exact_stack(d);
       d.swing = proxsim::SwingCurve{0, 1, 5};
     },
     "swing.thickness.from is 0; a resist is more than 0 thick", "15:13"},
};

TEST(OneDoor, WhatTheHandlesCannotHoldGetsTheFilesWordsWhenBuiltInCode) {
  const std::string folder = test_support::make_scratch_folder();
  for (const BuiltCase& c : built_cases) {
    SCOPED_TRACE(c.name);
    expect_file_refused(folder, c.name, c.in_file, c.words, c.place);

    // The same study as the defaults in Parts, built by hand: one 2 by 2 opening, one line at
    // 0.365, a gap of 30 and a 3 by 5 grid. The two must be changed together, and the case's own
    // change comes after them.
    proxsim::StudyDefinition d;
    d.mask.shapes.push_back(proxsim::Rectangle{-1, 1, -1, 1, {1, 0}});
    d.spectrum.lines.push_back({0.365, 1});
    d.gaps = {30};
    d.grid = {{-1, 1, 3}, {-2, 2, 5}};
    c.in_code(d);
    try {
      proxsim::StudyPlan::prepare(d);
      ADD_FAILURE() << "the definition is planned";
    } catch (const proxsim::StudyError& e) {
      EXPECT_EQ(e.kind(), proxsim::StudyError::Kind::input);
      EXPECT_EQ(std::string(e.what()), "study: " + c.words);
    }
  }
}

}  // namespace

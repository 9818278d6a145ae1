// One door for a definition: the same mistake, given as a study file and through the C
// handles, is refused in the same words. The file's refusal begins with its name, line and
// column, the handle's with "study" (a study built from parts has no file); what follows is
// the same sentence. python/tests/test_one_door.py holds Python to the same sentences.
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
  std::string text() const { return mask + illumination + exposure + grid; }
};

// The same study through the C handles, with the case's change made by `spoil`.
struct Handle {
  bool add_rectangle = true, add_line = true;
  double gap = 30;
  int x_points = 3;
};

struct Case {
  const char* name;
  std::function<void(Parts&)> in_file;
  std::function<void(Handle&, proxsim_study*)> in_c;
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
       h.add_rectangle = false;
       proxsim_study_set_model(s, PROXSIM_MODEL_EXACT);
       proxsim_study_add_circle(s, 0, 0, 0, 1, 0);
     },
     "mask.circles#1.radius is 0; it must be more than 0", "2:41"},
    {"oblique_edge_under_fresnel",
     [](Parts& p) { p.mask = "[mask]\npolygons = [ { points = [[0, 0], [4, 0], [4, 1], [1, 2], [1, 4], [0, 4]] } ]\n"; },
     [](Handle& h, proxsim_study* s) {
       h.add_rectangle = false;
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
    {"fine_model_tolerance", [](Parts& p) { p.exposure += "tolerance = 1e-12\n"; },
     [](Handle&, proxsim_study* s) { proxsim_study_set_tolerance(s, 1e-12); },
     "exposure.tolerance 1e-12 is outside 1e-8 to 1e-2: it is the model's accuracy, a fraction of the incident "
     "intensity (default: the source's tolerance, 0.001)",
     "7:13"},
};

TEST(OneDoor, TheSameMistakeGetsTheSameWordsFromTheFileAndTheCHandles) {
  const std::string folder = test_support::make_scratch_folder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts;
    c.in_file(parts);
    const std::string path = folder + "/" + c.name + ".toml";
    test_support::write_file(path, parts.text());
    try {
      proxsim::read_study_file(path);
      ADD_FAILURE() << "the file is accepted";
    } catch (const proxsim::StudyError& e) {
      EXPECT_EQ(std::string(e.what()), path + ":" + c.place + ": " + c.words);
    }

    proxsim_study* study = proxsim_study_new();
    Handle handle;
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
    EXPECT_EQ(proxsim_study_run(study, 1, nullptr, nullptr), PROXSIM_STUDY_INPUT);
    EXPECT_EQ(std::string(proxsim_study_message(study)), "study: " + c.words);
    proxsim_study_free(study);
  }
}

}  // namespace

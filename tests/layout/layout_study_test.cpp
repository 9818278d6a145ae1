// Studies of layouts against the same masks written directly as shapes in the study: the
// maps agree within 1e-12 (the engine sees the same corners, in the same painting order).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "layout/gds_writer.h"
#include "layout_fixtures.h"
#include "proxsim/study.hpp"

namespace {

using layout_fixtures::Ring;

proxsim::StudyDefinition base_definition(double x_from, double x_to, double y_from, double y_to) {
  proxsim::StudyDefinition definition;
  definition.spectrum = proxsim::spectrum_preset("i");
  definition.source.shape = proxsim::SourceShape::sheet;
  definition.source.half_angle = 0.01;
  definition.gaps = {20};
  definition.grid.x = {x_from, x_to, 61};
  definition.grid.y = {y_from, y_to, 41};
  return definition;
}

proxsim::Shape polygon_of(const Ring& ring, proxsim::complex transmission) {
  proxsim::Polygon polygon;
  polygon.points = ring;
  polygon.transmission = transmission;
  return polygon;
}

double largest_difference(const proxsim::StudyDefinition& a, const proxsim::StudyDefinition& b) {
  const proxsim::StudyResult ra = proxsim::StudyPlan::prepare(a).run();
  const proxsim::StudyResult rb = proxsim::StudyPlan::prepare(b).run();
  EXPECT_EQ(ra.intensity.size(), rb.intensity.size());
  double largest = 0, brightest = 0;
  for (std::size_t k = 0; k < ra.intensity.size() && k < rb.intensity.size(); ++k) {
    largest = std::max(largest, std::fabs(ra.intensity[k] - rb.intensity[k]));
    brightest = std::max(brightest, ra.intensity[k]);
  }
  EXPECT_GT(brightest, 0.1) << "the grid sees no light";
  return largest;
}

const proxsim::complex opening{1, 0}, shifter{-1, 0};

struct Case {
  const char* name;
  double x_from, x_to, y_from, y_to;
};

class LayoutStudy : public testing::TestWithParam<Case> {};

// Every rotation, mirror, magnification and nesting of the fixtures, with layer 2/0 a
// phase shifter painted over layer 1/0, against gdspy's flattening given as polygons.
TEST_P(LayoutStudy, MapEqualsTheSameMaskGivenAsShapes) {
  const Case& c = GetParam();
  proxsim::StudyDefinition from_layout = base_definition(c.x_from, c.x_to, c.y_from, c.y_to);
  proxsim::LayoutSource source;
  source.path = layout_fixtures::path(c.name);
  source.layers = {{1, 0, opening}, {2, 0, shifter}};
  source.margin = 1e9;  // every shape
  from_layout.mask.layout = source;

  proxsim::StudyDefinition direct = base_definition(c.x_from, c.x_to, c.y_from, c.y_to);
  const auto flattened = layout_fixtures::gdspy_flattening(c.name);
  for (const auto& [layer, transmission] : {std::pair{"1/0", opening}, std::pair{"2/0", shifter}}) {
    const auto found = flattened.find(layer);
    if (found == flattened.end()) continue;
    for (const Ring& ring : found->second) direct.mask.shapes.push_back(polygon_of(ring, transmission));
  }
  ASSERT_FALSE(direct.mask.shapes.empty());
  EXPECT_LE(largest_difference(from_layout, direct), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LayoutStudy,
                         testing::Values(Case{"sref_transforms", -10, 150, -10, 50},
                                         Case{"aref_transforms", -20, 440, -10, 25},
                                         Case{"nested", -260, 110, -45, 80},
                                         Case{"overlapping", -8, 8, -6, 6}),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Paths of each type against their outlines written as rectangles and polygons by hand.
TEST(LayoutStudy, PathsEqualTheirOutlines) {
  proxsim::StudyDefinition from_layout = base_definition(-5, 65, -5, 25);
  proxsim::LayoutSource source;
  source.path = layout_fixtures::path("paths");
  source.layers = {{1, 0, opening}};
  from_layout.mask.layout = source;
  proxsim::StudyDefinition direct = base_definition(-5, 65, -5, 25);
  direct.mask.shapes = {
      proxsim::Rectangle{0, 10, -1, 1, opening},
      proxsim::Rectangle{-1, 11, 9, 11, opening},
      proxsim::Rectangle{-0.5, 11.5, 19, 21, opening},
      polygon_of({{20, 1}, {29, 1}, {29, 10}, {31, 10}, {31, -1}, {20, -1}}, opening),
      polygon_of({{39.5, 0.5}, {49.5, 0.5}, {49.5, 10.5}, {60.5, 10.5}, {60.5, 9.5}, {50.5, 9.5},
                  {50.5, -0.5}, {39.5, -0.5}},
                 opening),
  };
  EXPECT_LE(largest_difference(from_layout, direct), 1e-12);
}

}  // namespace

namespace {

// The example study reads its layout through the study file, every shape of both layers
// within its window.
TEST(LayoutStudy, ExampleStudyPlans) {
  const proxsim::StudyDefinition definition = proxsim::read_study_file(std::string(PROXSIM_EXAMPLES_DIR) + "/layout/study.toml");
  ASSERT_TRUE(definition.mask.layout);
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(definition);
  EXPECT_NE(plan.summary().find("75 shapes from 1/0 51, 2/0 24"), std::string::npos) << plan.summary();
}

}  // namespace

namespace {

// Staircases of a hole turned by 45° paint as polygons, and the maps converge as the step
// shrinks.
TEST(LayoutStudy, StaircasesConverge) {
  auto run = [](double step) {
    proxsim::StudyDefinition definition = base_definition(-6, 6, -2, 8);
    proxsim::LayoutSource source;
    source.path = layout_fixtures::path("rotated_45");
    source.layers = {{1, 0, opening}};
    source.staircase = step;
    definition.mask.layout = source;
    return proxsim::StudyPlan::prepare(definition).run().intensity;
  };
  const std::vector<double> coarse = run(0.02), fine = run(0.01), finest = run(0.005);
  double coarse_change = 0, fine_change = 0;
  for (std::size_t k = 0; k < fine.size(); ++k) {
    ASSERT_TRUE(std::isfinite(fine[k]));
    coarse_change = std::max(coarse_change, std::fabs(coarse[k] - fine[k]));
    fine_change = std::max(fine_change, std::fabs(fine[k] - finest[k]));
  }
  // The steps straddle the edge and keep its area, so the error falls as the step squared:
  // each halving divides the change by about 4.
  EXPECT_LT(fine_change, 1e-4);
  EXPECT_GT(coarse_change, 2.5 * fine_change);
}

}  // namespace

namespace {

// Under the exact model a layout's oblique polygons are taken as drawn: the map equals the
// same outlines (gdspy's flattening) given as shapes, with no staircase anywhere.
TEST(LayoutStudy, ExactModelTakesObliqueOutlinesAsDrawn) {
  // gdspy rounds the turned hole's vertices to the database unit (1 nm): up to 1e-3 there.
  for (const auto& [name, bound] : {std::pair{"slanted", 1e-12}, std::pair{"rotated_45", 1e-3}}) {
    proxsim::StudyDefinition from_layout = base_definition(-4, 14, -2, 5);
    from_layout.model = proxsim::Model::exact;
    from_layout.grid.x.points = 19;
    from_layout.grid.y.points = 8;
    from_layout.source.half_angle = 0;
    from_layout.source.tolerance = 1e-2;
    proxsim::LayoutSource source;
    source.path = layout_fixtures::path(name);
    source.layers = {{1, 0, opening}};
    from_layout.mask.layout = source;
    proxsim::StudyDefinition as_shapes = from_layout;
    as_shapes.mask.layout.reset();
    const auto flattened = layout_fixtures::gdspy_flattening(name);
    ASSERT_EQ(flattened.count("1/0"), 1u) << name;
    for (const Ring& ring : flattened.at("1/0")) as_shapes.mask.shapes.push_back(polygon_of(ring, opening));
    EXPECT_LT(largest_difference(from_layout, as_shapes), bound) << name;
  }
}

}  // namespace

namespace {

// A round-ended path under the exact model is its flush body and two half discs, not a
// staircase: against the same region drawn as polygons with 128-gon ends, whose map it must
// approach as the polygons' 1/n² area error allows.
TEST(LayoutStudy, ExactModelTakesRoundPathEndsAsHalfDiscs) {
  proxsim::StudyDefinition from_layout = base_definition(-3, 9, -3, 7);
  from_layout.model = proxsim::Model::exact;
  from_layout.grid.x.points = 13;
  from_layout.grid.y.points = 11;
  from_layout.source.half_angle = 0;  // one direction: the ends are what is tested
  from_layout.source.tolerance = 1e-2;
  from_layout.gaps = {5};
  proxsim::LayoutSource source;
  source.path = layout_fixtures::path("round_path");
  source.layers = {{1, 0, opening}};
  from_layout.mask.layout = source;
  proxsim::StudyDefinition drawn = from_layout;
  drawn.mask.layout.reset();
  // The body: centre line (0, 0) → (6, 0) → (6, 4), width 2, flush ends, mitred corner.
  drawn.mask.shapes.push_back(polygon_of({{0, -1}, {7, -1}, {7, 4}, {5, 4}, {5, 1}, {0, 1}}, opening));
  auto half_gon = [](double cx, double cy, double facing) {
    Ring ring;
    for (int v = 0; v <= 64; ++v) {
      const double phi = facing - M_PI / 2 + M_PI * v / 64;
      ring.push_back({cx + std::cos(phi), cy + std::sin(phi)});
    }
    return ring;
  };
  drawn.mask.shapes.push_back(polygon_of(half_gon(0, 0, M_PI), opening));
  drawn.mask.shapes.push_back(polygon_of(half_gon(6, 4, M_PI / 2), opening));
  const double difference = largest_difference(from_layout, drawn);
  EXPECT_LT(difference, 2e-3);
  EXPECT_GT(difference, 1e-7);  // the 128-gons do miss a little
  // The Fresnel model still refuses round ends, naming them.
  from_layout.model = proxsim::Model::fresnel;
  EXPECT_THROW(proxsim::StudyPlan::prepare(from_layout), proxsim::StudyError);
}

// A refusal of a layout's shape names where the layout holds it, not its number among the
// flattened shapes: the element and its byte offset, the cell that holds it (not the top
// cell it is placed in), its layer and where it is placed; the listed shapes by their own
// numbers. A triangle of cell HOLE placed at (10, 0) under a listed circle; a bow tie; a
// round path end under a listed rectangle.
TEST(LayoutStudy, RefusalsNameTheLayoutsCellElementAndPlace) {
  using proxsim::layout::GdsWriter;
  GdsWriter gds;
  gds.begin_library();
  gds.begin_cell("HOLE");
  const std::size_t triangle = gds.bytes().size();
  gds.boundary(1, 0, {0, 0, 4000, 0, 0, 3000, 0, 0});
  gds.end_cell();
  gds.begin_cell("TOP");
  gds.record(GdsWriter::SREF, 0);
  gds.text(GdsWriter::SNAME, "HOLE");
  gds.int32s(GdsWriter::XY, {10000, 0});
  gds.record(GdsWriter::ENDEL, 0);
  const std::size_t bow_tie = gds.bytes().size();
  gds.boundary(1, 0, {-4000, -2000, -1000, 2000, -1000, -2000, -4000, 2000, -4000, -2000});
  const std::size_t path = gds.bytes().size();
  gds.record(GdsWriter::PATH, 0);
  gds.int16s(GdsWriter::LAYER, {1});
  gds.int16s(GdsWriter::DATATYPE, {0});
  gds.int16s(GdsWriter::PATHTYPE, {1});
  gds.int32s(GdsWriter::WIDTH, {2000});
  gds.int32s(GdsWriter::XY, {20000, 0, 26000, 0});
  gds.record(GdsWriter::ENDEL, 0);
  gds.end_cell();
  gds.end_library();
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("proxsim_refusal_" + std::to_string(::getpid()) + ".gds")).string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(gds.bytes().data()),
                                              static_cast<std::streamsize>(gds.bytes().size()));
  proxsim::StudyDefinition d = base_definition(-5, 30, -5, 5);
  d.model = proxsim::Model::exact;
  proxsim::LayoutSource source;
  source.path = file;
  source.margin = 1;
  source.layers = {{1, 0, opening}};
  d.mask.layout = source;
  const auto refusal = [&](std::vector<proxsim::Shape> listed, std::optional<proxsim::Window> window) {
    proxsim::StudyDefinition study = d;
    study.mask.shapes = std::move(listed);
    study.mask.layout->window = window;
    try {
      proxsim::StudyPlan::prepare(study);
    } catch (const proxsim::StudyError& error) {
      return std::string(error.what());
    }
    return std::string("no refusal");
  };
  const std::string overlap = refusal({proxsim::Circle{{11, 1}, 0.5, opening}}, proxsim::Window{5, 15, -5, 5});
  EXPECT_NE(std::string::npos, overlap.find("the layout's BOUNDARY at byte " + std::to_string(triangle) +
                                            " of cell \"HOLE\", layer 1/0, its first vertex placed at (10, 0) "
                                            "overlaps shape 1 (a circle)"))
      << overlap;
  const std::string crossing = refusal({}, proxsim::Window{-5, 0, -5, 5});
  EXPECT_NE(std::string::npos, crossing.find("the layout's BOUNDARY at byte " + std::to_string(bow_tie) +
                                             " of cell \"TOP\", layer 1/0, its first vertex placed at (-4, -2): "
                                             "polygon: edge 1"))
      << crossing;
  const std::string end = refusal({proxsim::Rectangle{26.5, 27, -0.5, 0.5, opening}}, proxsim::Window{18, 30, -5, 5});
  EXPECT_NE(std::string::npos, end.find("the layout's round end at (26, 0) of the PATH at byte " + std::to_string(path) +
                                        " of cell \"TOP\", layer 1/0 overlaps shape 1 (a rectangle)"))
      << end;
  std::filesystem::remove(file);
}

}  // namespace

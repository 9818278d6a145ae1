// Masks that cannot mean what they seem to, refused with the reason before anything is
// computed: a polygon whose edges cross, a lattice whose vectors are nearly parallel, and
// a periodic cell whose shapes overlap their copies in the neighbouring cells.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace {

using namespace proxsim;

StudyDefinition study_of(std::vector<Shape> shapes, Model model) {
  StudyDefinition s;
  s.model = model;
  s.mask.shapes = std::move(shapes);
  s.spectrum.lines = {{0.365, 1}};
  s.gaps = {10.0};
  s.grid = {{-4, 4, 9}, {-4, 4, 9}};
  return s;
}

// The message StudyPlan::prepare refuses `s` with, or "" when it prepares.
std::string refusal(const StudyDefinition& s) {
  try {
    (void)StudyPlan::prepare(s);
  } catch (const StudyError& e) {
    return e.what();
  }
  return "";
}

TEST(CrossingPolygon, IsRefusedNamingTheEdgesThatCross) {
  const Rectangle square{-3, -2, -3, -2, {1, 0}};
  // A bow tie: its two lobes would add as +1 and −1.
  const Polygon bow_tie{{{0, 0}, {2, 2}, {2, 0}, {0, 2}}, {1, 0}};
  // A Manhattan figure eight: the edge along y = 1 crosses the one along x = 1.
  const Polygon eight{{{0, 0}, {2, 0}, {2, 1}, {-1, 1}, {-1, 3}, {1, 3}, {1, -1}, {0, -1}}, {1, 0}};
  // Painted, a Manhattan outline covers where it winds, both lobes: it reads.
  const std::string bow_tie_edges = "shape 2: polygon: edge 1 (from (0, 0) to (2, 2)) crosses edge 3 (from (2, 0) to (0, 2)); a polygon's edges may not cross";
  const std::string eight_edges = "shape 2: polygon: edge 3 (from (2, 1) to (-1, 1)) crosses edge 6 (from (1, 3) to (1, -1))";
  const struct {
    Shape shape;
    Model model;
    Stacking stacking;
    std::string expected;  // "" prepares
  } cases[] = {
      {bow_tie, Model::exact, Stacking::paint, bow_tie_edges}, {bow_tie, Model::exact, Stacking::add, bow_tie_edges},
      {eight, Model::exact, Stacking::add, eight_edges},       {eight, Model::fresnel, Stacking::add, eight_edges},
      {eight, Model::exact, Stacking::paint, ""},              {eight, Model::fresnel, Stacking::paint, ""},
  };
  for (const auto& c : cases) {
    StudyDefinition s = study_of({square, c.shape}, c.model);
    s.mask.stacking = c.stacking;
    const std::string message = refusal(s);
    if (c.expected.empty())
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find(c.expected), std::string::npos) << message << "\nexpected: " << c.expected;
  }
}

TEST(CrossingPolygon, OutlinesThatTouchOrRunAlongThemselvesStillRead) {
  // A square with a hole drawn through a cut line (the cut's two edges run along each
  // other), and two squares meeting at a corner, drawn as one outline.
  const Polygon keyhole{{{0, 0}, {3, 0}, {3, 3}, {0, 3}, {0, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {1, 0}};
  const Polygon corners{{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}, {1, 0}};
  for (const Polygon& p : {keyhole, corners})
    for (Model model : {Model::exact, Model::fresnel}) EXPECT_EQ(refusal(study_of({p}, model)), "");
}

StudyDefinition cell_of(std::vector<Shape> shapes, Point a, Point b, Stacking stacking) {
  StudyDefinition s = study_of(std::move(shapes), Model::exact);
  s.mask.lattice = Lattice{a, b};
  s.mask.stacking = stacking;
  return s;
}

TEST(PeriodicCell, NearlyParallelVectorsAreRefusedWithTheSameLatticesReducedBasis) {
  // A cell 1e-9 µm high: the 1.5 µm circle's copies would stack a billion deep.
  const std::string message = refusal(cell_of({Circle{{0, 0}, 1.5, {1, 0}}}, {4, 0}, {4, 1e-9}, Stacking::paint));
  EXPECT_NE(message.find("mask.lattice: the cell vectors a = [4, 0] and b = [4, 1e-09] are within"), std::string::npos) << message;
  EXPECT_NE(message.find("the same lattice has a = [0, 1e-09] and b = [4, 0]"), std::string::npos) << message;
}

TEST(PeriodicCell, ShapesOverlappingCopiesAreRefusedNamingThem) {
  const double h = 2 * std::sqrt(3.0);  // a 4 µm hexagonal lattice's second vector [2, 2√3]
  const Circle wide{{0, 0}, 2.5, {1, 0}}, narrow{{0, 0}, 1.0, {1, 0}};
  const Rectangle beside{2.5, 3.5, -0.5, 0.5, {1, 0}};  // its copy one cell left, x −1.5 … −0.5, meets the narrow circle
  const struct {
    std::vector<Shape> shapes;
    Point a, b;
    Stacking stacking;
    std::string expected;  // "" prepares
  } cases[] = {
      {{wide}, {4, 0}, {2, h}, Stacking::paint, "mask: shape 1 overlaps the copy of itself"},
      {{wide}, {4, 0}, {2, h}, Stacking::add, "mask: shape 1 overlaps the copy of itself"},
      {{narrow, beside}, {4, 0}, {0, 4}, Stacking::paint, "mask: shape 1 overlaps the copy of shape 2 -1 a + 0 b away"},
      {{narrow, beside}, {4, 0}, {0, 4}, Stacking::add, ""},
      // Touching copies, and shapes well inside: allowed.
      {{Circle{{0, 0}, 2.0, {1, 0}}}, {4, 0}, {2, h}, Stacking::paint, ""},
      {{Rectangle{-1, 1, -2, 2, {1, 0}}, Circle{{2, 0}, 0.9, {1, 0}}}, {4, 0}, {0, 4}, Stacking::paint, ""},
  };
  for (const auto& c : cases) {
    const std::string message = refusal(cell_of(c.shapes, c.a, c.b, c.stacking));
    if (c.expected.empty())
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find(c.expected), std::string::npos) << message << "\nexpected: " << c.expected;
  }
}

}  // namespace

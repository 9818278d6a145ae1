// Masks that cannot mean what they seem to, refused with the reason before anything is
// computed: a polygon whose edges cross.
#include <gtest/gtest.h>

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
  const struct {
    Shape shape;
    std::vector<Model> models;
    std::string expected;
  } cases[] = {
      {bow_tie, {Model::exact}, "shape 2: polygon: edge 1 (from (0, 0) to (2, 2)) crosses edge 3 (from (2, 0) to (0, 2)); a polygon's edges may not cross"},
      {eight, {Model::exact, Model::fresnel}, "shape 2: polygon: edge 3 (from (2, 1) to (-1, 1)) crosses edge 6 (from (1, 3) to (1, -1))"},
  };
  for (const auto& c : cases)
    for (Model model : c.models)
      for (Stacking stacking : {Stacking::paint, Stacking::add}) {
        StudyDefinition s = study_of({square, c.shape}, model);
        s.mask.stacking = stacking;
        const std::string message = refusal(s);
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

}  // namespace

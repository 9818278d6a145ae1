// A part of a study's map planned as a study of its own (a Dask tile on another machine), on the
// whole grid's points and the directions the whole study's plan sampled, gives exactly the bits
// the whole run gives those points under the Fresnel model, whose points do not depend on one
// another (the exact model's do, through the tile's period: its tiles are the engine's own, and
// python/tests/test_dask.py holds them to one run's bits); a part that does not lie on the grid it names, or
// directions no sampling gives, are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "proxsim/study.hpp"

namespace {

using proxsim::StudyDefinition;

// Bars and a phase shifter over a map whose y axis runs downward, as OUT_M.xls's rows do.
StudyDefinition bars(proxsim::Model model, proxsim::SourceShape shape) {
  StudyDefinition definition;
  for (int k = 0; k < 4; ++k) {
    const double x = -7 + 4 * k;
    definition.mask.shapes.push_back(proxsim::Rectangle{x, x + 1.5, -5, 5, {1, 0}});
  }
  definition.mask.shapes.push_back(proxsim::Rectangle{-2, 2, -1, 1, {-1, 0}});
  definition.spectrum.lines = {{0.365, 1}, {0.4047, 0.5}};
  definition.source.shape = shape;
  definition.source.half_angle = 0.03;
  definition.gaps = {12, 25};
  definition.model = model;
  definition.grid.x = {-9, 9, 41};
  definition.grid.y = {7, -7, 31};
  return definition;
}

proxsim::Axis piece(const proxsim::Axis& whole, int first, int count) {
  const double step = (whole.to - whole.from) / (whole.points - 1);
  return {first * step + whole.from, (first + count - 1) * step + whole.from, count};
}

// The part of the map from (x_first, y_first), nx × ny points, as a study of its own.
struct Tile {
  int x_first, y_first, nx, ny;
};

proxsim::StudyPlan plan_part(const StudyDefinition& whole, const proxsim::StudyPlan& whole_plan, const Tile& t) {
  StudyDefinition part = whole;
  part.grid = {piece(whole.grid.x, t.x_first, t.nx), piece(whole.grid.y, t.y_first, t.ny)};
  proxsim::PlanOptions options;
  options.part = proxsim::StudyPart{whole.grid, static_cast<std::size_t>(t.x_first),
                                    static_cast<std::size_t>(t.y_first), whole_plan.sampled_directions()};
  return proxsim::StudyPlan::prepare(part, options);
}

TEST(StudyParts, APartOnTheWholesPointsAndDirectionsGivesTheWholeRunsBits) {
  struct Case {
    const char* name;
    proxsim::Model model;
    proxsim::SourceShape shape;
  };
  const Case cases[] = {
      {"Fresnel, disc sampled on the mask", proxsim::Model::fresnel, proxsim::SourceShape::disc},
      {"Fresnel, the sheet's lattice", proxsim::Model::fresnel, proxsim::SourceShape::sheet},
  };
  const Tile tiles[] = {{0, 0, 16, 16}, {16, 16, 16, 15}, {40, 3, 1, 5}};
  proxsim::RunOptions one_thread;
  one_thread.threads = 1;
  for (const Case& c : cases) {
    const StudyDefinition whole = bars(c.model, c.shape);
    const proxsim::StudyPlan whole_plan = proxsim::StudyPlan::prepare(whole);
    const proxsim::StudyResult map = whole_plan.run(one_thread);
    for (const Tile& t : tiles) {
      const proxsim::StudyPlan part_plan = plan_part(whole, whole_plan, t);
      // The part's own sampling, over its own window, would differ: it takes the whole's.
      ASSERT_EQ(part_plan.source_points().size(), whole_plan.source_points().size()) << c.name;
      const proxsim::StudyResult part = part_plan.run(one_thread);
      for (std::size_t g = 0; g < whole.gaps.size(); ++g)
        for (int j = 0; j < t.ny; ++j)
          for (int i = 0; i < t.nx; ++i)
            ASSERT_EQ(part.at(g, j, i), map.at(g, t.y_first + j, t.x_first + i))
                << c.name << ", tile from (" << t.x_first << ", " << t.y_first << "), gap " << g << ", point (" << i
                << ", " << j << ")";
    }
  }
}

TEST(StudyParts, APartOffItsGridOrWithDirectionsNoSamplingGivesIsRefused) {
  const StudyDefinition whole = bars(proxsim::Model::fresnel, proxsim::SourceShape::disc);
  const proxsim::StudyPlan whole_plan = proxsim::StudyPlan::prepare(whole);
  const proxsim::SampledDirections directions = whole_plan.sampled_directions();
  proxsim::SampledDirections unweighted = directions, none = directions, tilted = directions;
  unweighted.directions.front().point.weight += 0.5;
  none.directions.clear();
  tilted.directions.back().point.theta_x = std::nan("");
  struct Case {
    const char* name;
    proxsim::Axis part_x;
    std::size_t x_first;
    proxsim::SampledDirections directions;
    const char* message;
  };
  const proxsim::Axis first_ten = piece(whole.grid.x, 0, 10);
  const Case cases[] = {
      {"from off the grid's point by a step", first_ten, 1, directions, "does not lie on the whole grid"},
      {"past the grid's end", piece(whole.grid.x, 34, 7), 35, directions, "does not lie on the whole grid"},
      {"to off the grid's point", {first_ten.from, first_ten.to + 1e-12, 10}, 0, directions,
       "does not lie on the whole grid"},
      {"weights summing to 1.5", first_ten, 0, unweighted, "weighted to other than 1"},
      {"no direction", first_ten, 0, none, "are none"},
      {"an angle not a number", first_ten, 0, tilted, "a direction of no meaning"},
  };
  for (const Case& c : cases) {
    StudyDefinition part = whole;
    part.grid.x = c.part_x;
    proxsim::PlanOptions options;
    options.part = proxsim::StudyPart{whole.grid, c.x_first, 0, c.directions};
    try {
      proxsim::StudyPlan::prepare(part, options);
      ADD_FAILURE() << c.name << ": planned";
    } catch (const proxsim::StudyError& error) {
      EXPECT_EQ(error.kind(), proxsim::StudyError::Kind::input) << c.name;
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

}  // namespace

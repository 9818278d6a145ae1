// The film stack through the exact engine: a stack of index 1 over a substrate of index 1 is
// air (its map at depth z is the air map at gap + z), the sections hold the maps' values
// where they cross, and the CDs through the depth are where bisection on the intensity at
// that depth puts the edges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "proxsim/study.hpp"
#include "stack/depth_cd.h"
#include "stack/film_stack.h"

namespace {

using proxsim::StudyDefinition;

// Lines and spaces, 2 µm at 4 µm pitch (a periodic cell), or one finite 2 × 3 µm opening.
StudyDefinition lines_and_spaces(bool periodic) {
  StudyDefinition d;
  d.model = proxsim::Model::exact;
  d.spectrum = proxsim::spectrum_preset("i");
  d.gaps = {6};
  d.source.shape = proxsim::SourceShape::sheet;
  d.source.half_angle = 0;
  if (periodic) {
    d.mask.lattice = proxsim::Lattice{{4, 0}, {0, 4}};
    d.mask.shapes = {proxsim::Rectangle{-1, 1, -2, 2, {1, 0}}};
  } else {
    d.mask.shapes = {proxsim::Rectangle{-1, 1, -1.5, 1.5, {1, 0}}};
  }
  d.grid.x = {-4, 4, 81};
  d.grid.y = {0, 1, 3};
  return d;
}

proxsim::FilmStack index_one(proxsim::Polarisation p) {
  proxsim::FilmStack s;
  s.layers = {proxsim::StackLayer{"resist", 2.0, {"", {{0, {1, 0}}}}}};
  s.substrate = {"", {{0, {1, 0}}}};
  s.polarisation = p;
  return s;
}

// The lamp's plane wave has |E| = 1 and a thin mask transmits its tangential field, so a clear
// mask over an index-1 stack leaves the intensity 1 at every depth, for every tilt and every
// polarisation: a TM wave tilted by θ carries cos θ of its field along the mask and sin θ
// across it. Through the engines (a finite mask, a periodic one) and the clear field's own sum.
TEST(StackEngine, AClearFieldIsOneForEveryTiltAndPolarisation) {
  using proxsim::Polarisation;
  for (const Polarisation p : {Polarisation::te, Polarisation::tm, Polarisation::unpolarised, Polarisation::x,
                               Polarisation::y})
    for (const double tilt : {0.0, 0.03, 0.3, 0.5})
      for (const bool periodic : {false, true}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(p)) + " tilt " + std::to_string(tilt) +
                     (periodic ? " periodic" : " finite"));
        StudyDefinition d;
        d.model = proxsim::Model::exact;
        d.spectrum = proxsim::spectrum_preset("i");
        d.gaps = {5};
        d.mask.background = {1, 0};
        if (periodic) d.mask.lattice = proxsim::Lattice{{4, 0}, {0, 4}};
        d.source.shape = proxsim::SourceShape::points;
        d.source.points = {{tilt * std::cos(0.7), tilt * std::sin(0.7), 1.0}};
        d.grid.x = {-1, 1, 3};
        d.grid.y = {0, 0, 1};
        d.stack = index_one(p);
        d.depths = {0, 1.3};
        const proxsim::StudyResult r = proxsim::StudyPlan::prepare(d).run();
        for (std::size_t plane = 0; plane < 2; ++plane)
          for (std::size_t i = 0; i < r.nx(); ++i) EXPECT_NEAR(r.at(0, plane, 0, i), 1.0, 1e-12);
        EXPECT_NEAR(proxsim::stack::clear_field_intensity(*d.stack, d.spectrum.lines, d.source.points, 0.6, ""), 1.0,
                    1e-12);
      }
}

TEST(StackEngine, IndexOneStackIsTheAirMapAtTheGapPlusTheDepth) {
  for (const bool periodic : {true, false}) {
    StudyDefinition stacked = lines_and_spaces(periodic);
    stacked.stack = index_one(proxsim::Polarisation::te);
    stacked.depths = {0, 0.8, 2.0};
    const proxsim::StudyResult below = proxsim::StudyPlan::prepare(stacked).run();
    ASSERT_EQ(below.depths.size(), 3u);
    for (std::size_t p = 0; p < 3; ++p) {
      StudyDefinition air = lines_and_spaces(periodic);
      air.gaps = {6 + stacked.depths[p]};
      const proxsim::StudyResult open = proxsim::StudyPlan::prepare(air).run();
      double worst = 0;
      for (std::size_t j = 0; j < open.ny(); ++j)
        for (std::size_t i = 0; i < open.nx(); ++i)
          worst = std::max(worst, std::fabs(below.at(0, p, j, i) - open.at(0, j, i)));
      // The table of the medium holds its fields to 1e-10; a finite mask's margin is planned
      // for the gap alone, and what lies beyond it moves the map by less than the engine's
      // own tolerance of 1e-3.
      EXPECT_LT(worst, periodic ? 1e-8 : 1e-3) << (periodic ? "periodic" : "finite") << " depth " << stacked.depths[p];
    }
  }
}

StudyDefinition resist_on_silicon() {
  StudyDefinition d = lines_and_spaces(true);
  proxsim::FilmStack s;
  s.layers = {proxsim::StackLayer{"resist", 1.2, {"", {{0, {1.72, 0.02}}}}}};
  s.substrate = proxsim::index_preset("silicon");
  d.stack = s;
  d.depths = {0, 0.6};
  d.grid.x = {-3, 3, 121};
  d.grid.y = {0, 0, 1};
  d.sections = {proxsim::Section{"lines", proxsim::Cut{true, 0, -3, 3}, 121, 3}};
  proxsim::Resist r;
  r.threshold = 0.12;
  d.resist = r;
  proxsim::Measurement m;
  m.name = "line";
  m.cut = proxsim::Cut{true, 0, -2, 2};
  d.measurements = {m};
  return d;
}

TEST(StackEngine, SectionsHoldTheMapsValuesWhereTheyCross) {
  const StudyDefinition d = resist_on_silicon();
  const proxsim::StudyResult r = proxsim::StudyPlan::prepare(d).run();
  ASSERT_EQ(r.sections.size(), 1u);
  const proxsim::SectionResult& s = r.sections[0];
  ASSERT_EQ(s.depth.size(), 3u);  // 0, 0.6, 1.2: its first two are the maps' planes
  for (std::size_t p = 0; p < 2; ++p)
    for (std::size_t i = 0; i < r.nx(); ++i)
      EXPECT_NEAR(s.intensity[p * s.along.size() + i], r.at(0, p, 0, i), 1e-12) << "depth " << s.depth[p] << " x " << r.x[i];
}

TEST(StackEngine, CdsThroughTheDepthAreWhereBisectionFindsTheEdges) {
  const StudyDefinition d = resist_on_silicon();
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(d);
  const proxsim::stack::IntensityAtDepth at = [&plan](std::size_t g, double depth, const double* x, const double* y,
                                                      std::size_t n, double* out) {
    plan.intensity_at_depth(g, depth, x, y, n, out);
  };
  const proxsim::stack::DepthCds cds = proxsim::stack::measure_at_depths(d, at);
  ASSERT_EQ(cds.cd_top.size(), 1u);
  // The clear line around x = 0 at each depth: its right edge by bisection between the
  // centre (clear) and the first point outward below the threshold, on a 1 nm scan.
  const auto right_edge = [&](double depth) {
    double a = 0, b = 0;
    for (double x = 0;; x += 1e-3) {
      double y = 0, value;
      plan.intensity_at_depth(0, depth, &x, &y, 1, &value);
      if (value < d.resist->threshold) {
        b = x;
        break;
      }
      a = x;
    }
    for (int k = 0; k < 60; ++k) {
      double m = 0.5 * (a + b), y = 0, value;
      plan.intensity_at_depth(0, depth, &m, &y, 1, &value);
      (value >= d.resist->threshold ? a : b) = m;
    }
    return 0.5 * (a + b);
  };
  // The line is symmetric about x = 0: its CD is twice the right edge.
  for (const auto& [depth, cd] : {std::pair<double, double>{0.0, cds.cd_top[0]}, {0.6, cds.cd_middle[0]}, {1.2, cds.cd_bottom[0]}}) {
    if (std::isnan(cd)) continue;
    EXPECT_NEAR(cd, 2 * right_edge(depth), 1e-8) << "depth " << depth;
  }
  EXPECT_FALSE(std::isnan(cds.cd_top[0]));
}

}  // namespace

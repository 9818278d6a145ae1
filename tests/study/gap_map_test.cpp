// A gap varying over the field: a constant map is the plain study to the bit, a wedge's
// tiles are the plain study at each tile's own gap, every point's gap within the stated
// bound of the plane or table it was given, and what the map cannot be is refused at the door.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "proxsim/study.hpp"

namespace {

using proxsim::GapMap;
using proxsim::Model;
using proxsim::StudyDefinition;
using proxsim::StudyPlan;

// A line pair (finite), or one line per 5 µm period (periodic), under a few directions given
// as points so that every plan has the same source.
StudyDefinition small_study(bool periodic, Model model) {
  StudyDefinition d;
  d.model = model;
  if (periodic) {
    d.mask.lattice = proxsim::Lattice{{5, 0}, {0, 1}};
    d.mask.shapes.push_back(proxsim::Rectangle{-1, 1, -0.5, 0.5, {1, 0}});
  } else {
    d.mask.shapes.push_back(proxsim::Rectangle{-6, 6, -1, 1, {1, 0}});
    d.mask.shapes.push_back(proxsim::Rectangle{-6, 6, 3, 5, {1, 0}});
  }
  d.spectrum.lines = {{0.365, 1}};
  d.source.shape = proxsim::SourceShape::points;
  d.source.points = {{0, 0, 2}, {0.01, 0, 1}, {0, -0.01, 1}};
  d.tolerance = 1e-2;
  d.grid.x = {-5, 5, 21};
  d.grid.y = {-2, 6, 17};
  return d;
}

struct Case {
  const char* name;
  bool periodic;
  Model model;
};
const Case cases[] = {{"fresnel finite", false, Model::fresnel},
                      {"fresnel periodic", true, Model::fresnel},
                      {"exact periodic", true, Model::exact},
                      {"exact finite", false, Model::exact}};

proxsim::StudyResult run(StudyDefinition d) {
  proxsim::RunOptions options;
  options.threads = 2;
  return StudyPlan::prepare(std::move(d)).run(options);
}

TEST(GapMap, AConstantMapIsThePlainStudyToTheBit) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudyDefinition plain = small_study(c.periodic, c.model);
    plain.gaps = {20};
    StudyDefinition flat = small_study(c.periodic, c.model);
    flat.gap_map = GapMap{20, 0, 0, {}, {}, {}};
    const proxsim::StudyResult a = run(plain), b = run(flat);
    ASSERT_EQ(a.intensity.size(), b.intensity.size());
    for (std::size_t n = 0; n < a.intensity.size(); ++n) ASSERT_EQ(a.intensity[n], b.intensity[n]) << n;
    EXPECT_EQ(b.gaps, std::vector<double>{20});
    EXPECT_EQ(b.gap_map, std::vector<double>(a.intensity.size(), 20.0));
  }
}

// The bound of docs/models.md: the tolerance over k0 + ln(1e13) / gap.
double tile_bound(double tolerance, double wavelength, double gap) {
  return tolerance / (2 * M_PI / wavelength + std::log(1e13) / gap);
}

TEST(GapMap, AWedgesTilesAreThePlainStudyAtTheirOwnGaps) {
  for (const Case& c : cases) {
    if (c.model == Model::exact && !c.periodic) continue;  // refused beyond one level (below)
    SCOPED_TRACE(c.name);
    StudyDefinition wedge = small_study(c.periodic, c.model);
    // 5 nm across x and 4 nm across y: a handful of tiles at the tolerance's 0.5 nm bound.
    wedge.gap_map = GapMap{20, 5e-4, -5e-4, {}, {}, {}};
    const proxsim::StudyResult maps = run(wedge);
    const std::size_t nx = maps.nx(), ny = maps.ny();
    const double bound = tile_bound(1e-2, 0.365, 19.99);
    std::map<double, int> tiles;
    for (std::size_t j = 0; j < ny; ++j)
      for (std::size_t i = 0; i < nx; ++i) {
        const double local = maps.gap_map[j * nx + i], given = 20 + 5e-4 * maps.x[i] - 5e-4 * maps.y[j];
        ASSERT_LE(std::fabs(local - given), bound * (1 + 1e-9)) << i << ", " << j;
        ++tiles[local];
      }
    ASSERT_GE(tiles.size(), 4u);
    for (const auto& [gap, points] : tiles) {
      StudyDefinition plain = small_study(c.periodic, c.model);
      plain.gaps = {gap};
      const proxsim::StudyResult at_gap = run(plain);
      for (std::size_t n = 0; n < nx * ny; ++n)
        if (maps.gap_map[n] == gap) {
          ASSERT_NEAR(maps.intensity[n], at_gap.intensity[n], 1e-12) << gap << " " << n;
        }
    }
  }
}

TEST(GapMap, ATableIsInterpolatedBilinearlyAndHeldAtItsEdges) {
  const GapMap table{0, 0, 0, {0, 10}, {0, 4, 8}, {20, 21, 22, 24, 21, 21}};
  const struct {
    double x, y, gap;
  } points[] = {{0, 0, 20}, {10, 4, 24}, {5, 0, 20.5}, {5, 2, (20.5 + 23) / 2}, {-3, 9, 21}, {12, 6, (24 + 21) / 2.0}};
  for (const auto& p : points) EXPECT_DOUBLE_EQ(proxsim::gap_map_at(table, p.x, p.y), p.gap) << p.x << ", " << p.y;
}

TEST(GapMap, WhatTheMapCannotBeIsRefusedNamingItsKey) {
  const auto refusal = [](StudyDefinition d) -> std::string {
    try {
      StudyPlan::prepare(std::move(d));
    } catch (const proxsim::StudyError& e) {
      return e.what();
    }
    return "";
  };
  const struct {
    const char* name;
    GapMap map;
    Model model;
    const char* words;
  } faults[] = {
      {"a gap of 0 at a corner", GapMap{2, 0.4, 0, {}, {}, {}}, Model::fresnel,
       "exposure.gap_map gives a gap of 0 at the grid's corner (-5, -2)"},
      {"a descending axis", GapMap{0, 0, 0, {0, -1}, {0, 1}, {1, 1, 1, 1}}, Model::fresnel,
       "exposure.gap_map.x#2 -1 is not above the node before it"},
      {"a table short of gaps", GapMap{0, 0, 0, {0, 1}, {0, 1}, {1, 1, 1}}, Model::fresnel,
       "exposure.gap_map.gaps holds 3 gaps, not 2 rows of 2"},
      {"a negative gap", GapMap{0, 0, 0, {0, 1}, {0, 1}, {1, 1, -1, 1}}, Model::fresnel,
       "exposure.gap_map.gaps#2#1 is -1; it must be more than 0"},
      {"an exact finite wedge", GapMap{20, 5e-4, 0, {}, {}, {}}, Model::exact,
       "exposure.gap_map: a gap varying over a finite mask is taken by model = \"fresnel\""},
  };
  for (const auto& f : faults) {
    StudyDefinition d = small_study(false, f.model);
    d.gap_map = f.map;
    EXPECT_NE(refusal(d).find(f.words), std::string::npos) << f.name << ": " << refusal(d);
  }
  // Beside a travel of the gap, which averages every point over the same gaps.
  StudyDefinition d = small_study(true, Model::exact);
  d.gap_map = GapMap{20, 0, 0, {}, {}, {}};
  d.gap_travel = proxsim::GapTravel{20, 21, proxsim::GapTravel::Weight::uniform, 0};
  EXPECT_NE(refusal(d).find("give exposure.gap_travel or exposure.gap_map, not both"), std::string::npos) << refusal(d);
}

}  // namespace

// A gap varying over the field, cut into the tiles that run at one gap each: the points of
// the map whose gaps round to the same level, levels spaced so that no point's gap lies
// further from its tile's than the bound the model's tolerance allows (docs/models.md, "A
// varying gap").
#pragma once

#include <cstdint>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim::study {

struct GapLevels {
  double spacing = 0;              // between neighbouring levels
  std::vector<double> gaps;        // the levels the map's points fall on, ascending
  std::vector<std::uint32_t> tile;  // (ny, nx): the level each point runs at
  std::vector<double> point_gaps;  // (ny, nx): the gap each point runs at, gaps[tile]
};

// The largest distance of a point's gap from its tile's: the tolerance's phase over the
// band's largest spread of kz (docs/models.md), at the shortest line and smallest gap.
double gap_tile_bound(const StudyDefinition& definition, double smallest_gap);

// The map's tiles on the grid x, y; the definition holds a gap map.
GapLevels gap_levels(const StudyDefinition& definition, const std::vector<double>& x, const std::vector<double>& y);

}  // namespace proxsim::study

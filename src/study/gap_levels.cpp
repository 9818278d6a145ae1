// The tiles of a varying gap: each point's gap rounded to a lattice of levels, so that the
// tiles are the bands between the map's gap contours and there are as few gaps to plan as
// the gap's range over the field allows.
#include "study/gap_levels.h"

#include <algorithm>
#include <cmath>

#include "platform/numbers.h"
#include "waves/plane_waves.h"

namespace proxsim::study {

double gap_tile_bound(const StudyDefinition& definition, double smallest_gap) {
  double shortest = definition.spectrum.lines.front().wavelength;
  for (const SpectralLine& line : definition.spectrum.lines) shortest = std::min(shortest, line.wavelength);
  // A change dz of the gap turns each plane wave's phase by kz dz: the propagating ones have
  // kz from k0 (along the axis) to 0 (grazing), and the evanescent ones still above the floor
  // decay as exp(-kappa z) with kappa up to ln(1 / floor) / z. Their fields against one
  // another move by at most (k0 + kappa) dz, and an intensity of order one by about as much:
  // that spread times the gap's distance from its tile's is held to the model's tolerance.
  const double k0 = 2 * pi / shortest;
  const double kappa = std::log(1 / waves::evanescent_floor) / smallest_gap;
  return model_tolerance(definition) / (k0 + kappa);
}

GapLevels gap_levels(const StudyDefinition& definition, const std::vector<double>& x, const std::vector<double>& y) {
  const GapMap& map = *definition.gap_map;
  GapLevels levels;
  levels.point_gaps.resize(x.size() * y.size());
  for (std::size_t j = 0; j < y.size(); ++j)
    for (std::size_t i = 0; i < x.size(); ++i) levels.point_gaps[j * x.size() + i] = gap_map_at(map, x[i], y[j]);
  const auto [low, high] = std::minmax_element(levels.point_gaps.begin(), levels.point_gaps.end());
  const double lowest = *low, range = *high - *low;
  // Levels 2 x bound apart: a point rounds to the nearest, within the bound of it.
  levels.spacing = 2 * gap_tile_bound(definition, lowest);
  const std::size_t count = static_cast<std::size_t>(std::floor(range / levels.spacing + 0.5)) + 1;
  std::vector<std::uint32_t> used(count, 0);
  levels.tile.resize(levels.point_gaps.size());
  for (std::size_t n = 0; n < levels.point_gaps.size(); ++n) {
    const double steps = std::floor((levels.point_gaps[n] - lowest) / levels.spacing + 0.5);
    levels.tile[n] = static_cast<std::uint32_t>(std::min(steps, static_cast<double>(count - 1)));
    used[levels.tile[n]] = 1;
  }
  // Only the levels some point falls on are planned; the tiles renumbered onto them.
  std::vector<std::uint32_t> index(count, 0);
  for (std::size_t level = 0; level < count; ++level)
    if (used[level]) {
      index[level] = static_cast<std::uint32_t>(levels.gaps.size());
      // A constant map's one level is its gap itself, to the bit.
      levels.gaps.push_back(level == 0 ? lowest : lowest + static_cast<double>(level) * levels.spacing);
    }
  for (std::size_t n = 0; n < levels.tile.size(); ++n) {
    levels.tile[n] = index[levels.tile[n]];
    levels.point_gaps[n] = levels.gaps[levels.tile[n]];
  }
  return levels;
}

}  // namespace proxsim::study

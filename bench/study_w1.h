// W1, the study engine's benchmark problem: a 100 × 100 array of 2 µm contact holes at
// 4 µm pitch under the sheet's 81-point source (half-angle 0.03), i-line, gap 30 µm, on a
// 1001 × 1001 grid over the array, painted over a dark background.
#pragma once

#include <vector>

#include "proxsim/study.hpp"

namespace w1 {

constexpr int holes_per_side = 100;
constexpr double pitch = 4.0, hole = 2.0;
constexpr double wavelength = 0.365, gap = 30.0, half_angle = 0.03;
constexpr int grid_points = 1001;
constexpr double grid_from = -200.0, grid_to = 200.0;

// Hole k's centre along either axis; the array spans −199 µm to 199 µm.
inline double centre(int k) { return (k - (holes_per_side - 1) / 2.0) * pitch; }

inline std::vector<proxsim::Rectangle> holes() {
  std::vector<proxsim::Rectangle> rectangles;
  rectangles.reserve(holes_per_side * holes_per_side);
  for (int j = 0; j < holes_per_side; ++j)
    for (int i = 0; i < holes_per_side; ++i)
      rectangles.push_back({centre(i) - hole / 2,
                            centre(i) + hole / 2,
                            centre(j) - hole / 2,
                            centre(j) + hole / 2,
                            {1, 0}});
  return rectangles;
}

inline proxsim::StudyDefinition definition() {
  proxsim::StudyDefinition s;
  for (const proxsim::Rectangle& r : holes()) s.mask.shapes.emplace_back(r);
  s.mask.background = 0;
  s.mask.stacking = proxsim::Stacking::paint;
  s.spectrum.name = "i";
  s.spectrum.lines = {{wavelength, 1}};
  s.source.shape = proxsim::SourceShape::sheet;
  s.source.half_angle = half_angle;
  s.gaps = {gap};
  s.grid.x = {grid_from, grid_to, grid_points};
  s.grid.y = {grid_from, grid_to, grid_points};
  return s;
}

// The same under the exact scalar model.
inline proxsim::StudyDefinition exact_definition() {
  proxsim::StudyDefinition s = definition();
  s.model = proxsim::Model::exact;
  return s;
}

// A periodic cell of ten 2 µm holes (two rows of five at 4 µm pitch in a 20 × 8 µm cell),
// repeated without end, under W1's source, i-line, gap 30: a 1001 × 1001 map over 40 × 40 µm.
inline proxsim::StudyDefinition periodic_cell() {
  proxsim::StudyDefinition s = exact_definition();
  s.mask.shapes.clear();
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 5; ++i) {
      const double x = -8.0 + 4.0 * i, y = -2.0 + 4.0 * j;
      s.mask.shapes.emplace_back(proxsim::Rectangle{x - 1, x + 1, y - 1, y + 1, {1, 0}});
    }
  s.mask.lattice = proxsim::Lattice{{20, 0}, {0, 8}};
  s.grid.x = {-20, 20, 1001};
  s.grid.y = {-20, 20, 1001};
  return s;
}

}  // namespace w1

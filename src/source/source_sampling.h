// The illumination as a set of directions with weights.
//
// A partially coherent source is a spread of mutually incoherent plane waves; each tilt θ
// moves the pattern across the gap z by z θ, so the map is the source-weighted mean of
// shifted coherent images. Named shapes are sampled on a square lattice of directions,
// each lattice point weighted by the part of the source inside its cell, finely enough that
// a knife edge's image (a Manhattan mask's edges are all straight and along the axes) and
// the study's own map over its whole window, through the model's intensities, are within the
// tolerance of the continuous source's. The conventions are in docs/sources.md.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim::study {

// A sampled direction. For the sheet's disc, lattice_i and lattice_j are the point's
// integers, so that its shift is formed exactly as on the sheet path: ((i × z) × α) / 5.
struct Direction {
  double theta_x = 0, theta_y = 0;
  double weight = 0;  // weights sum to 1
  bool sheet_lattice = false;
  int lattice_i = 0, lattice_j = 0;
  double sheet_half_angle = 0;
};

inline double shift_x(const Direction& d, double gap) {
  return d.sheet_lattice ? ((static_cast<double>(d.lattice_i) * gap) * d.sheet_half_angle) / 5.0 : gap * d.theta_x;
}
inline double shift_y(const Direction& d, double gap) {
  return d.sheet_lattice ? ((static_cast<double>(d.lattice_j) * gap) * d.sheet_half_angle) / 5.0 : gap * d.theta_y;
}

// A product grid of points where a sampling is checked: every (x[i], y[j]).
struct CheckGrid {
  std::vector<double> x, y;
};

// What a model offers the check of a sampling on the study's own mask: its intensities under
// any set of directions. The check is otherwise the same for every model.
struct MapEvaluator {
  // intensity[j * grid.x.size() + i] at (grid.x[i], grid.y[j]) for the context's line
  // `line` and gap `gap`, under directions whose weights sum to 1.
  std::function<void(const std::vector<Direction>& directions, std::size_t line, std::size_t gap,
                     const CheckGrid& grid, double* intensity)>
      intensities;
  // The work of one point under one direction, in complex multiply-adds: what bounds the
  // check's time, counted rather than timed so that the sampling is the same on every machine.
  double work_per_point = 1;
  // Where one direction alone is cheap (a periodic mask's orders): the intensity under one
  // direction, weight 1, at sample_count values that give the map everywhere, for a line and
  // gap, and their work. With it the source is integrated cell by cell (source_cells.h).
  std::function<void(const Direction& direction, std::size_t line, std::size_t gap, double* samples)>
      direction_samples;
  std::size_t sample_count = 0;
  double work_per_direction = 1;
};

// What the sampling must hold to: the optics of every line and gap, how far from a mask
// corner along either axis the map's points lie (how far into its fringes an edge is seen), the
// map's window [x_from, x_to] x [y_from, y_to], and the model's intensities on the mask (none:
// the knife edge alone sizes the lattice).
struct SamplingContext {
  std::vector<double> wavelengths;
  std::vector<double> gaps;
  double reach = 0;
  // The offsets from the mask's corners, along either axis, that the map's points have:
  // intervals [near, far] of |point − corner| (empty: [0, reach]).
  std::vector<std::pair<double, double>> distances;
  double x_from = 0, x_to = 0, y_from = 0, y_to = 0;
  const MapEvaluator* evaluator = nullptr;
};

struct SampledSource {
  std::vector<Direction> directions;
  int lattice_steps = 0;        // lattice points per source radius (0: not a lattice)
  double estimated_error = 0;   // bound on the map's largest difference from the continuous source
  bool tolerance_met = true;
  bool mask_checked = false;    // held to the study's own mask over its whole window
  int check_lines = 0;          // checked along this many rows and columns (0: on a full grid)
  double check_spacing = 0;     // the check points' spacing along x and y (0: not checked)
  int cells = 0;                // cells of the source's quadrature (0: a lattice or the points given)
  double check_work = 0;        // what the check of the cells spent, in complex multiply-adds
  // Whether the directions stand for a continuous shape, with an error measured.
  bool measured() const { return lattice_steps > 0 || cells > 0; }
};

// Samples source (throws StudyError(input) for impossible parameters, and for angles of π/2
// or more, which are no direction). A named shape's lattice is refined until its error
// estimate is within the tolerance, or until the check's work would pass about a second.
SampledSource sample_source(const Source& source, const SamplingContext& context);
// The largest angle from the axis that any direction of the source can have (radians).
double largest_angle(const Source& source);
// The lattice of a named shape with exactly `steps` points per source radius, weights
// summing to 1 (no error measured).
std::vector<Direction> lattice_of(const Source& source, int steps);
// The lattice of a named shape with exactly `steps` points per source radius, and its
// knife-edge error in context: for showing how the sampling converges.
SampledSource sample_source_with_steps(const Source& source, const SamplingContext& context, int steps);

// The knife edge's intensity, averaged over a source's projection onto the edge normal:
// the continuous one by quadrature, and the sampled one by the directions' weights. The
// edge lies at x = 0, open toward +x; v is in Fresnel units s x, s = √(2 / (λ z)).
double knife_edge_continuous(const Source& source, double wavelength, double gap, double x);
double knife_edge_sampled(const std::vector<Direction>& directions, double wavelength, double gap, double x);

}  // namespace proxsim::study

// The illumination as a set of directions with weights.
//
// A partially coherent source is a spread of mutually incoherent plane waves; each tilt θ
// moves the pattern across the gap z by z θ, so the map is the source-weighted mean of
// shifted coherent images. Named shapes are sampled on a square lattice of directions,
// each lattice point weighted by the part of the source inside its cell, finely enough that
// a knife edge's image (the hardest case for a Manhattan mask: its edges are all straight
// and along the axes) is within the tolerance of the continuous source's.
#pragma once

#include <string>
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

// What the sampling must hold to: the optics of every line and gap, and the farthest a map
// point lies from a mask corner along either axis (how far into its fringes an edge is seen).
struct SamplingContext {
  std::vector<double> wavelengths;
  std::vector<double> gaps;
  double reach = 0;
};

struct SampledSource {
  std::vector<Direction> directions;
  int lattice_steps = 0;        // lattice points per source radius (0: not a lattice)
  double estimated_error = 0;   // knife-edge error against the continuous source
  bool tolerance_met = true;
  bool mask_checked = false;    // held to the study's own mask as well as to a knife edge
};

// Samples source (throws StudyError(input) for impossible parameters).
SampledSource sample_source(const Source& source, const SamplingContext& context);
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

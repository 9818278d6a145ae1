// The exact field of a finite mask at a few points, straight from the angular-spectrum
// integral, with nothing periodic about it:
//   U(r) = b H(k_t) + (1 / 4π²) ∫∫ S(q − k_t) H(q) e^{i (q − k_t)·r} d²q,
// in polar coordinates about q = 0, where the propagator is round: ρ = k0 sin t over the
// propagating waves (kz = k0 cos t, smooth in t through the branch point at ρ = k0) and
// ρ = k0 cosh s over the evanescent ones (H = e^{−z k0 sinh s}, followed down to a
// millionth of the tolerance), both by composite Gauss–Legendre panels sized to the phase
// the integrand turns through (graded in s, where it turns ever faster), and the angle by
// the trapezoidal rule, which converges geometrically for a periodic analytic integrand.
// It costs a few hundred thousand spectrum evaluations per direction for a mask of a few
// µm, independent of the number of points: the engine uses it for small grids and single
// points, where the periodic transform would be mostly margin.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "mask/mask_content.h"

namespace proxsim::exact {

using namespace mask;


struct DirectPlan {
  std::vector<double> qx, qy, weight;  // nodes of the q integral, weights with 1 / 4π² and ρ dρ dφ
  std::vector<std::complex<double>> propagator;  // H(q) at each node
  double k0 = 0, gap = 0;  // which the background's own plane wave crosses
};

// The nodes for one line and gap, for points within `reach` of every part of the mask
// (the largest distance between a point and the content), for intensities to `tolerance`
// (which sets how far the evanescent waves are followed).
DirectPlan direct_plan(double wavelength, double gap, double reach, double tolerance);

// How many nodes direct_plan makes (for choosing between the methods and for memory).
std::size_t direct_nodes(double wavelength, double gap, double reach, double tolerance);

// Bytes a plan takes per node, and what direct_field holds per node beside it.
inline constexpr std::size_t direct_plan_bytes_per_node = 3 * sizeof(double) + sizeof(std::complex<double>);
inline constexpr std::size_t direct_field_bytes_per_node = 2 * sizeof(double) + sizeof(std::complex<double>);

// The field (relative to the tilted incident wave, whose phase e^{i k_t·r} is left out) at
// the points, for the tilt k_t.
void direct_field(const MaskContent& content, const DirectPlan& plan, double ktx, double kty, const double* x,
                  const double* y, std::size_t count, std::complex<double>* field);

}  // namespace proxsim::exact

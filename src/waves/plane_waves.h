// Plane waves as both spectral engines carry them: the tilt of a direction, the band of
// plane waves that matter across a gap, and the exact propagator that carries each.
#pragma once

#include <cmath>
#include <complex>

#include "source/source_sampling.h"

namespace proxsim::waves {

// Evanescent waves are kept while they keep more than this of their amplitude across the
// gap. A wave left out changes an intensity of order one by about twice this, 2e-13: far
// below any tolerance a study may ask (1e-8 at the finest, [exposure] tolerance), so the
// floor does not follow it, and near the rounding of a sum of thousands of plane waves; a
// lower floor would only widen the band (κ = ln(1 / floor) / z grows with it).
inline constexpr double evanescent_floor = 1e-13;

// The band of one line and gap: the largest |k| whose plane wave still matters, k0 and the
// evanescent waves whose decay exp(−z √(|k|² − k0²)) stays above the floor.
inline double band(double k0, double gap) {
  const double kappa = std::log(1 / evanescent_floor) / gap;
  return std::sqrt(k0 * k0 + kappa * kappa);
}

// The exact propagator across the gap for a plane wave of transverse wavevector q (|q|² =
// q2): exp(i z √(k0² − q²)), a phase while it propagates and a decay once evanescent.
inline std::complex<double> propagator(double k0, double q2, double gap) {
  const double k02 = k0 * k0;
  if (q2 <= k02) return std::polar(1.0, gap * std::sqrt(k02 - q2));
  return {std::exp(-gap * std::sqrt(q2 - k02)), 0.0};
}

// The tilt of a direction as the transverse wavevector of its plane wave, radians per unit:
// −k0 sin|θ| θ/|θ|, so that across the gap it moves the pattern toward smaller
// coordinates, as the Fresnel model's shift gap × θ does for small angles.
void tilt_wavevector(const study::Direction& d, double k0, double& kx, double& ky);

}  // namespace proxsim::waves

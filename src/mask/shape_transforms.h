// Closed-form spectra of the mask's shapes: S(k) = ∫∫_shape exp(−i k·r) dA, the Fourier
// transform of the shape's indicator, evaluated exactly at any transverse wavevector k, so
// the mask is never rasterised and nothing aliases.
#pragma once

#include <complex>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim::mask {

using complex = std::complex<double>;

// ∫_0^X exp(−i k x) dx = (1 − e^{−ikX}) / (ik) = sin(kX)/k − 2i sin²(kX/2)/k, and X at
// k = 0. Written with sin² (kX/2) so that small kX loses nothing to 1 − cos.
complex edge_integral(double k, double x);

// A polygon with straight edges at any angle, by the divergence theorem:
//   S(k) = (i / |k|²) Σ_edges (kx Δy − ky Δx) e^{−i k·m} sinc(k·Δ / 2),
// Δ the edge vector, m its midpoint, for a counter-clockwise outline; its area at k = 0.
// Vertices are taken relative to the first, so a polygon far from the origin loses no
// digits; a clockwise outline is reversed.
complex polygon_spectrum(const std::vector<Point>& points, double kx, double ky);

// A disc of radius R: S(k) = 2π R J1(|k| R) / |k|, π R² at k = 0 (without the phase of its
// centre, e^{−i k·c}).
double disc_spectrum(double radius, double k);

// A half disc of radius R about the origin on the side of the unit vector (ux, uy) (a path's
// round end), by the divergence theorem over its boundary: the diameter in closed form and
// the arc by Gauss–Legendre panels sized to the phase, ∫ (k·n) e^{−ik·R n} R dφ; for
// |k| R < 1/2, where the boundary sum cancels, its area integral by Gauss–Legendre in
// polar coordinates. Without the phase of its centre.
complex half_disc_spectrum(double radius, double ux, double uy, double kx, double ky);

// The 16-point Gauss–Legendre rule on [−1, 1] (Newton on P16 from the Chebyshev guesses),
// shared by the half disc's arc and the direct integral's panels.
struct GaussLegendre16 {
  double node[16], weight[16];
};
const GaussLegendre16& gauss_legendre_16();

// The signed area of a closed outline (positive counter-clockwise).
double signed_area(const std::vector<Point>& points);

// Whether every edge of the closed outline is parallel to an axis.
bool is_manhattan(const std::vector<Point>& points);

}  // namespace proxsim::mask

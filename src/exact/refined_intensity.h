// What prints under the exact model for a finite mask: the exact intensity of one gap on a
// refined grid over each tile's map points, made from the tile's series, and read at any
// point between its samples by band-limited interpolation.
//
// On a tile each direction's field is the series U(X) = Σ c_mn H(k_mn + k_t) e^{i k_mn·X},
// whose plane waves lie within the band |k_mn + k_t| ≤ κ; |U|², and so the intensity summed
// over directions and lines, holds only wavevectors within ±2κ along each axis. Sampled at
// a step h = π / (σ 2κ) with σ > 1 it is given anywhere between its samples by a windowed
// sinc of `refined_taps` samples (below). The samples come from the series as the map's do:
// the series folded onto the period's grid and transformed (finite_engine.cpp's method with
// a finer grid and only the window's points made, window_transform.h), along each axis
// either at the step h itself or at 2h, where the field, of band κ, is sampled as finely
// against its own Nyquist step and the grid's odd points are the same windowed sinc of the
// field's samples.
#pragma once

#include <cstddef>
#include <vector>

namespace proxsim::exact {

// The oversampling of the refined grid against the intensity's Nyquist step π / (2κ), and
// the taps of its interpolation along each axis (and of the field's, at 2h, against its own
// Nyquist step π / κ): a windowed sinc whose window is
// exp(β (√(1 − (2s / taps)²) − 1)) with β = π (taps / 2)(1 − 1 / σ), the width of the band
// between the intensity's highest wavevector and the first alias of the samples' lowest,
// so that both the band's loss and the alias' leakage fall as e^{−β}. Measured on random
// band-limited signals: at σ = 1.25, 80 taps interpolate within 8e-13 of the largest value
// (64 within 1.6e-10); 1e-12 takes 48 taps at σ = 1.5 and 32 at σ = 2. The grid's
// transforms, the cost, grow as σ; the taps, read per point (thousands of points against
// millions of plane waves), as 1 / (1 − 1 / σ): the smaller σ.
constexpr double refined_oversampling = 1.25;
constexpr int refined_taps = 80;

// One tile's refined grid: values at (x0 + i hx, y0 + j hy), x fastest. An axis of one
// point (hx or hy zero) holds only the map's own coordinate along it.
struct RefinedGrid {
  double x0 = 0, y0 = 0, hx = 0, hy = 0;
  std::size_t nx = 0, ny = 0;
  std::vector<double> values;
};

// The windowed sinc's weight of a sample at s grid steps from the point.
double refined_tap_weight(double s);

// The grid's intensity at (x, y) from the samples within refined_taps / 2 steps of it;
// false (value untouched) where those reach past the grid, or off an axis of one point.
bool refined_value(const RefinedGrid& grid, double x, double y, double& value);

}  // namespace proxsim::exact

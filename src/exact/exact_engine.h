// The exact scalar model for a finite mask: the field behind a thin mask as its angular
// spectrum, every plane wave carried across the gap by the exact propagator exp(i kz z),
// kz = √(k0² − |k|²) (imaginary and decaying for the evanescent waves), and every direction
// of the source an exact tilted plane wave.
//
// The mask is cut to what reaches each tile of the map (the margin, derived from how fast an
// edge's wave falls off in the exact model), made periodic with a period that keeps its
// copies beyond that reach, and its spectrum sampled on the period's lattice of wavevectors,
// folded onto the map's own grid and transformed (FFTW): the map points get the periodic
// field's values exactly, with no interpolation. Small grids and single points take the
// angular-spectrum integral directly. The spectra of the shapes come from mask/, the medium
// below the gap from waves/transfer.h.
#pragma once

#include <memory>

#include "engine/engine.h"

namespace proxsim::exact {

using engine::Engine;
using engine::EngineInputs;
using waves::Medium;

// Throws StudyError(input) for shapes the model cannot take (overlapping free-form shapes
// under stacking "paint"), StudyError(memory) above the limit.
std::unique_ptr<Engine> prepare_finite(EngineInputs inputs);

// The margin of the exact model: the distance D beyond which a straight edge's wave, of
// amplitude (z / D) √(λ / D) / (2π) |Δt|, changes no intensity by more than tolerance,
// plus the largest shift gap × tan θ of the source's directions. In the study's unit.
// The tolerance is the model's (model_tolerance): D grows as tolerance^(-2/3), a decade
// finer costs a margin 4.6 times as wide. The rest of the model's accuracy does not follow
// it, being far below its finest, 1e-8: the evanescent floor (waves/plane_waves.h, 2e-13
// of the intensity), the direct integral's Gauss–Legendre panels (16 nodes across at most
// 2 rad of phase: to rounding) and its deeper floor, the half disc's arc quadrature (the
// same), and the phases' polynomial sine and cosine (2.3e-16).
double exact_margin(double gap, double wavelength, double transmission_step, double tolerance, double tilt);

}  // namespace proxsim::exact

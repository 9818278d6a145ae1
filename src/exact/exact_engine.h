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
double exact_margin(double gap, double wavelength, double transmission_step, double tolerance, double tilt);

}  // namespace proxsim::exact

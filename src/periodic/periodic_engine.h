// A periodic mask (period or lattice in the study) through its discrete diffraction orders,
// under either model: the orders propagate exactly or paraxially, as the plan chooses. The
// intensity averaged over the source is itself a Fourier series whose coefficients are the
// orders' autocorrelation, summed over the map as a separable product; its cost does not
// depend on how many cells the map covers.
#pragma once

#include <memory>

#include "engine/engine.h"

namespace proxsim::periodic {

// How each order crosses the gap: exp(i kz z) with kz = √(k0² − |k|²) (the exact model), or
// exp(−i z |k|² / 2k0) (the Fresnel model, where a direction then shifts the pattern by
// gap × θ as in the Fresnel engine).
enum class Propagation { exact, paraxial };

// Throws StudyError(input) for a cell the orders cannot describe, StudyError(memory) above
// the limit.
std::unique_ptr<engine::Engine> prepare_periodic(engine::EngineInputs inputs, Propagation propagation);

}  // namespace proxsim::periodic

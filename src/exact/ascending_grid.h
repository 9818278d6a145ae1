// A map's grid may run from its larger end (a study's grid allows from > to). The exact
// engine's tiles, periods and clip boxes are laid out from a grid's first point to its
// last, so it plans and runs on the same points taken in ascending order, and hands its
// maps back in the grid's own order.
#pragma once

#include <memory>

#include "engine/engine.h"

namespace proxsim::exact {

// The engine `make` gives for the inputs with each axis ascending, behind a face that
// reverses its maps along the axes that were descending. Inputs already ascending are
// passed straight to `make`.
std::unique_ptr<engine::Engine> on_ascending_grid(engine::EngineInputs inputs, const engine::EngineMaker& make);

}  // namespace proxsim::exact

// The map of a varying gap, tile by tile at each tile's gap (gap_levels.h).
#pragma once

#include <vector>

#include "engine/engine.h"
#include "study/gap_levels.h"

namespace proxsim::study {

// Fills result.intensity (ny, nx) with every point at its tile's gap, the engine planned for
// the levels' gaps; throws StudyError(stopped) when the progress asks to stop.
void run_gap_map(const StudyDefinition& definition, const engine::Engine& engine, const GapLevels& levels, const std::vector<double>& x,
                 const std::vector<double>& y, const RunOptions& options, StudyResult& result);

}  // namespace proxsim::study

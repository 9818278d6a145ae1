// The Fresnel model's study engine: the painted mask's corner products.
//
// The field behind the painted mask, for one line, gap and direction, is
//   U(x_i, y_j) = b + Σ_a Q[a][i] P[j][a],   Q[a][i] = E(s ((X_a − x_i) − O_x)),
//   P[j][a] = Σ_b M_ab E(s ((Y_b − y_j) − O_y))   (M with 1/(2i) folded in),
// a dense complex product of depth K (the distinct corner coordinates of one axis) after a
// sparse one. Q depends only on the x shift and P only on the y shift, so both are tabulated
// once per distinct shift and shared by every direction that has it. The intensity kernel
// forms 2 × 8 blocks of the product and squares them at once. The axis with fewer distinct
// corners becomes the product's depth.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "mask/corner_classes.h"
#include "mask/corner_matrix.h"

namespace proxsim::fresnel_model {

// The mask painted once into its corner matrix and gathered into classes: what every engine
// of the plan (the source's probe, the final one) shares.
struct PaintedMask {
  mask::CornerMatrix corners;
  mask::Oriented oriented;
  std::size_t rectangles = 0;  // after polygons were cut into rectangles
};

// Paints shapes (in painting order; no circles, which the definition refuses under this model) over
// the definition's background. Throws StudyError(input) for a polygon that is not Manhattan,
// naming the shape.
std::shared_ptr<const PaintedMask> paint_mask(const std::vector<Shape>& shapes, const StudyDefinition& definition,
                                              bool reduce_corners);

// How far into the edges' fringes the map sees: for each corner the span of offsets from it
// that the grid's points have along its axis, joined where they overlap, and the farthest.
struct FringeReach {
  double reach = 0;
  std::vector<std::pair<double, double>> distances;
};
FringeReach fringe_reach(const PaintedMask& mask, const std::vector<double>& x, const std::vector<double>& y);

// The engine over a painted mask. inputs.shapes is not used (the mask is painted); with no
// directions the engine serves only check_intensities, as the source's probe. Throws
// StudyError(memory) when a run on every core would pass inputs.memory_limit; `block_bytes`
// bounds one block's tables (0: a quarter of the limit, at least 64 MiB).
std::unique_ptr<engine::Engine> prepare_fresnel(engine::EngineInputs inputs, std::shared_ptr<const PaintedMask> mask,
                                                std::size_t block_bytes);

}  // namespace proxsim::fresnel_model

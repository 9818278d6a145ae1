// A polygon's outline must be simple: no two of its edges cross. A crossing outline (a bow
// tie) winds +1 round one lobe and −1 round the other, so the two ways the mask is made
// would read it differently (the exact model's edge sums add the lobes with opposite
// signs; the painting's winding rule covers both), and neither is what was drawn.
#pragma once

#include <cstddef>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim::mask {

// Throws StudyError(input) naming the shape by its number from 1 and the first two edges
// found that cross (their interiors meet at one point, each passing to the other's far
// side); edges that touch, meet at a vertex or run along each other are allowed, as a
// layout's polygons with cut lines have them. `points` is the outline, closed or not.
void check_edges_do_not_cross(const std::vector<Point>& points, std::size_t shape_number);

}  // namespace proxsim::mask

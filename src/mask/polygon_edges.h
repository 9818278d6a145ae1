// A polygon whose outline is summed as it winds must be simple: no two of its edges cross.
// A crossing outline (a bow tie) winds +1 round one lobe and −1 round the other, and the
// exact model's spectrum of an oblique polygon, or any polygon's edges under stacking
// "add", would add its lobes with opposite signs. (The painting of a Manhattan outline
// covers where its winding is not zero, the union of its lobes, as a layout means a path
// that doubles back on itself.)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim::mask {

// Throws StudyError(input) naming the shape as `shape` says ("shape 3", a layout's element)
// and the first two edges found that cross (their interiors meet at one point, each passing to the other's far
// side); edges that touch, meet at a vertex or run along each other are allowed, as a
// layout's polygons with cut lines have them. `points` is the outline, closed or not.
void check_edges_do_not_cross(const std::vector<Point>& points, const std::string& shape);

}  // namespace proxsim::mask

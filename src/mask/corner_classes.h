// The painted corner matrix gathered into classes of proportional rows, along the axis
// that makes the fewest: the depth of the Fresnel engine's product and the rank of the exact
// model's separable spectrum alike.
#pragma once

#include <cstddef>
#include <vector>

#include "mask/corner_matrix.h"

namespace proxsim::mask {

// The corner matrix seen with the product's depth along one axis, its rows (the depth
// axis's corners) gathered into classes of proportional rows.
//
// Rows of M that are multiples of one another, row_a = λ_a · pattern_c, need only one
// depth entry between them: U = b + Σ_c (Σ_{a∈c} λ_a Q[a][i]) (pattern_c · Ey[j]). A
// regular array of identical features has one class per feature column, or one in all
// (every x corner of a hole array sees the same y pattern, with λ = ±1), so its product
// shrinks from the corners to the classes. Rows join a class only when their ratios to
// the first entry agree bit for bit, so the sums differ from the full product by rounding
// alone.
struct Oriented {
  bool depth_along_x = true;
  std::vector<double> depth_corners, other_corners;
  std::vector<int> class_of;              // per depth corner
  std::vector<double> scale_re, scale_im;  // λ per depth corner
  std::size_t classes = 0;
  // The classes' patterns, compressed by class: entries row_start[c] .. row_start[c + 1] − 1.
  std::vector<std::size_t> row_start;
  std::vector<int> column;
  std::vector<double> value_re, value_im;
};

// The orientation whose depth (classes) is smaller; with no reduction, the axis with fewer
// corners.
Oriented orient(const CornerMatrix& m, bool reduce);

}  // namespace proxsim::mask

// The painted mask as its signed corner matrix.
//
// A mask whose transmission is piecewise constant on the cells of a rectilinear grid of
// corner coordinates X_a, Y_b has, behind it, the field
//   U(x, y) = b + Σ_a Σ_b M_ab E(s (X_a − x)) E(s (Y_b − y)) / (2i),
// with E = C + iS and M the second difference across the cells of (transmission − b): the
// corners where pieces meet cancel, and only the outline of each painted region is left.
// M is sparse: a few entries per shape, whatever the grid.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim::mask {

struct CornerMatrix {
  std::vector<double> x;  // distinct corner x coordinates, ascending
  std::vector<double> y;  // distinct corner y coordinates, ascending
  // Rows by x index in compressed form: entries row_start[a] .. row_start[a + 1] − 1 of
  // column (a y index) and value belong to X_a. Values already carry the factor 1/(2i).
  std::vector<std::size_t> row_start;
  std::vector<int> column;
  std::vector<double> value_re, value_im;
  complex background{0, 0};
  std::size_t entries() const { return column.size(); }
};

struct PaintStatistics {
  std::size_t rectangles = 0;  // after polygons were cut into rectangles
  std::size_t polygons = 0;
};

// Paints shapes (in order) over background into the corner matrix: with Stacking::paint a
// later shape replaces an earlier one where they overlap; with Stacking::add every shape's
// field adds, rectangles integrated from x1 to x2 and y1 to y2 as given. Throws
// StudyError(input) for a non-finite (NaN) coordinate, a polygon that is not closed and
// Manhattan, naming the shape by its number (from 1) in `shape_names`' terms.
CornerMatrix paint_corner_matrix(const std::vector<Shape>& shapes, complex background, Stacking stacking,
                                 PaintStatistics* statistics = nullptr);

// The Manhattan polygon cut into rectangles that do not overlap (inside: nonzero winding).
// Throws StudyError(input) naming shape_number when the polygon is not Manhattan.
std::vector<Rectangle> polygon_rectangles(const Polygon& polygon, std::size_t shape_number);

}  // namespace proxsim::mask

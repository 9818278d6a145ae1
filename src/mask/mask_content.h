// The mask as the exact model sees it: the Manhattan shapes painted into the signed corner
// matrix and gathered into classes (a separable, low-rank spectrum), and the free-form
// shapes (polygons at any angle, circles) each with its own closed-form spectrum, over
// the background.
#pragma once

#include <complex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "proxsim/study.hpp"
#include "mask/corner_classes.h"
#include "mask/corner_matrix.h"

namespace proxsim::mask {

struct Box {
  double x_from = 0, x_to = 0, y_from = 0, y_to = 0;
};

// The smallest box holding a shape: a circle's square, a polygon's vertices' bounds.
Box bounds_of(const Shape& shape);

struct FreePolygon {
  std::vector<Point> points;
  complex weight;  // transmission − the transmission below it
  Box bounds;
};

struct FreeCircle {
  Point centre;
  double radius = 0;
  complex weight;
};

struct FreeHalfDisc {
  Point centre;
  double radius = 0;
  double ux = 1, uy = 0;  // the side it lies on
  complex weight;
};

struct MaskContent {
  complex background{0, 0};
  CornerMatrix corners;
  Oriented classes;
  std::vector<FreePolygon> polygons;
  std::vector<FreeCircle> circles;
  std::vector<FreeHalfDisc> half_discs;  // round ends of layout paths
  std::optional<Box> extent;  // of everything that differs from the background
  std::size_t manhattan_shapes = 0;
};

// Names shape n (from 0, in painting order, a layout's round ends numbered after the
// shapes) in a refusal: "shape 3 (a circle)", or where a layout holds it.
using ShapeNames = std::function<std::string(std::size_t)>;

// Paints shapes over background. Free-form shapes may not overlap any other shape under
// stacking "paint" (their painting would need the boolean geometry of curved and oblique
// outlines); under "add" everything adds. When clip is given, every shape is cut to it (what
// lies beyond cannot reach the tile it serves) and all coordinates are taken relative to
// origin. Throws StudyError(input) naming the shapes as `names` does, without it by their
// numbers from 1.
MaskContent build_mask_content(const std::vector<Shape>& shapes, complex background, Stacking stacking,
                               const std::optional<Box>& clip, Point origin,
                               const std::vector<RoundEnd>& round_ends = {}, const ShapeNames& names = {});

// Whether two shapes share area (touching along an edge or at a point does not count).
bool shapes_share_area(const Shape& a, const Shape& b);

// Whether any shape is a circle or a polygon with an oblique edge.
bool has_free_shapes(const std::vector<Shape>& shapes);

// The spectrum of (T − background) at the wavevectors kx[m] × ky[n]:
// out[n * kx.size() + m] = ∫∫ (T − b) e^{−i(kx x + ky y)} dA.
void mask_spectrum(const MaskContent& content, const std::vector<double>& kx, const std::vector<double>& ky,
                   complex* out);

// The same row by row: row(n, values) gets S(kx[m], ky[n]) for every m, n in turn, without
// the whole table in memory.
void mask_spectrum_rows(const MaskContent& content, const std::vector<double>& kx, const std::vector<double>& ky,
                        const std::function<void(std::size_t, const complex*)>& row);

// The same at count arbitrary wavevectors (kx[k], ky[k]).
void mask_spectrum_at(const MaskContent& content, const double* kx, const double* ky, std::size_t count, complex* out);

// The transmission at one point, the mean of the two sides on an edge of a Manhattan
// shape (the limit of the field as the gap closes).
complex mask_transmission(const MaskContent& content, double x, double y);

}  // namespace proxsim::mask

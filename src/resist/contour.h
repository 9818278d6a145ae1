// Printed contours: the curve where dose × I = threshold on a map, as polygons.
//
// The map's grid only says where the curve is: it crosses every grid edge whose two ends
// lie on either side of the level, and marching squares joins those crossings into rings.
// Where each kept vertex lies is then found on the exact intensity, by root finding along
// its grid edge through an intensity callable, to the precision of the CDs (a bracket of
// 1e-10 of the unit). Nothing here knows which model made the map or the callable: any
// map with a callable that gives the same intensity at any point will do.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "proxsim/study.hpp"
#include "resist/stop_token.h"

namespace proxsim {

// A map of one intensity: values (ny, nx) row-major, x fastest; each axis increasing or
// decreasing (a grid written from its larger end), the contours the same either way.
struct MapView {
  const double* x = nullptr;
  std::size_t nx = 0;
  const double* y = nullptr;
  std::size_t ny = 0;
  const double* values = nullptr;
  double at(std::size_t i, std::size_t j) const { return values[j * nx + i]; }
};

// Grid points i_from..i_to, j_from..j_to (inclusive) of a map: where to trace.
struct GridWindow {
  std::size_t i_from = 0, i_to = 0, j_from = 0, j_to = 0;
};

// The exact intensity at count points (x[k], y[k]), the same that made the map.
using PointIntensity = std::function<void(const double* x, const double* y, std::size_t count, double* out)>;

// One connected piece of a contour. The exposed side (I ≥ level) is always on the left:
// a closed ring around an exposed island runs counterclockwise (area > 0), one around an
// unexposed island clockwise (area < 0). An open piece enters the traced window at its
// first point and leaves it at its last, both on the window's border.
struct ContourRing {
  std::vector<Point> points;  // the simplified polygon, every vertex on the exact contour;
                              // a closed ring does not repeat its first point
  bool closed = true;
  // Of the full polygon through every grid-edge crossing, before simplification: closed
  // rings only (0 for open pieces).
  double area = 0;       // signed, as above
  double centroid_x = 0, centroid_y = 0;
  double perimeter = 0;
  double box_x_from = 0, box_x_to = 0, box_y_from = 0, box_y_to = 0;  // of the full polygon
  int parent = -1;  // closed rings: the innermost closed ring this one lies in, or -1
  std::vector<Point> full;  // every grid-edge crossing, in order (exact where kept)
};

struct Contour {
  double level = 0;
  std::vector<ContourRing> rings;
  std::size_t crossings = 0;   // grid-edge crossings traced
  std::size_t refined = 0;     // vertices placed on the exact intensity
  std::size_t evaluations = 0; // exact intensity values that took
};

// The contour of map at level inside window (the whole map when null), simplified so
// that every grid-edge crossing lies within tolerance (in the map's unit) of the
// polygon, with every kept vertex refined on intensity. Where the map holds NaN (a
// mask edge at gap 0) the point counts as below the level. `stop` is checked at every row of
// cells and every ring.
Contour trace_contour(const MapView& map, double level, const PointIntensity& intensity, double tolerance,
                      const GridWindow* window = nullptr, const StopToken& stop = StopToken::never());

// Whether (x, y) lies inside the closed polygon (even-odd rule).
bool polygon_contains(const std::vector<Point>& polygon, double x, double y);

// The region where I ≥ level inside the traced window, as polygons with holes: closed
// rings around exposed islands, and the exposed parts along the window's border closed by
// the border itself (those edges are the map's edge, not the print's). Outer boundaries
// counterclockwise, holes clockwise.
struct RegionPolygon {
  std::vector<Point> outer;
  std::vector<std::vector<Point>> holes;
};
std::vector<RegionPolygon> exposed_region(const Contour& contour, const MapView& map,
                                          const GridWindow* window = nullptr);

// The signed area of a closed polygon (counterclockwise positive).
double polygon_area(const std::vector<Point>& polygon);

}  // namespace proxsim

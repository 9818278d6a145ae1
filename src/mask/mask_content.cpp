/*
 * Turns a list of shapes into mask content and evaluates that content as a spectrum or as a
 * transmission at a point. Building checks the shapes, refuses forbidden overlaps under paint
 * stacking, cuts the rest to the clip box and moves them to the origin. Manhattan shapes then go
 * through the painter into a corner matrix, which is factored into classes, while circles, oblique
 * polygons and round ends are kept as separate items weighted by their transmission less the
 * background. The spectrum functions sum the factored matrix and these items and leave out the
 * uniform background; the point evaluation reads the corner matrix itself and adds the background
 * back.
 */
#include "mask/mask_content.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

// Boost.Geometry's intersection (1.74) trips GCC 12's maybe-uninitialized analysis inside
// its rescaling policy, a known false alarm in the library's own code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include "mask/polygon_edges.h"
#include "mask/shape_transforms.h"
#include "platform/numbers.h"

namespace proxsim::mask {
namespace {

namespace bg = boost::geometry;
using BgPoint = bg::model::d2::point_xy<double>;
using BgPolygon = bg::model::polygon<BgPoint>;

[[noreturn]] void refuse(const std::string& message) { throw StudyError(StudyError::Kind::input, message); }

// Free shapes bypass the corner matrix, which can represent nothing but axis-parallel outlines.
// Both the overlap check and the cutting depend on this split, so a new shape kind has to be
// placed on one side of it here.
bool is_free(const Shape& shape) {
  if (std::holds_alternative<Circle>(shape)) return true;
  if (const Polygon* p = std::get_if<Polygon>(&shape)) return !is_manhattan(p->points);
  return false;
}

std::vector<Point> closed_outline(const std::vector<Point>& points) {
  std::vector<Point> outline = points;
  // A square given as five points with the first repeated becomes four. Callers join the last
  // vertex to the first by index modulo the size, so a kept duplicate would add an edge of zero
  // length and count as an extra vertex. The comparison is exact: a nearly closed outline keeps
  // its last point.
  if (outline.size() > 1 && outline.front().x == outline.back().x && outline.front().y == outline.back().y)
    outline.pop_back();
  return outline;
}

bool boxes_overlap(const Box& a, const Box& b) {
  // Strict comparisons make boxes that merely touch count as apart: for x ranges 0 to 2 and 2 to
  // 5, the test 2 < 2 fails.
  return a.x_from < b.x_to && b.x_from < a.x_to && a.y_from < b.y_to && b.y_from < a.y_to;
}

BgPolygon as_bg_polygon(const Shape& shape) {
  BgPolygon polygon;
  if (const Rectangle* r = std::get_if<Rectangle>(&shape)) {
    const Box b = bounds_of(shape);
    for (const Point& q : {Point{b.x_from, b.y_from}, Point{b.x_to, b.y_from}, Point{b.x_to, b.y_to}, Point{b.x_from, b.y_to}})
      bg::append(polygon.outer(), BgPoint(q.x, q.y));
    (void)r;
  } else {
    for (const Point& q : closed_outline(std::get<Polygon>(shape).points)) bg::append(polygon.outer(), BgPoint(q.x, q.y));
  }
  // Boost's default polygon is closed and clockwise, while the corners above run counterclockwise
  // and the outline is open. Correcting closes the ring and fixes its direction, without which the
  // intersection and the area would be unreliable.
  bg::correct(polygon);
  return polygon;
}

double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  // t is the position of p's projection along the segment, 0 at a and 1 at b; clamping it picks
  // the nearer end when the projection falls outside. A segment of zero length takes t = 0, which
  // gives the distance to a and avoids dividing by zero.
  double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Even-odd test: counts the edges crossed by a ray from p towards larger x, so the direction of
// the outline does not matter.
bool polygon_contains(const std::vector<Point>& outline, Point p) {
  bool inside = false;
  const std::size_t n = outline.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point& a = outline[i];
    const Point& b = outline[j];
    // An edge counts when exactly one of its ends lies above p.y. A vertex at the ray's height is
    // therefore not counted twice where the outline passes through it, and a horizontal edge is
    // skipped before its zero height could be a divisor.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// Whether two shapes share area (touching along an edge or at a point does not count).
bool shapes_overlap(const Shape& a, const Shape& b) {
  const Circle* ca = std::get_if<Circle>(&a);
  const Circle* cb = std::get_if<Circle>(&b);
  if (ca && cb) return std::hypot(ca->centre.x - cb->centre.x, ca->centre.y - cb->centre.y) < ca->radius + cb->radius;
  if (ca || cb) {
    const Circle& c = ca ? *ca : *cb;
    const Shape& other = ca ? b : a;
    std::vector<Point> outline;
    if (std::holds_alternative<Rectangle>(other)) {
      const Box r = bounds_of(other);
      outline = {{r.x_from, r.y_from}, {r.x_to, r.y_from}, {r.x_to, r.y_to}, {r.x_from, r.y_to}};
    } else {
      outline = closed_outline(std::get<Polygon>(other).points);
    }
    // A circle and an outline share area if the centre lies inside the outline or an edge comes
    // nearer to the centre than the radius. The second test also finds an outline lying wholly
    // within the circle. The factor just below 1 keeps a tangent edge from counting through
    // rounding.
    if (polygon_contains(outline, c.centre)) return true;
    for (std::size_t v = 0; v < outline.size(); ++v)
      if (distance_to_segment(c.centre, outline[v], outline[(v + 1) % outline.size()]) < c.radius * (1 - 1e-12)) return true;
    return false;
  }
  const BgPolygon pa = as_bg_polygon(a), pb = as_bg_polygon(b);
  std::vector<BgPolygon> common;
  bg::intersection(pa, pb, common);
  double area = 0;
  for (const BgPolygon& p : common) area += bg::area(p);
  // The threshold is relative to the smaller shape, so slivers that rounding leaves along a shared
  // edge are ignored at whatever scale the coordinates have.
  return area > 1e-12 * std::min(std::fabs(bg::area(pa)), std::fabs(bg::area(pb)));
}

const char* shape_kind(const Shape& shape) {
  if (std::holds_alternative<Circle>(shape)) return "circle";
  if (std::holds_alternative<Rectangle>(shape)) return "rectangle";
  return "polygon";
}

// The polygon cut to a box (Sutherland–Hodgman against its four sides; the box is convex).
std::vector<Point> clip_polygon(const std::vector<Point>& outline, const Box& box) {
  std::vector<Point> current = outline;
  // One pass keeps the vertices inside one side of the box and inserts a point wherever an edge
  // passes through that side. A concave outline that falls into several pieces stays one ring, its
  // pieces joined along the side by edges running both ways, which enclose no area.
  auto clip_side = [&](auto inside, auto cross) {
    std::vector<Point> next;
    const std::size_t n = current.size();
    for (std::size_t v = 0; v < n; ++v) {
      const Point& a = current[v];
      const Point& b = current[(v + 1) % n];
      const bool ia = inside(a), ib = inside(b);
      if (ia) next.push_back(a);
      if (ia != ib) next.push_back(cross(a, b));
    }
    current = std::move(next);
  };
  // These are called just for edges whose ends lie on different sides of the line, so the divisor
  // is not zero. For example, the edge from (−2, 0) to (2, 4) cut at x = 0 gives y = 0 + 4 · 2 / 4
  // = 2.
  auto at_x = [](Point a, Point b, double x) { return Point{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
  auto at_y = [](Point a, Point b, double y) { return Point{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
  clip_side([&](Point p) { return p.x >= box.x_from; }, [&](Point a, Point b) { return at_x(a, b, box.x_from); });
  if (current.size() >= 3) clip_side([&](Point p) { return p.x <= box.x_to; }, [&](Point a, Point b) { return at_x(a, b, box.x_to); });
  if (current.size() >= 3) clip_side([&](Point p) { return p.y >= box.y_from; }, [&](Point a, Point b) { return at_y(a, b, box.y_from); });
  if (current.size() >= 3) clip_side([&](Point p) { return p.y <= box.y_to; }, [&](Point a, Point b) { return at_y(a, b, box.y_to); });
  return current.size() >= 3 ? current : std::vector<Point>{};
}

void widen(std::optional<Box>& extent, const Box& b) {
  if (!extent) {
    extent = b;
    return;
  }
  extent->x_from = std::min(extent->x_from, b.x_from);
  extent->x_to = std::max(extent->x_to, b.x_to);
  extent->y_from = std::min(extent->y_from, b.y_from);
  extent->y_to = std::max(extent->y_to, b.y_to);
}

}  // namespace

// A rectangle may have its edges in either order, so they are sorted here. A polygon must have at
// least one point, because the first one seeds the box; the vertex count is checked before the
// shapes' bounds are taken.
Box bounds_of(const Shape& shape) {
  Box b;
  if (const Rectangle* r = std::get_if<Rectangle>(&shape)) {
    b = {std::min(r->x1, r->x2), std::max(r->x1, r->x2), std::min(r->y1, r->y2), std::max(r->y1, r->y2)};
  } else if (const Circle* c = std::get_if<Circle>(&shape)) {
    b = {c->centre.x - c->radius, c->centre.x + c->radius, c->centre.y - c->radius, c->centre.y + c->radius};
  } else {
    const Polygon& p = std::get<Polygon>(shape);
    b = {p.points[0].x, p.points[0].x, p.points[0].y, p.points[0].y};
    for (const Point& q : p.points) {
      b.x_from = std::min(b.x_from, q.x);
      b.x_to = std::max(b.x_to, q.x);
      b.y_from = std::min(b.y_from, q.y);
      b.y_to = std::max(b.y_to, q.y);
    }
  }
  return b;
}

bool shapes_share_area(const Shape& a, const Shape& b) { return shapes_overlap(a, b); }

bool has_free_shapes(const std::vector<Shape>& shapes) {
  return std::any_of(shapes.begin(), shapes.end(), is_free);
}

namespace {

// A path's round ends take part in the overlap check as the polygons inscribed in them
// (which touch the path's body along the diameter), numbered after the shapes: 33 vertices
// over the half circle, whose chords stay within 0.12 % of the radius of the arc.
std::vector<Shape> with_inscribed_ends(const std::vector<Shape>& shapes, const std::vector<RoundEnd>& round_ends) {
  std::vector<Shape> with_ends = shapes;
  for (const RoundEnd& end : round_ends) {
    Polygon inscribed;
    // The angles run from a quarter turn before the outward direction to a quarter turn after it.
    // With the direction (1, 0), v = 0 gives (0, −r), v = 16 gives (r, 0) and v = 32 gives (0, r)
    // relative to the centre; the closing edge from last to first is the diameter.
    const double phi0 = std::atan2(end.toward_y, end.toward_x);
    for (int v = 0; v <= 32; ++v) {
      const double phi = phi0 - pi / 2 + pi * v / 32;
      inscribed.points.push_back({end.centre.x + end.radius * std::cos(phi), end.centre.y + end.radius * std::sin(phi)});
    }
    inscribed.transmission = end.transmission;
    with_ends.emplace_back(std::move(inscribed));
  }
  return with_ends;
}

// Shape n's name in a refusal: as `names` gives it, else by its number from 1 and its kind
// (own_shapes: the listed shapes, before the round ends added behind them).
std::string shape_name(const std::vector<Shape>& shapes, std::size_t own_shapes, const ShapeNames& names, std::size_t n) {
  if (names) return names(n);
  return n < own_shapes ? "shape " + std::to_string(n + 1) + " (a " + shape_kind(shapes[n]) + ")"
                        : std::string("the round end of a layout path");
}

// Every shape's bounds, refusing what has no finite outline.
std::vector<Box> checked_bounds(const std::vector<Shape>& shapes, std::size_t own_shapes, Stacking stacking,
                                const ShapeNames& names) {
  std::vector<Box> bounds(shapes.size());
  for (std::size_t n = 0; n < shapes.size(); ++n) {
    if (const Circle* c = std::get_if<Circle>(&shapes[n])) {
      // Written as a negated comparison so that a NaN radius is refused too, since NaN > 0 is
      // false.
      if (!(c->radius > 0) || !std::isfinite(c->radius) || !std::isfinite(c->centre.x) || !std::isfinite(c->centre.y))
        refuse("shape " + std::to_string(n + 1) + " (a circle) needs a finite centre and a radius of more than 0");
    } else if (const Polygon* p = std::get_if<Polygon>(&shapes[n])) {
      for (const Point& q : p->points)
        if (!std::isfinite(q.x) || !std::isfinite(q.y))
          refuse("shape " + std::to_string(n + 1) + " (a polygon) has a vertex that is not a finite number");
      // Counted without the repeated closing point, so a triangle written with four points passes
      // and two distinct points closed by a third do not.
      if (closed_outline(p->points).size() < 3)
        refuse("shape " + std::to_string(n + 1) + " (a polygon) needs at least 3 vertices");
      // A free polygon's spectrum, and any polygon's edges under "add", sum the outline as it
      // winds: a crossing would give its lobes opposite signs.
      if (n < own_shapes && (stacking == Stacking::add || !is_manhattan(p->points)))
        check_edges_do_not_cross(p->points, names ? names(n) : "shape " + std::to_string(n + 1));
    }
    // Taken after the checks above, because the bounds of a polygon read its first point and a NaN
    // coordinate would make the later comparisons meaningless.
    bounds[n] = bounds_of(shapes[n]);
  }
  return bounds;
}

// Free-form shapes under painting: each must stand alone, so that it replaces only the
// background. Candidates by a sweep over the shapes' bounds in x.
void refuse_painted_overlaps(const std::vector<Shape>& shapes, const std::vector<Box>& bounds, std::size_t own_shapes,
                             const ShapeNames& names) {
  // Shape indices sorted by left edge; the shapes themselves stay in place, since their order
  // decides the painting and their numbers appear in the messages.
  std::vector<std::size_t> order(shapes.size());
  for (std::size_t n = 0; n < order.size(); ++n) order[n] = n;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bounds[a].x_from < bounds[b].x_from; });
  auto name = [&](std::size_t n) { return shape_name(shapes, own_shapes, names, n); };
  for (std::size_t n = 0; n < shapes.size(); ++n) {
    // Two Manhattan shapes may overlap, as the painter lets the later one replace the earlier. A
    // free shape is added as a difference from the background and cannot replace another shape, so
    // it is tested against the listed shapes and the inscribed round ends alike.
    if (!is_free(shapes[n])) continue;
    for (std::size_t k : order) {
      // With the left edges ascending, the remaining shapes all start at or beyond this one's
      // right edge. A shape covering x from 0 to 10 ends its search at the first candidate that
      // starts at 10 or more.
      if (bounds[k].x_from >= bounds[n].x_to) break;
      if (k == n || !boxes_overlap(bounds[k], bounds[n])) continue;
      if (shapes_overlap(shapes[n], shapes[k]))
        refuse(name(n) + " overlaps " + name(k) +
               "; under stacking = \"paint\" a circle, a polygon with oblique edges or a path's round end must "
               "not overlap another shape: separate them, or use stacking = \"add\"");
    }
  }
}

// The mask's shapes cut to the clip box and moved to the origin: the free-form ones into the
// content, the Manhattan ones into `manhattan` for painting. (The content's extent is taken
// afterwards, from what the painting leaves.)
struct ShapeCutter {
  // The references must outlive the cutter: it writes straight into the caller's content and list
  // of Manhattan shapes.
  const std::optional<Box>& clip;
  Point origin;
  complex background;
  MaskContent& content;
  std::vector<Shape>& manhattan;

  Point moved(Point p) const { return Point{p.x - origin.x, p.y - origin.y}; }

  // Expects b to be the shape's bounds in the input coordinates, the same ones the clip box uses;
  // the move to the origin comes after cutting. A shape that just touches the clip box is dropped.
  void add(const Shape& shape, const Box& b, std::size_t number) {
    if (clip && !boxes_overlap(b, *clip)) return;
    if (const Circle* c = std::get_if<Circle>(&shape)) {
      // A circle is kept whole: the period grows to hold it.
      content.circles.push_back({moved(c->centre), c->radius, c->transmission - background});
    } else if (const Polygon* p = std::get_if<Polygon>(&shape); p && !is_manhattan(p->points)) {
      add_free_polygon(*p);
    } else if (const Rectangle* r = std::get_if<Rectangle>(&shape)) {
      add_rectangle(*r);
    } else {
      add_manhattan_polygon(std::get<Polygon>(shape), b, number);
    }
  }

  void add_free_polygon(const Polygon& p) {
    std::vector<Point> outline = closed_outline(p.points);
    // Cutting comes before moving because the clip box is not shifted by the origin. The bounds
    // stored below are taken from the moved points, so that they agree with the other parts of the
    // content.
    if (clip) outline = clip_polygon(outline, *clip);
    if (outline.empty()) return;
    FreePolygon free;
    for (const Point& q : outline) free.points.push_back(moved(q));
    free.weight = p.transmission - background;
    free.bounds = bounds_of(Polygon{free.points, {}});
    content.polygons.push_back(std::move(free));
  }

  void add_rectangle(const Rectangle& r) {
    Rectangle cut = r;
    if (clip) {
      // Cut the covered interval, keeping the order of the edges (under "add" it signs the field).
      auto cut_pair = [](double& lo_edge, double& hi_edge, double from, double to) {
        // For the clip range 0 to 5, edges given as 8 and −3 are flipped: the covered interval
        // becomes 0 to 5 and is written back as 5 and 0, so the sign is kept.
        const bool flipped = lo_edge > hi_edge;
        double lo = std::max(std::min(lo_edge, hi_edge), from), hi = std::min(std::max(lo_edge, hi_edge), to);
        lo_edge = flipped ? hi : lo;
        hi_edge = flipped ? lo : hi;
      };
      cut_pair(cut.x1, cut.x2, clip->x_from, clip->x_to);
      cut_pair(cut.y1, cut.y2, clip->y_from, clip->y_to);
    }
    cut.x1 -= origin.x;
    cut.x2 -= origin.x;
    cut.y1 -= origin.y;
    cut.y2 -= origin.y;
    manhattan.emplace_back(cut);
  }

  void add_manhattan_polygon(const Polygon& p, const Box& b, std::size_t number) {
    // A polygon within the box can stay whole. Without a clip box this is true at once, so the
    // code after the early return may use clip without testing it.
    const bool inside = !clip || (b.x_from >= clip->x_from && b.x_to <= clip->x_to && b.y_from >= clip->y_from && b.y_to <= clip->y_to);
    if (inside) {
      Polygon shifted = p;
      for (Point& q : shifted.points) q = moved(q);
      manhattan.emplace_back(std::move(shifted));
      return;
    }
    // A Manhattan polygon reaching past the clip box goes in as its rectangles, each cut.
    // Under "add" a polygon adds its transmission once inside, either way round, as its
    // rectangles do.
    for (Rectangle r : polygon_rectangles(p, number)) {
      r.x1 = std::max(r.x1, clip->x_from) - origin.x;
      r.x2 = std::min(r.x2, clip->x_to) - origin.x;
      r.y1 = std::max(r.y1, clip->y_from) - origin.y;
      r.y2 = std::min(r.y2, clip->y_to) - origin.y;
      // A rectangle outside the box comes out reversed: 7 to 9 cut to 0 to 5 gives 7 to 5. It must
      // be skipped, since under "add" reversed edges would contribute with the opposite sign.
      if (!(r.x1 < r.x2) || !(r.y1 < r.y2)) continue;
      manhattan.emplace_back(r);
    }
  }
};

// The extent of what differs from the background: the painted corners that did not
// cancel, and the free shapes.
std::optional<Box> content_extent(const MaskContent& content) {
  // Stays without a value when the mask does not differ from the background at all.
  std::optional<Box> extent;
  if (content.corners.entries() > 0) {
    // Starts inverted so that the first corner replaces both limits. This needs at least one
    // matrix entry, which the condition above ensures; otherwise infinite limits would reach the
    // extent.
    Box painted{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    // A coordinate can remain in the corner list although its entries cancelled, so rows without
    // entries are passed over. The columns are read through the entries and need no such test.
    for (std::size_t a = 0; a < content.corners.x.size(); ++a)
      if (content.corners.row_start[a + 1] > content.corners.row_start[a]) {
        painted.x_from = std::min(painted.x_from, content.corners.x[a]);
        painted.x_to = std::max(painted.x_to, content.corners.x[a]);
      }
    for (int b : content.corners.column) {
      painted.y_from = std::min(painted.y_from, content.corners.y[b]);
      painted.y_to = std::max(painted.y_to, content.corners.y[b]);
    }
    widen(extent, painted);
  }
  for (const FreePolygon& p : content.polygons) widen(extent, p.bounds);
  for (const FreeCircle& c : content.circles)
    widen(extent, {c.centre.x - c.radius, c.centre.x + c.radius, c.centre.y - c.radius, c.centre.y + c.radius});
  // A half disc is given the box of its full circle, which may be larger than the half itself but
  // does hold it.
  for (const FreeHalfDisc& c : content.half_discs)
    widen(extent, {c.centre.x - c.radius, c.centre.x + c.radius, c.centre.y - c.radius, c.centre.y + c.radius});
  return extent;
}

}  // namespace

MaskContent build_mask_content(const std::vector<Shape>& shapes_in, complex background, Stacking stacking,
                               const std::optional<Box>& clip, Point origin, const std::vector<RoundEnd>& round_ends,
                               const ShapeNames& names) {
  MaskContent content;
  content.background = background;
  // Declared outside the condition because the reference below may refer to it for the rest of the
  // function. The round ends follow the listed shapes, so an index below own_shapes means the same
  // in both lists.
  std::vector<Shape> with_ends;
  if (!round_ends.empty()) with_ends = with_inscribed_ends(shapes_in, round_ends);
  const std::vector<Shape>& shapes = round_ends.empty() ? shapes_in : with_ends;
  const std::size_t own_shapes = shapes_in.size();
  const std::vector<Box> bounds = checked_bounds(shapes, own_shapes, stacking, names);
  if (stacking == Stacking::paint) refuse_painted_overlaps(shapes, bounds, own_shapes, names);

  std::vector<Shape> manhattan;
  ShapeCutter cutter{clip, origin, background, content, manhattan};
  // Round ends enter the content as exact half discs. Their inscribed polygons serve the checks
  // alone, which is why the loop over the shapes stops at own_shapes; running on would add the
  // ends twice.
  for (const RoundEnd& end : round_ends) {
    const Box b{end.centre.x - end.radius, end.centre.x + end.radius, end.centre.y - end.radius, end.centre.y + end.radius};
    if (clip && !boxes_overlap(b, *clip)) continue;
    content.half_discs.push_back({cutter.moved(end.centre), end.radius, end.toward_x, end.toward_y, end.transmission - background});
  }
  for (std::size_t n = 0; n < own_shapes; ++n) cutter.add(shapes[n], bounds[n], n + 1);
  content.manhattan_shapes = manhattan.size();
  // The order of these steps matters: painting needs the complete list of cut shapes, the classes
  // are derived from the painted matrix, and the extent needs both the corners left after
  // cancelling and the free shapes.
  content.corners = paint_corner_matrix(manhattan, background, stacking);
  content.classes = mask::orient(content.corners, true);
  content.extent = content_extent(content);
  return content;
}

void mask_spectrum_rows(const MaskContent& content, const std::vector<double>& kx, const std::vector<double>& ky,
                        const std::function<void(std::size_t, const complex*)>& row) {
  const std::size_t mx = kx.size(), my = ky.size();
  // The painted part: S = 2i Σ_c A_c B_c, the corner matrix carrying 1/(2i) and the edge
  // integrals φ(k, X) = ∫_0^X e^{−ikx} dx standing for the Fresnel integrals of the corner
  // form (a rectangle is Σ ±φ(kx, X) φ(ky, Y) over its corners). The factor along x is kept
  // for every kx; the one along y is formed row by row.
  const Oriented& o = content.classes;
  const std::size_t c = o.classes;
  // Sums, for each class, the edge integrals of the depth corners belonging to it, weighted by
  // their scales. A negative class marks a corner that takes no part. The output must have room
  // for c values.
  auto depth_factor = [&](double k, complex* out) {
    std::fill(out, out + c, complex(0, 0));
    for (std::size_t v = 0; v < o.depth_corners.size(); ++v)
      if (o.class_of[v] >= 0) out[o.class_of[v]] += complex(o.scale_re[v], o.scale_im[v]) * edge_integral(k, o.depth_corners[v]);
  };
  // Scratch space refilled for each k, so that an edge integral is computed once even when several
  // classes use the same corner.
  std::vector<complex> phi(o.other_corners.size());
  auto pattern_factor = [&](double k, complex* out) {
    for (std::size_t w = 0; w < o.other_corners.size(); ++w) phi[w] = edge_integral(k, o.other_corners[w]);
    for (std::size_t q = 0; q < c; ++q) {
      complex sum = 0;
      for (std::size_t e = o.row_start[q]; e < o.row_start[q + 1]; ++e) sum += complex(o.value_re[e], o.value_im[e]) * phi[o.column[e]];
      out[q] = sum;
    }
  };
  std::vector<complex> along_x(c > 0 ? mx * c : 0), along_y(c);
  for (std::size_t m = 0; m < mx && c > 0; ++m) {
    // The depth corners may lie along x or y, as chosen when the matrix was oriented. The row loop
    // below must make the opposite choice for ky, or both factors would come from the same side of
    // the matrix.
    if (o.depth_along_x)
      depth_factor(kx[m], &along_x[m * c]);
    else
      pattern_factor(kx[m], &along_x[m * c]);
  }
  // Circles of one radius share their Bessel factor; their centres' phases are a sum over
  // distinct x of e^{−i kx cx} times a column of e^{−i ky cy}, a product of low rank for arrays.
  struct RadiusGroup {
    double radius;
    std::vector<double> xs;
    std::vector<std::vector<const FreeCircle*>> at_x;
    std::vector<complex> ex;  // (mx × xs)
  };
  std::vector<RadiusGroup> groups;
  {
    // Grouping is by exact equality of radius and of centre x; circles differing in the last digit
    // merely land in separate groups, which costs time but leaves the sum the same. The pointers
    // refer to the content's circles, which must stay unchanged during the call.
    std::map<double, std::map<double, std::vector<const FreeCircle*>>> by_radius;
    for (const FreeCircle& circle : content.circles) by_radius[circle.radius][circle.centre.x].push_back(&circle);
    for (const auto& [radius, by_x] : by_radius) {
      RadiusGroup g{radius, {}, {}, {}};
      for (const auto& [cx, list] : by_x) {
        g.xs.push_back(cx);
        g.at_x.push_back(list);
      }
      g.ex.resize(mx * g.xs.size());
      for (std::size_t m = 0; m < mx; ++m)
        for (std::size_t i = 0; i < g.xs.size(); ++i) g.ex[m * g.xs.size() + i] = std::polar(1.0, -kx[m] * g.xs[i]);
      groups.push_back(std::move(g));
    }
  }
  // One buffer serves every row, so the callback has to use or copy its data before returning.
  std::vector<complex> out(mx), column;
  const complex two_i(0, 2);
  for (std::size_t n = 0; n < my; ++n) {
    std::fill(out.begin(), out.end(), complex(0, 0));
    if (c > 0) {
      if (o.depth_along_x)
        pattern_factor(ky[n], along_y.data());
      else
        depth_factor(ky[n], along_y.data());
      for (std::size_t m = 0; m < mx; ++m) {
        complex sum = 0;
        for (std::size_t q = 0; q < c; ++q) sum += along_x[m * c + q] * along_y[q];
        // The factor 2i undoes the 1/(2i) in the corner values. For a rectangle 0 to 2 by 0 to 3
        // of weight 1 at kx = ky = 0, where φ(0, X) = X, the corners give (2 − 0)(3 − 0) = 6, its
        // area.
        out[m] = two_i * sum;
      }
    }
    for (const FreePolygon& p : content.polygons)
      for (std::size_t m = 0; m < mx; ++m) out[m] += p.weight * polygon_spectrum(p.points, kx[m], ky[n]);
    for (const RadiusGroup& g : groups) {
      column.assign(g.xs.size(), 0.0);
      // Phases are first summed over the circles sharing an x, once per ky, and then combined for
      // each kx. For a 10 by 10 array of equal circles this takes 100 terms per row and 10 per kx,
      // instead of 100 per kx.
      for (std::size_t i = 0; i < g.xs.size(); ++i)
        for (const FreeCircle* circle : g.at_x[i]) column[i] += circle->weight * std::polar(1.0, -ky[n] * circle->centre.y);
      for (std::size_t m = 0; m < mx; ++m) {
        complex phase = 0;
        for (std::size_t i = 0; i < g.xs.size(); ++i) phase += g.ex[m * g.xs.size() + i] * column[i];
        out[m] += disc_spectrum(g.radius, std::hypot(kx[m], ky[n])) * phase;
      }
    }
    // The half disc's spectrum is taken about its own centre, so the phase factor moves it to its
    // place.
    for (const FreeHalfDisc& h : content.half_discs)
      for (std::size_t m = 0; m < mx; ++m)
        out[m] += h.weight * half_disc_spectrum(h.radius, h.ux, h.uy, kx[m], ky[n]) *
                  std::polar(1.0, -(kx[m] * h.centre.x + ky[n] * h.centre.y));
    row(n, out.data());
  }
}

void mask_spectrum(const MaskContent& content, const std::vector<double>& kx, const std::vector<double>& ky,
                   complex* out) {
  // Rows follow ky and kx varies fastest: the value for kx[m], ky[n] is at out[n * kx.size() + m],
  // so out needs room for kx.size() times ky.size() values.
  mask_spectrum_rows(content, kx, ky, [&](std::size_t n, const complex* row) { std::copy(row, row + kx.size(), out + n * kx.size()); });
}

// Evaluates the same sum as the row version, but at count separate pairs (kx[k], ky[k]) instead of
// a grid. Nothing is shared between pairs, so for a full grid the row version does less work. A
// term added to one must be added to the other to keep them in agreement.
void mask_spectrum_at(const MaskContent& content, const double* kx, const double* ky, std::size_t count, complex* out) {
  const Oriented& o = content.classes;
  std::vector<complex> a(o.classes), phi(o.other_corners.size());
  for (std::size_t k = 0; k < count; ++k) {
    complex s = 0;
    if (o.classes > 0) {
      // Sends the component along the depth corners to the scales and the other to the patterns,
      // so one loop serves both orientations.
      const double k_depth = o.depth_along_x ? kx[k] : ky[k], k_other = o.depth_along_x ? ky[k] : kx[k];
      std::fill(a.begin(), a.end(), complex(0, 0));
      for (std::size_t v = 0; v < o.depth_corners.size(); ++v)
        if (o.class_of[v] >= 0) a[o.class_of[v]] += complex(o.scale_re[v], o.scale_im[v]) * edge_integral(k_depth, o.depth_corners[v]);
      for (std::size_t w = 0; w < o.other_corners.size(); ++w) phi[w] = edge_integral(k_other, o.other_corners[w]);
      complex sum = 0;
      for (std::size_t c = 0; c < o.classes; ++c) {
        complex b = 0;
        for (std::size_t e = o.row_start[c]; e < o.row_start[c + 1]; ++e) b += complex(o.value_re[e], o.value_im[e]) * phi[o.column[e]];
        sum += a[c] * b;
      }
      s = complex(0, 2) * sum;
    }
    for (const FreePolygon& p : content.polygons) s += p.weight * polygon_spectrum(p.points, kx[k], ky[k]);
    for (const FreeCircle& c : content.circles)
      s += c.weight * disc_spectrum(c.radius, std::hypot(kx[k], ky[k])) *
           std::polar(1.0, -(kx[k] * c.centre.x + ky[k] * c.centre.y));
    for (const FreeHalfDisc& h : content.half_discs)
      s += h.weight * half_disc_spectrum(h.radius, h.ux, h.uy, kx[k], ky[k]) *
           std::polar(1.0, -(kx[k] * h.centre.x + ky[k] * h.centre.y));
    out[k] = s;
  }
}

// Takes x and y in the moved coordinates, relative to the origin used when the content was built.
complex mask_transmission(const MaskContent& content, double x, double y) {
  // T = b + 2i Σ_ab M_ab s(X_a − x) s(Y_b − y), s the unit step with s(0) = 1/2.
  const CornerMatrix& m = content.corners;
  // For a rectangle 0 to 2 by 0 to 3 of weight 1, the point (1, 1) has just the corner (2, 3)
  // beyond it in both directions, giving 1. At (−1, 1) the corners (2, 3) and (0, 3) count as +1
  // and −1 and cancel. On the edge, at (2, 1), the result is 1/2.
  auto step = [](double d) { return d > 0 ? 1.0 : d == 0 ? 0.5 : 0.0; };
  complex sum = 0;
  for (std::size_t a = 0; a < m.x.size(); ++a) {
    const double sx = step(m.x[a] - x);
    if (sx == 0) continue;
    for (std::size_t e = m.row_start[a]; e < m.row_start[a + 1]; ++e)
      sum += sx * step(m.y[m.column[e]] - y) * complex(m.value_re[e], m.value_im[e]);
  }
  complex t = content.background + complex(0, 2) * sum;
  for (const FreePolygon& p : content.polygons)
    if (polygon_contains(p.points, {x, y})) t += p.weight;
  // The strict comparison leaves the rim outside, unlike a painted edge, which counts half.
  for (const FreeCircle& c : content.circles)
    if (std::hypot(x - c.centre.x, y - c.centre.y) < c.radius) t += c.weight;
  // The dot product with (ux, uy) selects the half on the side that vector points to; points on
  // the diameter are left out.
  for (const FreeHalfDisc& h : content.half_discs)
    if (std::hypot(x - h.centre.x, y - h.centre.y) < h.radius && (x - h.centre.x) * h.ux + (y - h.centre.y) * h.uy > 0)
      t += h.weight;
  return t;
}

}  // namespace proxsim::mask

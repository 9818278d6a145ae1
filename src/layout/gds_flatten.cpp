// Flattening a GDSII hierarchy into the study's shapes, and summarising it; see
// gds_flatten.h.
//
// Geometry stays in database units, as doubles, until a shape is emitted. Rotations by
// multiples of 90° and reflections are matrices of 0 and ±magnification, so composing
// placements and moving vertices multiply by 0, ±1 or the (usually power-of-two or integer)
// magnification and add one non-zero term: Manhattan layouts come out exact. The one
// rounding is the final conversion to the study's unit, a division by the whole number of
// database units per study unit where there is one, so that 1500 nm becomes exactly the
// 1.5 µm a user would type.
#include "layout/gds_flatten.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

#include "platform/numbers.h"

namespace proxsim::layout {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > saturated - b ? saturated : a + b; }

std::uint64_t multiply_saturating(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > saturated / b ? saturated : a * b;
}

struct DPoint {
  double x = 0, y = 0;
};

struct Box {
  double x0 = infinity, y0 = infinity, x1 = -infinity, y1 = -infinity;
  bool empty() const { return x0 > x1; }
  void add(double x, double y) {
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  void add(const Box& b) {
    if (b.empty()) return;
    add(b.x0, b.y0);
    add(b.x1, b.y1);
  }
  bool meets(const Box& b) const { return x0 <= b.x1 && b.x0 <= x1 && y0 <= b.y1 && b.y0 <= y1; }
  bool inside(const Box& b) const { return x0 >= b.x0 && x1 <= b.x1 && y0 >= b.y0 && y1 <= b.y1; }
};

// p' = (a x + b y + tx, c x + d y + ty).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool manhattan = true;
  DPoint apply(double x, double y) const { return {a * x + b * y + tx, c * x + d * y + ty}; }
  double scale() const { return std::sqrt(std::fabs(a * d - b * c)); }
};

Affine compose(const Affine& outer, const Affine& inner) {
  Affine r;
  r.a = outer.a * inner.a + outer.b * inner.c;
  r.b = outer.a * inner.b + outer.b * inner.d;
  r.c = outer.c * inner.a + outer.d * inner.c;
  r.d = outer.c * inner.b + outer.d * inner.d;
  r.tx = outer.a * inner.tx + outer.b * inner.ty + outer.tx;
  r.ty = outer.c * inner.tx + outer.d * inner.ty + outer.ty;
  r.manhattan = outer.manhattan && inner.manhattan;
  return r;
}

// The placement of a reference without its translation: reflected about the x axis (STRANS
// bit 0), magnified, then rotated counter-clockwise, in this order.
Affine reference_linear(const GdsReference& reference) {
  Affine t;
  const double quarter_turns = reference.angle / 90;
  const double nearest = std::nearbyint(quarter_turns);
  double cosine, sine;
  if (std::fabs(quarter_turns - nearest) <= 1e-9) {
    const long long k = (static_cast<long long>(nearest) % 4 + 4) % 4;
    const double cosines[4] = {1, 0, -1, 0}, sines[4] = {0, 1, 0, -1};
    cosine = cosines[k];
    sine = sines[k];
  } else {
    const double radians = reference.angle * (pi / 180);
    cosine = std::cos(radians);
    sine = std::sin(radians);
    t.manhattan = false;
  }
  const double m = reference.magnification;
  const double flip = reference.reflect ? -1 : 1;
  t.a = cosine * m;
  t.b = -sine * flip * m;
  t.c = sine * m;
  t.d = cosine * flip * m;
  return t;
}

Box transform_box(const Affine& t, const Box& b) {
  Box r;
  if (b.empty()) return r;
  if (std::isinf(b.x0) || std::isinf(b.x1) || std::isinf(b.y0) || std::isinf(b.y1)) {
    return {-infinity, -infinity, infinity, infinity};
  }
  const DPoint corners[4] = {t.apply(b.x0, b.y0), t.apply(b.x1, b.y0), t.apply(b.x0, b.y1),
                             t.apply(b.x1, b.y1)};
  for (const DPoint& p : corners) r.add(p.x, p.y);
  return r;
}

std::string megabytes(std::uint64_t bytes) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string layer_name(int layer, int datatype) {
  return std::to_string(layer) + "/" + std::to_string(datatype);
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string element_name(const GdsShape& shape) {
  return shape.kind == GdsShapeKind::path ? "PATH" : shape.kind == GdsShapeKind::box ? "BOX" : "BOUNDARY";
}

std::string place_of(const GdsCell& cell, const GdsShape& shape) {
  return "cell \"" + cell.name + "\", layer " + layer_name(shape.layer, shape.datatype) + ": the " +
         element_name(shape) + " at byte " + std::to_string(shape.offset);
}

bool axis_parallel(const DPoint& p, const DPoint& q) { return p.x == q.x || p.y == q.y; }

// ---- Outlines of elements, in the cell's database units --------------------------------

struct Outline {
  std::vector<DPoint> points;  // closed implicitly
  std::string problem;         // why there is no outline (a path that turns back, ...)
};

// How far a path reaches past its first and last points: nothing for flush ends (type 0),
// half the width for type 2 and for round ends (type 1), BGNEXTN and ENDEXTN for type 4.
// KLayout applies BGNEXTN and ENDEXTN to paths of every type, in place of the type's own
// extension, and the flattening follows it, so that what a user sees in KLayout is what
// is simulated; paths whose type the records contradict are counted for a warning.
struct PathEnds {
  double begin = 0, end = 0;
};

PathEnds path_ends(const GdsShape& shape, double half_width) {
  PathEnds ends;
  if (shape.path_type == 1 || shape.path_type == 2) ends.begin = ends.end = half_width;
  if (shape.begin_extension_given) ends.begin = shape.begin_extension;
  if (shape.end_extension_given) ends.end = shape.end_extension;
  return ends;
}

bool has_stray_extensions(const GdsShape& shape) {
  return shape.kind == GdsShapeKind::path && shape.path_type != 4 &&
         (shape.begin_extension_given || shape.end_extension_given);
}

// The centre line without repeated points.
std::vector<DPoint> centre_line(const GdsShape& shape) {
  std::vector<DPoint> c;
  c.reserve(shape.points.size());
  for (const GdsPoint& p : shape.points) {
    const DPoint q{static_cast<double>(p.x), static_cast<double>(p.y)};
    if (c.empty() || q.x != c.back().x || q.y != c.back().y) c.push_back(q);
  }
  return c;
}

// The outline KLayout gives a path with square ends: its centre line offset by half the
// width to both sides, mitred at the joints, extended at the ends by `ends`. A path of one
// point runs along x, as KLayout takes it. Where the line turns back on itself the
// segment in is extended by half the width, both sides meet there, and the outline runs
// back over itself: inside by the nonzero winding rule, as KLayout's polygon of it is. For
// axis-parallel segments the offsets and mitres are sums of ±half-width terms, exact in
// database units.
std::vector<DPoint> square_path_outline(std::vector<DPoint> c, double half_width, const PathEnds& ends) {
  const std::size_t n = c.size();
  if (n == 0) return {};
  std::vector<DPoint> direction(std::max<std::size_t>(n - 1, 1), DPoint{1, 0}), normal(direction.size());
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double dx = c[i + 1].x - c[i].x, dy = c[i + 1].y - c[i].y;
    if (dx == 0 || dy == 0) {
      direction[i] = {dx == 0 ? 0.0 : (dx > 0 ? 1.0 : -1.0), dy == 0 ? 0.0 : (dy > 0 ? 1.0 : -1.0)};
    } else {
      const double length = std::hypot(dx, dy);
      direction[i] = {dx / length, dy / length};
    }
  }
  for (std::size_t i = 0; i < direction.size(); ++i) normal[i] = {-direction[i].y, direction[i].x};
  const double h = half_width;
  const DPoint& first = direction.front();
  const DPoint& last = direction.back();
  std::vector<DPoint> left, right;
  left.reserve(n + 2);
  right.reserve(n + 2);
  const DPoint start{c[0].x - ends.begin * first.x, c[0].y - ends.begin * first.y};
  left.push_back({start.x + h * normal.front().x, start.y + h * normal.front().y});
  right.push_back({start.x - h * normal.front().x, start.y - h * normal.front().y});
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const DPoint& m1 = normal[i - 1];
    const DPoint& m2 = normal[i];
    const double cosine = m1.x * m2.x + m1.y * m2.y;
    if (cosine <= -1 + 1e-12) {
      // Turning back: the square end of the segment in, half a width past the point.
      const DPoint& d = direction[i - 1];
      const DPoint tip{c[i].x + h * d.x, c[i].y + h * d.y};
      left.push_back({tip.x + h * m1.x, tip.y + h * m1.y});
      left.push_back({tip.x + h * m2.x, tip.y + h * m2.y});
      right.push_back({tip.x - h * m1.x, tip.y - h * m1.y});
      right.push_back({tip.x - h * m2.x, tip.y - h * m2.y});
      continue;
    }
    // The mitre: where the two offset lines meet, h (m1 + m2) / (1 + m1·m2).
    const double f = h / (1 + cosine);
    const DPoint offset{f * (m1.x + m2.x), f * (m1.y + m2.y)};
    left.push_back({c[i].x + offset.x, c[i].y + offset.y});
    right.push_back({c[i].x - offset.x, c[i].y - offset.y});
  }
  const DPoint stop{c[n - 1].x + ends.end * last.x, c[n - 1].y + ends.end * last.y};
  left.push_back({stop.x + h * normal.back().x, stop.y + h * normal.back().y});
  right.push_back({stop.x - h * normal.back().x, stop.y - h * normal.back().y});
  left.insert(left.end(), right.rbegin(), right.rend());
  return left;
}

std::string point_text(const DPoint& p) {
  char text[64];
  std::snprintf(text, sizeof text, "(%.10g, %.10g)", p.x, p.y);
  return text;
}

// The outline of a path as a study takes it, or why there is none: round ends are not
// Manhattan, and a path of one point is defined only where its direction does not matter:
// flush (no area) or a square of its width. Other extensions of one point take the
// direction KLayout assumes, which other tools do not share.
Outline path_outline(const GdsShape& shape, double half_width) {
  Outline outline;
  std::vector<DPoint> c = centre_line(shape);
  if (c.empty() || half_width <= 0) return outline;  // no area
  if (shape.path_type == 1) {
    outline.problem = "has round ends (path type 1), which are not Manhattan: use path type 0, 2 or 4, or [exposure] "
                      "model = \"exact\", which takes them as half discs";
    return outline;
  }
  const PathEnds ends = path_ends(shape, half_width);
  if (c.size() == 1) {
    if (ends.begin == 0 && ends.end == 0) return outline;  // a flush path of no length: no area
    if (!(ends.begin == half_width && ends.end == half_width)) {
      outline.problem = "has a single point " + point_text(c[0]) + " and extensions " + number(ends.begin) +
                        " and " + number(ends.end) + " (database units) that differ from its half width " +
                        number(half_width) + ": such a path has no direction, so its outline is undefined "
                        "(KLayout takes it along x, other tools differ): give it a second point, or "
                        "extensions of half its width";
      return outline;
    }
  }
  outline.points = square_path_outline(std::move(c), half_width, ends);
  return outline;
}

// A path's half width in the cell's units: an absolute width (negative) is not scaled by
// the placement, so it shrinks by the placement's magnification here.
double path_half_width(const GdsShape& shape, double placement_scale) {
  const double width = std::fabs(static_cast<double>(shape.width));
  return shape.width < 0 ? width / 2 / placement_scale : width / 2;
}

Outline shape_outline(const GdsShape& shape, double placement_scale) {
  if (shape.kind == GdsShapeKind::path) return path_outline(shape, path_half_width(shape, placement_scale));
  Outline outline;
  outline.points.reserve(shape.points.size());
  for (const GdsPoint& p : shape.points) outline.points.push_back({double(p.x), double(p.y)});
  if (outline.points.size() > 1 && outline.points.front().x == outline.points.back().x &&
      outline.points.front().y == outline.points.back().y) {
    outline.points.pop_back();
  }
  return outline;
}

// The box of an element in its cell, as KLayout gives it: a path's is that of its outline
// with square ends (KLayout's box of a round-ended path too, whose extensions reach as far
// along the line), one point taken along x. A path of absolute width is as wide in the
// cell as the placements make it; for deciding which placements to visit (reach_anywhere)
// its box is the whole plane.
Box shape_box(const GdsShape& shape, bool reach_anywhere = false) {
  Box box;
  if (shape.kind == GdsShapeKind::path) {
    if (reach_anywhere && shape.width < 0) return {-infinity, -infinity, infinity, infinity};
    const double half_width = std::fabs(static_cast<double>(shape.width)) / 2;
    for (const DPoint& p : square_path_outline(centre_line(shape), half_width, path_ends(shape, half_width))) {
      box.add(p.x, p.y);
    }
    return box;
  }
  for (const GdsPoint& p : shape.points) box.add(p.x, p.y);
  return box;
}

bool shape_is_manhattan(const GdsShape& shape) {
  if (shape.kind == GdsShapeKind::path && shape.path_type == 1) return false;
  const auto& p = shape.points;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i].x != p[i + 1].x && p[i].y != p[i + 1].y) return false;
  }
  if (shape.kind != GdsShapeKind::path && p.size() > 1 && p.front().x != p.back().x &&
      p.front().y != p.back().y) {
    return false;
  }
  return true;
}

// ---- The hierarchy ---------------------------------------------------------------------

// Cells in an order where every cell comes after the cells it places; a reference cycle is
// a LayoutError naming the cells around it and the reference that closes it.
std::vector<std::size_t> bottom_up_order(const GdsLibrary& library) {
  const std::size_t count = library.cells.size();
  std::vector<std::uint8_t> state(count, 0);  // 0 unseen, 1 on the path, 2 done
  std::vector<std::size_t> order;
  order.reserve(count);
  std::vector<std::pair<std::size_t, std::size_t>> path;  // (cell, next reference)
  for (std::size_t root = 0; root < count; ++root) {
    if (state[root] != 0) continue;
    path.push_back({root, 0});
    state[root] = 1;
    while (!path.empty()) {
      auto& [cell, next] = path.back();
      const auto& references = library.cells[cell].references;
      if (next == references.size()) {
        state[cell] = 2;
        order.push_back(cell);
        path.pop_back();
        continue;
      }
      const GdsReference& reference = references[next++];
      if (!reference.resolved) continue;
      const std::size_t child = reference.cell;
      if (state[child] == 1) {
        std::string cycle;
        std::size_t from = 0;
        while (path[from].first != child) ++from;
        for (std::size_t k = from; k < path.size(); ++k) cycle += "\"" + library.cells[path[k].first].name + "\" -> ";
        cycle += "\"" + library.cells[child].name + "\"";
        throw LayoutError("byte " + std::to_string(reference.offset) + ", record " +
                          (reference.array ? "AREF" : "SREF") + ": reference cycle " + cycle +
                          ": a cell cannot contain itself");
      }
      if (state[child] == 0) {
        state[child] = 1;
        path.push_back({child, 0});
      }
    }
  }
  return order;
}

std::vector<int> cell_depths(const GdsLibrary& library, const std::vector<std::size_t>& order) {
  std::vector<int> depth(library.cells.size(), 0);
  for (std::size_t cell : order) {
    for (const GdsReference& reference : library.cells[cell].references) {
      if (reference.resolved) depth[cell] = std::max(depth[cell], depth[reference.cell] + 1);
    }
  }
  return depth;
}

std::vector<bool> reachable_from(const GdsLibrary& library, const std::vector<std::size_t>& roots) {
  std::vector<bool> seen(library.cells.size(), false);
  std::vector<std::size_t> stack(roots);
  for (std::size_t r : roots) seen[r] = true;
  while (!stack.empty()) {
    const std::size_t cell = stack.back();
    stack.pop_back();
    for (const GdsReference& reference : library.cells[cell].references) {
      if (reference.resolved && !seen[reference.cell]) {
        seen[reference.cell] = true;
        stack.push_back(reference.cell);
      }
    }
  }
  return seen;
}

std::string name_list(const GdsLibrary& library, const std::vector<std::size_t>& cells) {
  std::string text;
  const std::size_t shown = std::min<std::size_t>(cells.size(), 20);
  for (std::size_t k = 0; k < shown; ++k) text += (k ? ", \"" : "\"") + library.cells[cells[k]].name + "\"";
  if (cells.size() > shown) text += " and " + std::to_string(cells.size() - shown) + " more";
  return text;
}

std::size_t choose_top_cell(const GdsLibrary& library, const std::string& wanted) {
  const std::vector<std::size_t> tops = top_cells(library);
  if (!wanted.empty()) {
    for (std::size_t n = 0; n < library.cells.size(); ++n) {
      if (library.cells[n].name == wanted) return n;
    }
    throw LayoutError("cell \"" + wanted + "\" is not in the layout; its top cells are " +
                      (tops.empty() ? std::string("none") : name_list(library, tops)));
  }
  if (library.cells.empty()) throw LayoutError("the layout holds no cells");
  if (tops.size() != 1) {
    throw LayoutError("the layout has " + std::to_string(tops.size()) + " top cells (" +
                      name_list(library, tops) + "): choose one with cell = \"NAME\" in [mask]");
  }
  return tops[0];
}

// Database units to the study's: one division by the number of database units per study
// unit, rounded to a whole number where it is one (a file's real8 1e-9 m is not exactly a
// thousandth of 1e-6 m), so that 1500 nm becomes exactly the 1.5 µm a user would type.
struct UnitScale {
  double per_unit = 1;
  double operator()(double d) const { return d / per_unit; }
};

UnitScale unit_scale(const GdsLibrary& library, double unit_in_um) {
  UnitScale s;
  s.per_unit = unit_in_um * 1e-6 / library.meters_per_dbu;
  const double nearest = std::nearbyint(s.per_unit);
  if (nearest >= 1 && std::fabs(s.per_unit - nearest) <= 1e-9 * nearest) {
    s.per_unit = nearest;
  }
  return s;
}

// The vertices of a staircase in place of the edge from a to b: steps of at most `step` in
// x and y whose corners alternate about the edge, so that the staircase crosses the edge at
// the middle of every run and encloses the same area. It is built from the lexicographically
// smaller end, so two polygons sharing the edge get the same staircase and still abut.
void append_staircase(const DPoint& a, const DPoint& b, double step, std::vector<DPoint>& out) {
  const bool reverse = b.x < a.x || (b.x == a.x && b.y < a.y);
  const DPoint s = reverse ? b : a, e = reverse ? a : b;
  const double dx = e.x - s.x, dy = e.y - s.y;
  const double steps = std::ceil(std::max(std::fabs(dx), std::fabs(dy)) / step);
  const std::size_t n = static_cast<std::size_t>(std::max(1.0, steps));
  const std::size_t first = out.size();
  for (std::size_t k = 0; k < n; ++k) {
    const double y = s.y + (static_cast<double>(2 * k + 1) * dy) / static_cast<double>(2 * n);
    const double x0 = k == 0 ? s.x : s.x + (static_cast<double>(k) * dx) / static_cast<double>(n);
    const double x1 = k + 1 == n ? e.x : s.x + (static_cast<double>(k + 1) * dx) / static_cast<double>(n);
    out.push_back({x0, y});
    out.push_back({x1, y});
  }
  if (reverse) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

// Drops repeated vertices and vertices in the middle of straight runs, around the ring, in
// time linear in the vertices (a staircase may have 10^6): one pass keeps a stack whose top
// three are never collinear, then the seam is closed by dropping from either end of the
// stack, the front by moving its start rather than erasing there.
void simplify_manhattan(std::vector<DPoint>& p) {
  auto redundant = [](const DPoint& u, const DPoint& v, const DPoint& w) {
    return (u.x == v.x && v.x == w.x) || (u.y == v.y && v.y == w.y);
  };
  std::vector<DPoint> out;
  out.reserve(p.size());
  for (const DPoint& q : p) {
    if (!out.empty() && out.back().x == q.x && out.back().y == q.y) continue;
    out.push_back(q);
    while (out.size() >= 3 && redundant(out[out.size() - 3], out[out.size() - 2], out[out.size() - 1])) {
      out.erase(out.end() - 2);  // the one before the last: constant time
    }
  }
  // Around the closing vertex: out[first .. size) is the ring.
  std::size_t first = 0;
  while (out.size() - first >= 3) {
    const DPoint& front = out[first];
    const DPoint& back = out.back();
    if (front.x == back.x && front.y == back.y) {
      out.pop_back();
    } else if (redundant(out[out.size() - 2], back, front)) {
      out.pop_back();
    } else if (redundant(back, front, out[first + 1])) {
      ++first;
    } else {
      break;
    }
  }
  p.assign(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

// ---- Flattening ------------------------------------------------------------------------

struct Hierarchy {
  std::vector<std::size_t> order;
  std::vector<int> depth;
};

Hierarchy check_hierarchy(const GdsLibrary& library) {
  Hierarchy h;
  h.order = bottom_up_order(library);
  h.depth = cell_depths(library, h.order);
  return h;
}

class Flattener {
 public:
  Flattener(const GdsLibrary& library, const FlattenRequest& request, const Hierarchy& hierarchy)
      : library_(library), request_(request), scale_(unit_scale(library, request.unit_in_um)) {
    slots_ = request.layers.size();
    kept_.assign(slots_, 0);
    const std::size_t cells = library.cells.size();
    counts_.assign(cells * (slots_ + 1), 0);
    boxes_.assign(cells * slots_, Box());
    shape_boxes_.resize(cells);
    for (std::size_t cell : hierarchy.order) summarize_cell(cell);
    if (request.window) {
      const Window& w = *request.window;
      window_ = {std::min(w.x_from, w.x_to) - request.margin, std::min(w.y_from, w.y_to) - request.margin,
                 std::max(w.x_from, w.x_to) + request.margin, std::max(w.y_from, w.y_to) + request.margin};
      // The same window in database units, widened by a unit and a little more for the
      // roundings of placements: it only decides which placements are visited; each shape is
      // then tested exactly in the study's unit.
      const double slack = 1 + 1e-9 * scale_.per_unit *
                                   std::max({std::fabs(window_.x0), std::fabs(window_.x1),
                                             std::fabs(window_.y0), std::fabs(window_.y1), 1.0});
      coarse_ = {window_.x0 * scale_.per_unit - slack, window_.y0 * scale_.per_unit - slack,
                 window_.x1 * scale_.per_unit + slack, window_.y1 * scale_.per_unit + slack};
      // Narrowed instead: a placement wholly inside has every shape in the window, and is
      // counted without being visited.
      inner_ = {window_.x0 * scale_.per_unit + slack, window_.y0 * scale_.per_unit + slack,
                window_.x1 * scale_.per_unit - slack, window_.y1 * scale_.per_unit - slack};
      windowed_ = !(std::isinf(request.margin));
    }
  }

  FlattenResult run(std::size_t top) {
    FlattenResult result;
    result.top_cell = library_.cells[top].name;
    result.ignored_shapes = count(top, slots_);
    // Count first, without storing: refuse a window that holds too much before allocating.
    std::vector<std::uint64_t> in_window(slots_, 0);
    std::uint64_t total = 0;
    for (std::size_t slot = 0; slot < slots_; ++slot) {
      if (windowed_) {
        storing_ = false;
        slot_ = slot;
        counted_ = 0;
        visit(top, Affine(), 0);
        in_window[slot] = counted_;
      } else {
        in_window[slot] = count(top, slot);
      }
      total = add_saturating(total, in_window[slot]);
    }
    if (request_.memory_limit && total > request_.memory_limit / shape_bytes) {
      throw LayoutMemoryError(
          "cell \"" + result.top_cell + "\" places " +
          (total == saturated ? std::string("more than 10^19") : std::to_string(total)) +
          " shapes of the listed layers within reach of the window and its margin, which need about " +
          megabytes(multiply_saturating(total, shape_bytes)) + " to flatten and paint, above the memory limit of " +
          megabytes(request_.memory_limit) +
          ": narrow window = { x = [...], y = [...] } or set a smaller margin in [mask], list fewer layers, "
          "or raise the limit (--memory-limit)");
    }
    if (total > request_.max_shapes) {
      throw LayoutError("cell \"" + result.top_cell + "\" places " +
                        (total == saturated ? std::string("more than 10^19") : std::to_string(total)) +
                        " shapes of the listed layers within reach of the window, more than the " +
                        std::to_string(request_.max_shapes) +
                        " a study takes: narrow the window or the margin, or list fewer layers");
    }
    if (!request_.describe) shapes_.reserve(static_cast<std::size_t>(total));
    result.layer_shapes.assign(slots_, 0);
    storing_ = true;
    for (std::size_t slot = 0; slot < slots_; ++slot) {
      slot_ = slot;
      const std::size_t before = shapes_.size();
      visit(top, Affine(), 0);
      result.layer_shapes[slot] = shapes_.size() - before;
      result.outside_window = add_saturating(result.outside_window, count(top, slot) - kept_[slot]);
    }
    result.shapes = std::move(shapes_);
    result.staircased = staircased_;
    result.round_ends = std::move(round_ends_);
    result.degenerate = degenerate_;
    result.stray_extensions = stray_extensions_;
    result.described = described_;
    return result;
  }

 private:
  std::uint64_t& count(std::size_t cell, std::size_t slot) { return counts_[cell * (slots_ + 1) + slot]; }
  Box& box(std::size_t cell, std::size_t slot) { return boxes_[cell * slots_ + slot]; }

  // The listed layer of an element, or slots_ for an unlisted one.
  std::size_t slot_of(const GdsShape& shape, std::size_t from) const {
    for (std::size_t s = from; s < slots_; ++s) {
      const LayoutLayer& layer = request_.layers[s];
      if (layer.layer == shape.layer && layer.datatype == shape.datatype) return s;
    }
    return slots_;
  }

  void summarize_cell(std::size_t cell) {
    const GdsCell& c = library_.cells[cell];
    auto& own_boxes = shape_boxes_[cell];
    own_boxes.reserve(c.shapes.size());
    for (const GdsShape& shape : c.shapes) {
      own_boxes.push_back(shape_box(shape, true));
      const std::size_t first = slot_of(shape, 0);
      if (first == slots_) {
        ++count(cell, slots_);
        continue;
      }
      for (std::size_t s = first; s < slots_; s = slot_of(shape, s + 1)) {
        ++count(cell, s);
        box(cell, s).add(own_boxes.back());
      }
    }
    for (const GdsReference& reference : c.references) {
      if (!reference.resolved) continue;
      const std::uint64_t placements =
          static_cast<std::uint64_t>(reference.columns) * static_cast<std::uint64_t>(reference.rows);
      for (std::size_t s = 0; s <= slots_; ++s) {
        count(cell, s) = add_saturating(count(cell, s), multiply_saturating(placements, count(reference.cell, s)));
      }
      for (std::size_t s = 0; s < slots_; ++s) {
        const Box child = box(reference.cell, s);
        if (child.empty()) continue;
        const Affine linear = reference_linear(reference);
        for (int corner = 0; corner < (reference.array ? 4 : 1); ++corner) {
          const std::int32_t column = (corner & 1) ? reference.columns - 1 : 0;
          const std::int32_t row = (corner & 2) ? reference.rows - 1 : 0;
          Affine placed = linear;
          const DPoint at = placement(reference, column, row);
          placed.tx = at.x;
          placed.ty = at.y;
          box(cell, s).add(transform_box(placed, child));
        }
      }
    }
  }

 public:
  // Where column, row of a reference lands in its cell: origin + (column × Δcolumns) /
  // columns + (row × Δrows) / rows, each product exact and each quotient rounded once.
  static DPoint placement(const GdsReference& r, std::int32_t column, std::int32_t row) {
    DPoint p{static_cast<double>(r.origin.x), static_cast<double>(r.origin.y)};
    if (!r.array) return p;
    const double cx = static_cast<double>(r.column_end.x) - r.origin.x;
    const double cy = static_cast<double>(r.column_end.y) - r.origin.y;
    const double rx = static_cast<double>(r.row_end.x) - r.origin.x;
    const double ry = static_cast<double>(r.row_end.y) - r.origin.y;
    if (column) {
      p.x += (column * cx) / r.columns;
      p.y += (column * cy) / r.columns;
    }
    if (row) {
      p.x += (row * rx) / r.rows;
      p.y += (row * ry) / r.rows;
    }
    return p;
  }

 private:
  void visit(std::size_t cell, const Affine& t, int depth) {
    const GdsCell& c = library_.cells[cell];
    const LayoutLayer& layer = request_.layers[slot_];
    for (std::size_t k = 0; k < c.shapes.size(); ++k) {
      const GdsShape& shape = c.shapes[k];
      if (shape.layer != layer.layer || shape.datatype != layer.datatype) continue;
      if (storing_) {
        emit(c, shape, t);
      } else if (transform_box(t, shape_boxes_[cell][k]).meets(coarse_)) {
        ++counted_;
      }
    }
    for (const GdsReference& reference : c.references) {
      if (!reference.resolved || count(reference.cell, slot_) == 0) continue;
      const Affine linear = compose(t, reference_linear(reference));
      if (!reference.array) {
        place(reference, 0, 0, linear, t, depth);
        continue;
      }
      visit_array(reference, linear, t, depth);
    }
  }

  // Every placement and every row of an array looked at counts against the budget that
  // bounds the time of a flattening, however the arrays nest.
  void spend(const GdsReference& reference) {
    if (++placements_ > request_.max_placements) {
      throw LayoutError("flattening the placements of cell \"" + library_.cells[reference.cell].name +
                        "\" and the cells around it visits more than " +
                        std::to_string(request_.max_placements) +
                        " placements: narrow the window or the margin");
    }
  }

  void place(const GdsReference& reference, std::int32_t column, std::int32_t row, const Affine& linear,
             const Affine& t, int depth) {
    spend(reference);
    const DPoint at = placement(reference, column, row);
    Affine placed = linear;
    const DPoint moved = t.apply(at.x, at.y);
    placed.tx = moved.x;
    placed.ty = moved.y;
    if (windowed_) {
      const Box reach = transform_box(placed, box(reference.cell, slot_));
      if (!reach.meets(coarse_)) return;
      if (!storing_ && reach.inside(inner_)) {
        counted_ = add_saturating(counted_, count(reference.cell, slot_));
        return;
      }
    }
    visit(reference.cell, placed, depth + 1);
  }

  // Only the columns and rows of an array whose placements can reach the window: for each
  // row the columns form one interval, from the linear conditions on the placed box.
  void visit_array(const GdsReference& r, const Affine& linear, const Affine& t, int depth) {
    if (!windowed_) {
      for (std::int32_t row = 0; row < r.rows; ++row) {
        for (std::int32_t column = 0; column < r.columns; ++column) place(r, column, row, linear, t, depth);
      }
      return;
    }
    Affine unplaced = linear;
    unplaced.tx = unplaced.ty = 0;
    const Box child = transform_box(unplaced, box(r.cell, slot_));
    const DPoint origin = t.apply(r.origin.x, r.origin.y);
    const DPoint column_end = t.apply(r.column_end.x, r.column_end.y);
    const DPoint row_end = t.apply(r.row_end.x, r.row_end.y);
    const DPoint u{(column_end.x - origin.x) / r.columns, (column_end.y - origin.y) / r.columns};
    const DPoint v{(row_end.x - origin.x) / r.rows, (row_end.y - origin.y) / r.rows};
    // A placement at origin + c u + r v meets the window when, along x,
    // lo_x <= c u.x + r v.x <= hi_x (and the same along y); two units of slack per step
    // cover the rounding of u and v.
    const double slack = 2;
    const double lo_x = coarse_.x0 - child.x1 - origin.x - slack, hi_x = coarse_.x1 - child.x0 - origin.x + slack;
    const double lo_y = coarse_.y0 - child.y1 - origin.y - slack, hi_y = coarse_.y1 - child.y0 - origin.y + slack;
    auto narrow = [](double lo, double hi, double step, double& first, double& last) {
      if (step > 0) {
        first = std::max(first, std::ceil(lo / step));
        last = std::min(last, std::floor(hi / step));
      } else if (step < 0) {
        first = std::max(first, std::ceil(hi / step));
        last = std::min(last, std::floor(lo / step));
      } else if (lo > 0 || hi < 0) {
        last = first - 1;
      }
    };
    double row_first = 0, row_last = r.rows - 1;
    if (u.y == 0) narrow(lo_y, hi_y, v.y, row_first, row_last);
    if (u.x == 0) narrow(lo_x, hi_x, v.x, row_first, row_last);
    for (double row = row_first; row <= row_last; ++row) {
      spend(r);
      double first = 0, last = r.columns - 1;
      narrow(lo_x - row * v.x, hi_x - row * v.x, u.x, first, last);
      narrow(lo_y - row * v.y, hi_y - row * v.y, u.y, first, last);
      for (double column = first; column <= last; ++column) {
        place(r, static_cast<std::int32_t>(column), static_cast<std::int32_t>(row), linear, t, depth);
      }
    }
  }

  // A shape's outline in its cell, and for a round-ended path kept oblique, its half
  // discs, placed by t: its body with flush ends, and a half disc of its half width at
  // each end, facing away along the path.
  Outline shape_outline_with_ends(const GdsShape& shape, const Affine& t, double scale, std::vector<RoundEnd>& ends) {
    const bool round = request_.keep_oblique && shape.kind == GdsShapeKind::path && shape.path_type == 1 &&
                       !shape.begin_extension_given && !shape.end_extension_given;
    if (!round) return shape_outline(shape, scale);
    const double half_width = path_half_width(shape, scale);
    const std::vector<DPoint> c = centre_line(shape);
    if (c.size() < 2 || !(half_width > 0)) return shape_outline(shape, scale);
    Outline outline;
    outline.points = square_path_outline(c, half_width, PathEnds{});
    auto end_at = [&](const DPoint& at, const DPoint& before) {
      const double dx = at.x - before.x, dy = at.y - before.y, length = std::hypot(dx, dy);
      const DPoint centre = t.apply(at.x, at.y);
      // The direction through the placement's linear part (rotation, mirror, magnification).
      const double ux = t.a * dx / length + t.b * dy / length, uy = t.c * dx / length + t.d * dy / length;
      const double norm = std::hypot(ux, uy);
      ends.push_back({{scale_(centre.x), scale_(centre.y)}, scale_(half_width * scale), ux / norm, uy / norm,
                      request_.layers[slot_].transmission});
    };
    end_at(c.back(), c[c.size() - 2]);
    end_at(c.front(), c[1]);
    return outline;
  }

  // Refuses a staircase that would bring the polygons past the study's vertex count or
  // the memory limit; returns its vertices.
  std::uint64_t staircase_vertices(const GdsCell& cell, const GdsShape& shape, const std::vector<DPoint>& p,
                                   double step) const {
    double longest = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const DPoint& a = p[i];
      const DPoint& b = p[(i + 1) % p.size()];
      if (!axis_parallel(a, b)) longest += std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)) / step;
    }
    if (longest > 1e6) {
      throw LayoutError(place_of(cell, shape) + " would need " + number(std::ceil(longest)) +
                        " staircase steps of " + number(step) +
                        ", more than the 10^6 a polygon takes: choose a coarser staircase step");
    }
    const std::uint64_t stair_vertices = static_cast<std::uint64_t>(2 * std::ceil(longest)) + 3 * p.size();
    if (stair_vertices > request_.max_vertices - std::min(vertices_, request_.max_vertices)) {
      throw LayoutError(place_of(cell, shape) + ": its staircase of step " + number(step) + " would bring the " +
                        "polygons' vertices past the " + std::to_string(request_.max_vertices) +
                        " a study takes: choose a coarser staircase step or narrow the window");
    }
    const std::uint64_t budget_vertices = request_.memory_limit ? request_.memory_limit / vertex_bytes : saturated;
    if (add_saturating(vertices_, stair_vertices) > budget_vertices - std::min(budget_vertices, shapes_.size())) {
      throw LayoutMemoryError(place_of(cell, shape) + ": its staircase of step " + number(step) + " would have " +
                              std::to_string(stair_vertices) + " vertices, which with the layout's other shapes need about " +
                              megabytes(multiply_saturating(add_saturating(vertices_, stair_vertices) + shapes_.size(), vertex_bytes)) +
                              " to flatten and paint, above the memory limit of " + megabytes(request_.memory_limit) +
                              ": choose a coarser staircase step, narrow the window or raise the limit (--memory-limit)");
    }
    return stair_vertices;
  }

  // An outline with an edge not parallel to an axis (from vertex `slanted`) for a study that
  // takes Manhattan masks: refused, or with staircase = STEP each such edge replaced by
  // axis-parallel steps.
  void make_manhattan(const GdsCell& cell, const GdsShape& shape, std::vector<DPoint>& p, std::size_t slanted) {
    const std::size_t next = (slanted + 1) % p.size();
    if (!request_.staircase) {
      throw LayoutError(
          place_of(cell, shape) + " has an edge from " +
          (shape.kind == GdsShapeKind::path ? "outline " : "") + "vertex " + std::to_string(slanted + 1) +
          " (" + number(p[slanted].x) + ", " + number(p[slanted].y) + ") to vertex " +
          std::to_string(next + 1) + " (" + number(p[next].x) + ", " + number(p[next].y) +
          ") (placed, in the study's unit) that is not parallel to an axis; a study takes Manhattan masks: "
          "set staircase = STEP in [mask] to replace such polygons by axis-parallel staircases");
    }
    const double step = *request_.staircase;
    const std::uint64_t stair_vertices = staircase_vertices(cell, shape, p, step);
    std::vector<DPoint> stairs;
    stairs.reserve(static_cast<std::size_t>(stair_vertices));
    for (std::size_t i = 0; i < p.size(); ++i) {
      const DPoint& a = p[i];
      const DPoint& b = p[(i + 1) % p.size()];
      stairs.push_back(a);
      if (!axis_parallel(a, b)) append_staircase(a, b, step, stairs);
    }
    p = std::move(stairs);
    ++staircased_;
  }

  // The polygons' vertices in all stay within the memory limit and what a study takes.
  void check_vertex_count() const {
    if (request_.memory_limit && vertices_ > request_.memory_limit / vertex_bytes) {
      throw LayoutMemoryError("the polygons within reach of the window have more than " +
                              std::to_string(request_.memory_limit / vertex_bytes) +
                              " vertices in all, which need more than the memory limit of " +
                              megabytes(request_.memory_limit) +
                              " to flatten and paint: narrow the window or the margin in [mask], or raise the limit "
                              "(--memory-limit)");
    }
    if (vertices_ > request_.max_vertices) {
      throw LayoutError("the polygons within reach of the window have more than " +
                        std::to_string(request_.max_vertices) +
                        " vertices in all, more than a study takes: narrow the window or the margin");
    }
  }

  // A finished outline joins the shapes: as a rectangle where it is one, the cheaper
  // shape to paint, and as a polygon otherwise.
  void keep_outline(std::vector<DPoint>& p, bool oblique_kept) {
    const complex transmission = request_.layers[slot_].transmission;
    if (!oblique_kept && p.size() == 4 && ((p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y) ||
                          (p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x))) {
      Rectangle r;
      r.x1 = std::min({p[0].x, p[1].x, p[2].x});
      r.x2 = std::max({p[0].x, p[1].x, p[2].x});
      r.y1 = std::min({p[0].y, p[1].y, p[2].y});
      r.y2 = std::max({p[0].y, p[1].y, p[2].y});
      r.transmission = transmission;
      shapes_.emplace_back(r);
      return;
    }
    vertices_ += p.size();
    check_vertex_count();
    Polygon polygon;
    polygon.points.reserve(p.size());
    for (const DPoint& q : p) polygon.points.push_back({q.x, q.y});
    polygon.transmission = transmission;
    shapes_.emplace_back(std::move(polygon));
  }

  void emit(const GdsCell& cell, const GdsShape& shape, const Affine& t) {
    const double scale = t.scale();
    std::vector<RoundEnd> ends;
    Outline outline = shape_outline_with_ends(shape, t, scale, ends);
    if (!outline.problem.empty()) throw LayoutError(place_of(cell, shape) + " " + outline.problem);
    std::vector<DPoint>& p = outline.points;
    Box reach;
    for (DPoint& q : p) {
      const DPoint moved = t.apply(q.x, q.y);
      q = {scale_(moved.x), scale_(moved.y)};
      reach.add(q.x, q.y);
    }
    if (windowed_ && !reach.meets(window_)) return;
    if (request_.describe && request_.describe_round_end) {
      for (const RoundEnd& end : ends)
        if (yielded_ends_++ == *request_.describe)
          described_ = "round end at (" + number(end.centre.x) + ", " + number(end.centre.y) + ") of the " +
                       element_of(cell, shape);
      ends.clear();
    }
    round_ends_.insert(round_ends_.end(), ends.begin(), ends.end());
    ++kept_[slot_];
    if (has_stray_extensions(shape)) ++stray_extensions_;
    if (p.size() < 3) {
      ++degenerate_;
      return;
    }
    std::size_t slanted = p.size();
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (!axis_parallel(p[i], p[(i + 1) % p.size()])) {
        slanted = i;
        break;
      }
    }
    // The exact model takes edges at any angle: such an outline goes on as drawn.
    const bool oblique_kept = slanted < p.size() && request_.keep_oblique;
    if (slanted < p.size() && !oblique_kept) make_manhattan(cell, shape, p, slanted);
    if (!oblique_kept) simplify_manhattan(p);
    if (p.size() < (oblique_kept ? 3u : 4u)) {
      ++degenerate_;
      return;
    }
    if (request_.describe) {
      if (!request_.describe_round_end && yielded_++ == *request_.describe)
        described_ = element_of(cell, shape) + ", its first vertex placed at (" + number(p[0].x) + ", " +
                     number(p[0].y) + ")";
      return;
    }
    keep_outline(p, oblique_kept);
  }

  // An element in the words of a refusal: 'BOUNDARY at byte 1234 of cell "HOLE", layer 1/0'.
  static std::string element_of(const GdsCell& cell, const GdsShape& shape) {
    return element_name(shape) + " at byte " + std::to_string(shape.offset) + " of cell \"" + cell.name + "\", layer " +
           layer_name(shape.layer, shape.datatype);
  }

  const GdsLibrary& library_;
  const FlattenRequest& request_;
  UnitScale scale_;
  std::size_t slots_ = 0;
  std::vector<std::uint64_t> counts_;        // cells × (listed layers + unlisted)
  std::vector<Box> boxes_;                   // cells × listed layers, in the cell's units
  std::vector<std::vector<Box>> shape_boxes_;
  bool windowed_ = false;
  Box window_;   // window + margin, in the study's unit
  Box coarse_;   // the same in database units, widened
  Box inner_;    // and narrowed
  bool storing_ = false;
  std::size_t slot_ = 0;
  std::uint64_t counted_ = 0;
  std::uint64_t placements_ = 0;
  std::vector<Shape> shapes_;
  std::vector<std::uint64_t> kept_;  // per listed layer: shapes that reach the window
  std::size_t staircased_ = 0, degenerate_ = 0, stray_extensions_ = 0;
  std::vector<RoundEnd> round_ends_;
  std::uint64_t vertices_ = 0;
  std::size_t yielded_ = 0, yielded_ends_ = 0;  // with request_.describe: shapes and round ends passed
  std::string described_;
};

void require_defined(const GdsLibrary& library, std::size_t top) {
  const std::vector<bool> reached = reachable_from(library, {top});
  for (std::size_t cell = 0; cell < library.cells.size(); ++cell) {
    if (!reached[cell]) continue;
    for (const GdsReference& reference : library.cells[cell].references) {
      if (!reference.resolved) {
        throw LayoutError("byte " + std::to_string(reference.offset) + ", record " +
                          (reference.array ? "AREF" : "SREF") + ": cell \"" + library.cells[cell].name +
                          "\" places cell \"" + reference.name + "\", which the layout does not define");
      }
    }
  }
}

}  // namespace

std::vector<std::size_t> top_cells(const GdsLibrary& library) {
  std::vector<bool> placed(library.cells.size(), false);
  for (const GdsCell& cell : library.cells) {
    for (const GdsReference& reference : cell.references) {
      if (reference.resolved) placed[reference.cell] = true;
    }
  }
  std::vector<std::size_t> tops;
  for (std::size_t n = 0; n < library.cells.size(); ++n) {
    if (!placed[n]) tops.push_back(n);
  }
  return tops;
}

FlattenResult flatten_layout(GdsLibrary& library, const FlattenRequest& request) {
  resolve_references(library);
  const Hierarchy hierarchy = check_hierarchy(library);
  const std::size_t top = choose_top_cell(library, request.cell);
  require_defined(library, top);
  if (hierarchy.depth[top] > max_depth) {
    throw LayoutError("cell \"" + library.cells[top].name + "\" nests cells " +
                      std::to_string(hierarchy.depth[top]) + " levels deep, more than the " +
                      std::to_string(max_depth) + " a study takes");
  }
  if (request.staircase && !(*request.staircase > 0 && std::isfinite(*request.staircase))) {
    throw LayoutError("the staircase step must be a positive length");
  }
  Flattener flattener(library, request, hierarchy);
  return flattener.run(top);
}

LayoutSummary summarize_layout(GdsLibrary& library, const std::string& cell) {
  LayoutSummary summary;
  summary.library = library.name;
  summary.user_units_per_dbu = library.user_units_per_dbu;
  summary.meters_per_dbu = library.meters_per_dbu;
  summary.skipped_texts = library.skipped_texts;
  summary.klayout_context = library.klayout_context;
  summary.undefined = resolve_references(library);
  const Hierarchy hierarchy = check_hierarchy(library);
  const std::vector<std::size_t> tops = top_cells(library);
  std::vector<std::size_t> roots = tops;
  if (!cell.empty()) roots = {choose_top_cell(library, cell)};
  for (std::size_t n : tops) summary.top_cells.push_back(library.cells[n].name);
  for (std::size_t n = 0; n < library.cells.size(); ++n) {
    const GdsCell& c = library.cells[n];
    summary.cells.push_back({c.name, c.shapes.size(), c.references.size(),
                             std::find(tops.begin(), tops.end(), n) != tops.end()});
  }

  // Per cell and layer: placed shapes, non-Manhattan ones, round paths and the box, bottom-up.
  struct Stats {
    std::uint64_t shapes = 0, non_manhattan = 0, round_paths = 0, stray_extensions = 0;
    Box box;
  };
  using Key = std::uint32_t;
  std::vector<std::map<Key, Stats>> stats(library.cells.size());
  const std::vector<bool> reached = reachable_from(library, roots);
  for (std::size_t n = 0; n < library.cells.size(); ++n) {
    for (const GdsReference& reference : library.cells[n].references) {
      if (reached[n] && !reference.resolved) summary.undefined_under_top = true;
    }
  }
  for (std::size_t n : hierarchy.order) {
    if (!reached[n]) continue;
    const GdsCell& c = library.cells[n];
    auto& mine = stats[n];
    for (const GdsShape& shape : c.shapes) {
      Stats& s = mine[(Key{shape.layer} << 16) | shape.datatype];
      ++s.shapes;
      if (!shape_is_manhattan(shape)) ++s.non_manhattan;
      if (shape.kind == GdsShapeKind::path && shape.path_type == 1) ++s.round_paths;
      if (has_stray_extensions(shape)) ++s.stray_extensions;
      s.box.add(shape_box(shape));
    }
    for (const GdsReference& reference : c.references) {
      if (!reference.resolved) continue;
      const std::uint64_t placements =
          static_cast<std::uint64_t>(reference.columns) * static_cast<std::uint64_t>(reference.rows);
      const Affine linear = reference_linear(reference);
      for (const auto& [key, child] : stats[reference.cell]) {
        Stats& s = mine[key];
        s.shapes = add_saturating(s.shapes, multiply_saturating(placements, child.shapes));
        s.non_manhattan = add_saturating(
            s.non_manhattan, multiply_saturating(placements, linear.manhattan ? child.non_manhattan : child.shapes));
        s.round_paths = add_saturating(s.round_paths, multiply_saturating(placements, child.round_paths));
        s.stray_extensions =
            add_saturating(s.stray_extensions, multiply_saturating(placements, child.stray_extensions));
        for (int corner = 0; corner < (reference.array ? 4 : 1); ++corner) {
          Affine placed = linear;
          const DPoint at = Flattener::placement(reference, (corner & 1) ? reference.columns - 1 : 0,
                                                 (corner & 2) ? reference.rows - 1 : 0);
          placed.tx = at.x;
          placed.ty = at.y;
          s.box.add(transform_box(placed, child.box));
        }
      }
    }
  }
  std::map<Key, Stats> all;
  for (std::size_t root : roots) {
    summary.depth = std::max(summary.depth, hierarchy.depth[root]);
    for (const auto& [key, s] : stats[root]) {
      Stats& t = all[key];
      t.shapes = add_saturating(t.shapes, s.shapes);
      t.non_manhattan = add_saturating(t.non_manhattan, s.non_manhattan);
      t.round_paths = add_saturating(t.round_paths, s.round_paths);
      t.stray_extensions = add_saturating(t.stray_extensions, s.stray_extensions);
      t.box.add(s.box);
    }
  }
  const double u = library.user_units_per_dbu;
  Box extent;
  for (const auto& [key, s] : all) {
    LayerSummary layer;
    layer.layer = static_cast<int>(key >> 16);
    layer.datatype = static_cast<int>(key & 0xffff);
    layer.shapes = s.shapes;
    layer.non_manhattan = s.non_manhattan;
    layer.round_paths = s.round_paths;
    layer.stray_extensions = s.stray_extensions;
    if (!s.box.empty()) layer.extent = {s.box.x0 * u, s.box.x1 * u, s.box.y0 * u, s.box.y1 * u};
    extent.add(s.box);
    summary.layers.push_back(layer);
  }
  if (!extent.empty()) summary.extent = {extent.x0 * u, extent.x1 * u, extent.y0 * u, extent.y1 * u};
  return summary;
}

}  // namespace proxsim::layout

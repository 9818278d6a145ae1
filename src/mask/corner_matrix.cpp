// Painting a mask into its corner matrix by one sweep across x.
//
// Painting replaces: at every point the last shape that covers it decides the
// transmission. The sweep visits the distinct corner x coordinates in order and keeps, over
// the y cells, the shapes that are open there, in a segment tree whose nodes hold the
// paint indices that cover them whole. At each x it reads the column's transmission over the
// y ranges that change, before and after the shapes starting and ending there, and writes
// the y differences of that change: one row of the corner matrix. The work is near-linear in
// the shapes (each enters O(log) nodes) and in the corners written, never a dense array.
#include "mask/corner_matrix.h"
#include "mask/polygon_edges.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <tuple>

namespace proxsim::mask {
namespace {

[[noreturn]] void refuse(const std::string& message) { throw StudyError(StudyError::Kind::input, message); }

std::string number_text(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A rectangle of the painting, in corner indices, with the paint index that orders it.
struct PaintedRectangle {
  int x_low, x_high, y_low, y_high;  // corner indices, low < high
  int paint_index;
};

// Max-heap of paint indices with lazy removal: a shape is removed from all its nodes at
// once by clearing its open flag; stale tops are dropped when a node is looked at.
struct CoverTree {
  explicit CoverTree(int cells, const std::vector<char>& open_flags) : size(cells), open(open_flags) {
    heaps.resize(4 * static_cast<std::size_t>(std::max(cells, 1)));
    below.assign(heaps.size(), -1);
  }

  int size;
  const std::vector<char>& open;
  std::vector<std::vector<int>> heaps;  // per node: paint indices covering it whole
  std::vector<int> below;               // per node: highest open index in its subtree (own included)

  int top(int node) {
    std::vector<int>& heap = heaps[node];
    while (!heap.empty() && !open[heap.front()]) {
      std::pop_heap(heap.begin(), heap.end());
      heap.pop_back();
    }
    return heap.empty() ? -1 : heap.front();
  }

  void refresh(int node, int low, int high) {
    int best = top(node);
    if (high - low > 1) best = std::max(best, std::max(below[2 * node], below[2 * node + 1]));
    below[node] = best;
  }

  // Adds (index ≥ 0) or refreshes after removal (index < 0) over cells [from, to).
  void update(int node, int low, int high, int from, int to, int index) {
    if (to <= low || high <= from) return;
    if (from <= low && high <= to) {
      if (index >= 0) {
        heaps[node].push_back(index);
        std::push_heap(heaps[node].begin(), heaps[node].end());
      }
      refresh(node, low, high);
      return;
    }
    const int middle = low + (high - low) / 2;
    update(2 * node, low, middle, from, to, index);
    update(2 * node + 1, middle, high, from, to, index);
    refresh(node, low, high);
  }

  // Appends (first cell, paint index or −1) runs over cells [from, to): the column's
  // topmost open shape, cell by cell, merged where it does not change.
  void read(int node, int low, int high, int from, int to, int above, std::vector<std::pair<int, int>>& runs) {
    if (to <= low || high <= from) return;
    const int here = std::max(above, top(node));
    const int deeper = high - low > 1 ? std::max(below[2 * node], below[2 * node + 1]) : -1;
    if (deeper <= here || high - low == 1) {
      const int first = std::max(low, from);
      if (runs.empty() || runs.back().second != here) runs.emplace_back(first, here);
      return;
    }
    const int middle = low + (high - low) / 2;
    read(2 * node, low, middle, from, to, here, runs);
    read(2 * node + 1, middle, high, from, to, here, runs);
  }
};

struct Triplet {
  int a, b;
  complex value;
};

void check_finite(double value, std::size_t shape_number, const char* what) {
  if (std::isnan(value))
    refuse("shape " + std::to_string(shape_number) + ": " + what + " is not a number (NaN); corners must be numbers");
}

// Collects every corner coordinate, sorted and distinct, and the index of each value.
std::vector<double> distinct_sorted(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

int index_of(const std::vector<double>& sorted, double value) {
  return static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

CornerMatrix compress(std::vector<double> xs, std::vector<double> ys, std::vector<Triplet>& triplets,
                      complex background) {
  std::sort(triplets.begin(), triplets.end(),
            [](const Triplet& l, const Triplet& r) { return std::tie(l.a, l.b) < std::tie(r.a, r.b); });
  CornerMatrix matrix;
  matrix.background = background;
  matrix.row_start.assign(xs.size() + 1, 0);
  std::size_t k = 0;
  for (std::size_t a = 0; a < xs.size(); ++a) {
    matrix.row_start[a] = matrix.column.size();
    while (k < triplets.size() && triplets[k].a == static_cast<int>(a)) {
      const int b = triplets[k].b;
      complex sum = 0;
      while (k < triplets.size() && triplets[k].a == static_cast<int>(a) && triplets[k].b == b) sum += triplets[k++].value;
      if (sum == complex(0, 0)) continue;  // adjoining pieces cancel exactly
      // Fold in 1/(2i) = −i/2: (re + i im)(−i/2) = im/2 − i re/2, exact.
      matrix.column.push_back(b);
      matrix.value_re.push_back(sum.imag() * 0.5);
      matrix.value_im.push_back(-sum.real() * 0.5);
    }
  }
  matrix.row_start[xs.size()] = matrix.column.size();
  matrix.x = std::move(xs);
  matrix.y = std::move(ys);
  return matrix;
}

// The vertical edges of a closed Manhattan polygon: (x, y_from, y_to), after checking that
// every edge is parallel to an axis.
struct VerticalEdge {
  double x, y_from, y_to;
};

std::vector<VerticalEdge> vertical_edges(const Polygon& polygon, std::size_t shape_number) {
  std::vector<Point> points = polygon.points;
  if (points.size() > 1 && points.front().x == points.back().x && points.front().y == points.back().y)
    points.pop_back();
  if (points.size() < 4)
    refuse("shape " + std::to_string(shape_number) + ": a polygon needs at least 4 vertices, it has " +
           std::to_string(points.size()));
  std::vector<VerticalEdge> edges;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Point& from = points[k];
    const Point& to = points[(k + 1) % points.size()];
    check_finite(from.x, shape_number, "a vertex x");
    check_finite(from.y, shape_number, "a vertex y");
    if (!std::isfinite(from.x) || !std::isfinite(from.y))
      refuse("shape " + std::to_string(shape_number) + ": vertex " + std::to_string(k + 1) +
             " is not finite; polygon vertices must be finite numbers");
    if (from.x == to.x) {
      if (from.y != to.y) edges.push_back({from.x, from.y, to.y});
    } else if (from.y != to.y) {
      refuse("shape " + std::to_string(shape_number) + ": the edge from vertex " + std::to_string(k + 1) + " (" +
             number_text(from.x) + ", " + number_text(from.y) + ") to vertex " +
             std::to_string((k + 1) % points.size() + 1) + " (" + number_text(to.x) + ", " + number_text(to.y) +
             ") is not parallel to an axis; polygons must be Manhattan");
    }
  }
  return edges;
}

}  // namespace

std::vector<Rectangle> polygon_rectangles(const Polygon& polygon, std::size_t shape_number) {
  const std::vector<VerticalEdge> edges = vertical_edges(polygon, shape_number);
  // Sweep the slabs between distinct x: a downward edge enters the polygon going right
  // (winding +1 above it), an upward one leaves; inside is where the winding is not zero.
  std::vector<double> xs;
  for (const VerticalEdge& e : edges) xs.push_back(e.x);
  xs = distinct_sorted(xs);
  std::vector<std::vector<const VerticalEdge*>> at_x(xs.size());
  for (const VerticalEdge& e : edges) at_x[index_of(xs, e.x)].push_back(&e);
  std::map<double, int> winding_steps;  // y → change of winding going up
  std::vector<Rectangle> rectangles;
  for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
    for (const VerticalEdge* e : at_x[k]) {
      const int sign = e->y_to < e->y_from ? +1 : -1;
      const double low = std::min(e->y_from, e->y_to), high = std::max(e->y_from, e->y_to);
      if ((winding_steps[low] += sign) == 0) winding_steps.erase(low);
      if ((winding_steps[high] -= sign) == 0) winding_steps.erase(high);
    }
    int winding = 0;
    double start = 0;
    for (const auto& [y, step] : winding_steps) {
      const int before = winding;
      winding += step;
      if (before == 0 && winding != 0) start = y;
      if (before != 0 && winding == 0) rectangles.push_back({xs[k], xs[k + 1], start, y, polygon.transmission});
    }
  }
  return rectangles;
}

namespace {

// Under Stacking::add every shape's field adds: a rectangle's corners carry ±(t − b) as its
// edges are given (a decreasing pair flips the sign, as on the sheet); a polygon's
// vertical edges carry its outline, +1 where an edge ends and −1 where it starts, times
// its orientation.
std::vector<std::tuple<double, double, complex>> added_corners(const std::vector<Shape>& shapes, complex background,
                                                               PaintStatistics& counts) {
  std::vector<std::tuple<double, double, complex>> corners;
  for (std::size_t n = 0; n < shapes.size(); ++n) {
    if (const Rectangle* r = std::get_if<Rectangle>(&shapes[n])) {
      check_finite(r->x1, n + 1, "x1");
      check_finite(r->x2, n + 1, "x2");
      check_finite(r->y1, n + 1, "y1");
      check_finite(r->y2, n + 1, "y2");
      const complex d = r->transmission - background;
      corners.emplace_back(r->x2, r->y2, d);
      corners.emplace_back(r->x1, r->y2, -d);
      corners.emplace_back(r->x2, r->y1, -d);
      corners.emplace_back(r->x1, r->y1, d);
      ++counts.rectangles;
    } else {
      const Polygon& p = std::get<Polygon>(shapes[n]);
      const std::vector<VerticalEdge> edges = vertical_edges(p, n + 1);
      // Its edges add as they wind: an outline that crosses itself would add its lobes with
      // opposite signs. (Painting covers where the winding is not zero, the union of the
      // lobes, as layouts mean a path's outline that doubles back.)
      check_edges_do_not_cross(p.points, "shape " + std::to_string(n + 1));
      // Orientation from the signed area Σ x (y_to − y_from) over the vertical edges, so
      // that either way round the polygon adds its transmission once inside.
      double area = 0;
      for (const VerticalEdge& e : edges) area += e.x * (e.y_to - e.y_from);
      const double orientation = area < 0 ? -1.0 : 1.0;  // Σ x dy is +area counter-clockwise
      const complex d = (p.transmission - background) * orientation;
      for (const VerticalEdge& e : edges) {
        corners.emplace_back(e.x, e.y_to, d);
        corners.emplace_back(e.x, e.y_from, -d);
      }
      ++counts.polygons;
    }
  }
  return corners;
}

CornerMatrix added_corner_matrix(const std::vector<Shape>& shapes, complex background, PaintStatistics& counts) {
  const std::vector<std::tuple<double, double, complex>> corners = added_corners(shapes, background, counts);
  std::vector<double> xs, ys;
  for (const auto& [x, y, d] : corners) {
    xs.push_back(x);
    ys.push_back(y);
  }
  xs = distinct_sorted(xs);
  ys = distinct_sorted(ys);
  std::vector<Triplet> triplets;
  triplets.reserve(corners.size());
  for (const auto& [x, y, d] : corners) triplets.push_back({index_of(xs, x), index_of(ys, y), d});
  return compress(std::move(xs), std::move(ys), triplets, background);
}

// A painted rectangle in coordinates, before the corners are indexed.
struct PlainRectangle {
  double x1, x2, y1, y2;
  int paint_index;
};

// Every shape as rectangles that cover what it covers, in paint order, and per paint
// index its t − b.
std::vector<PlainRectangle> paint_rectangles(const std::vector<Shape>& shapes, complex background,
                                             std::vector<complex>& value_of, PaintStatistics& counts) {
  std::vector<PlainRectangle> plain;
  for (std::size_t n = 0; n < shapes.size(); ++n) {
    const int index = static_cast<int>(value_of.size());
    complex transmission;
    auto add = [&](double x1, double x2, double y1, double y2) {
      if (x1 > x2) std::swap(x1, x2);
      if (y1 > y2) std::swap(y1, y2);
      if (x1 < x2 && y1 < y2) plain.push_back({x1, x2, y1, y2, index});
    };
    if (const Rectangle* r = std::get_if<Rectangle>(&shapes[n])) {
      check_finite(r->x1, n + 1, "x1");
      check_finite(r->x2, n + 1, "x2");
      check_finite(r->y1, n + 1, "y1");
      check_finite(r->y2, n + 1, "y2");
      transmission = r->transmission;
      add(r->x1, r->x2, r->y1, r->y2);
      ++counts.rectangles;
    } else {
      const Polygon& p = std::get<Polygon>(shapes[n]);
      transmission = p.transmission;
      for (const Rectangle& piece : polygon_rectangles(p, n + 1)) {
        add(piece.x1, piece.x2, piece.y1, piece.y2);
        ++counts.rectangles;
      }
      ++counts.polygons;
    }
    value_of.push_back(transmission - background);
  }
  return plain;
}

// The rectangles in corner indices of the distinct sorted corners xs and ys, which it
// fills.
std::vector<PaintedRectangle> indexed_rectangles(const std::vector<PlainRectangle>& plain, std::vector<double>& xs,
                                                 std::vector<double>& ys) {
  for (const PlainRectangle& r : plain) {
    xs.push_back(r.x1);
    xs.push_back(r.x2);
    ys.push_back(r.y1);
    ys.push_back(r.y2);
  }
  xs = distinct_sorted(xs);
  ys = distinct_sorted(ys);
  std::vector<PaintedRectangle> painted;
  painted.reserve(plain.size());
  for (const PlainRectangle& r : plain)
    painted.push_back({index_of(xs, r.x1), index_of(xs, r.x2), index_of(ys, r.y1), index_of(ys, r.y2), r.paint_index});
  return painted;
}

// The rectangles starting and ending at each corner x: those of column a are
// events[start[a]] to events[start[a + 1]] (exclusive).
struct ColumnEvents {
  std::vector<int> start;
  std::vector<int> events;
};

ColumnEvents column_events(const std::vector<PaintedRectangle>& painted, int columns) {
  ColumnEvents c;
  c.start.assign(columns + 1, 0);
  for (const PaintedRectangle& r : painted) {
    ++c.start[r.x_low + 1];
    ++c.start[r.x_high + 1];
  }
  std::partial_sum(c.start.begin(), c.start.end(), c.start.begin());
  c.events.resize(c.start.back());
  std::vector<int> fill(c.start.begin(), c.start.end() - 1);
  for (int k = 0; k < static_cast<int>(painted.size()); ++k) {
    c.events[fill[painted[k].x_low]++] = k;
    c.events[fill[painted[k].x_high]++] = k;
  }
  return c;
}

// The y ranges of column a's events, sorted and merged where they overlap: where the
// column's transmission may change.
std::vector<std::pair<int, int>> changing_ranges(const std::vector<PaintedRectangle>& painted, const ColumnEvents& c,
                                                 int a) {
  std::vector<std::pair<int, int>> ranges;
  for (int e = c.start[a]; e < c.start[a + 1]; ++e) {
    const PaintedRectangle& r = painted[c.events[e]];
    ranges.emplace_back(r.y_low, r.y_high);
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int, int>> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, range.second);
    else
      merged.push_back(range);
  }
  return merged;
}

// The shapes ending at column a leave the tree, those starting there enter it.
void close_and_open(const std::vector<PaintedRectangle>& painted, const ColumnEvents& c, int a, int cells,
                    std::vector<char>& open, CoverTree& tree) {
  for (int e = c.start[a]; e < c.start[a + 1]; ++e)
    if (painted[c.events[e]].x_high == a) open[c.events[e]] = 0;
  for (int e = c.start[a]; e < c.start[a + 1]; ++e) {
    const PaintedRectangle& r = painted[c.events[e]];
    if (r.x_high == a) tree.update(1, 0, cells, r.y_low, r.y_high, -1);
  }
  for (int e = c.start[a]; e < c.start[a + 1]; ++e) {
    const PaintedRectangle& r = painted[c.events[e]];
    if (r.x_low == a) {
      open[c.events[e]] = 1;
      tree.update(1, 0, cells, r.y_low, r.y_high, c.events[e]);
    }
  }
}

// The change of the column's transmission over one range [first cell, `end`), cell by
// cell from its runs before and after, written as its y differences: corners of row a.
void write_change(int a, int end, const std::vector<std::pair<int, int>>& before,
                  const std::vector<std::pair<int, int>>& after, const std::vector<complex>& piece_value,
                  std::vector<Triplet>& triplets) {
  auto value_at = [&](const std::vector<std::pair<int, int>>& runs, std::size_t& cursor, int cell) {
    while (cursor + 1 < runs.size() && runs[cursor + 1].first <= cell) ++cursor;
    const int index = runs[cursor].second;
    return index < 0 ? complex(0, 0) : piece_value[index];
  };
  std::vector<int> breaks;
  for (const auto& run : before) breaks.push_back(run.first);
  for (const auto& run : after) breaks.push_back(run.first);
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  std::size_t cursor_before = 0, cursor_after = 0;
  complex previous = 0;
  for (int cell : breaks) {
    const complex change = value_at(after, cursor_after, cell) - value_at(before, cursor_before, cell);
    if (change != previous) triplets.push_back({a, cell, change - previous});
    previous = change;
  }
  if (previous != complex(0, 0)) triplets.push_back({a, end, -previous});
}

// The sweep across the corner x: at each, the column's transmission over the ranges that
// change is read before and after the shapes starting and ending there.
std::vector<Triplet> sweep_columns(const std::vector<PaintedRectangle>& painted, const std::vector<complex>& value_of,
                                   int columns, int cells) {
  const ColumnEvents c = column_events(painted, columns);
  // The tree orders pieces by their place in `painted`, which is paint order: the pieces of
  // one polygon never overlap, so their order among themselves does not matter.
  std::vector<char> open(painted.size(), 0);
  std::vector<complex> piece_value(painted.size());
  for (std::size_t k = 0; k < painted.size(); ++k) piece_value[k] = value_of[painted[k].paint_index];
  CoverTree tree(cells, open);
  std::vector<Triplet> triplets;
  std::vector<std::pair<int, int>> after;
  for (int a = 0; a < columns; ++a) {
    if (c.start[a] == c.start[a + 1]) continue;
    const std::vector<std::pair<int, int>> merged = changing_ranges(painted, c, a);
    std::vector<std::vector<std::pair<int, int>>> old_runs(merged.size());
    for (std::size_t m = 0; m < merged.size(); ++m)
      tree.read(1, 0, cells, merged[m].first, merged[m].second, -1, old_runs[m]);
    close_and_open(painted, c, a, cells, open, tree);
    for (std::size_t m = 0; m < merged.size(); ++m) {
      after.clear();
      tree.read(1, 0, cells, merged[m].first, merged[m].second, -1, after);
      write_change(a, merged[m].second, old_runs[m], after, piece_value, triplets);
    }
  }
  return triplets;
}

CornerMatrix painted_corner_matrix(const std::vector<Shape>& shapes, complex background, PaintStatistics& counts) {
  std::vector<complex> value_of;  // per paint index: t − b
  std::vector<double> xs, ys;
  const std::vector<PaintedRectangle> painted =
      indexed_rectangles(paint_rectangles(shapes, background, value_of, counts), xs, ys);
  const int columns = static_cast<int>(xs.size());
  const int cells = std::max(static_cast<int>(ys.size()) - 1, 1);
  std::vector<Triplet> triplets = sweep_columns(painted, value_of, columns, cells);
  return compress(std::move(xs), std::move(ys), triplets, background);
}

}  // namespace

CornerMatrix paint_corner_matrix(const std::vector<Shape>& shapes, complex background, Stacking stacking,
                                 PaintStatistics* statistics) {
  PaintStatistics counts;
  CornerMatrix matrix = stacking == Stacking::add ? added_corner_matrix(shapes, background, counts)
                                                  : painted_corner_matrix(shapes, background, counts);
  if (statistics) *statistics = counts;
  return matrix;
}

}  // namespace proxsim::mask

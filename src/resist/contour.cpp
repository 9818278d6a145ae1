// Marching squares over the map, cubic first guesses along grid edges, Douglas-Peucker
// simplification, and batched root finding on the exact intensity for the kept vertices.
#include "resist/contour.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace proxsim {
namespace {

// Rounds of batched bracket-shrinking before the few crossings left are bisected.
constexpr int batched_rounds = 8;
// A bracket this narrow (or 8 ulp of the coordinate) places a vertex, as the CDs' edges.
constexpr double vertex_tolerance = 1e-10;
// Three vertices on a step this close to one line lie on one straight edge of the mask:
// a hundred times the placement of each, far below the bow of any curved outline across
// two grid steps.
constexpr double corner_straightness = 100.0 * vertex_tolerance;

bool is_above(double value, double level) { return value >= level; }  // NaN: below

// The crossing of one grid edge: from coordinate a to b along a grid line at `fixed`.
struct Crossing {
  bool horizontal = true;  // along x at y = fixed, or along y at x = fixed
  double fixed = 0;
  double a = 0, b = 0;     // a < b
  double fa = 0, fb = 0;   // I - level at a and b: one side each
  double guess = 0;
  double slope = 0;        // d(I - level)/ds at the guess, from the same interpolation
};

struct Span {
  std::size_t i0, i1, j0, j1;
  std::size_t width() const { return i1 - i0 + 1; }
  std::size_t height() const { return j1 - j0 + 1; }
};

// Grid edges of the window, numbered: horizontal ones (between (i, j) and (i + 1, j))
// first, row by row, then vertical ones (between (i, j) and (i, j + 1)).
struct EdgeNumbering {
  Span w;
  std::uint64_t horizontal_count() const { return std::uint64_t(w.height()) * (w.width() - 1); }
  std::uint64_t horizontal(std::size_t li, std::size_t lj) const { return std::uint64_t(lj) * (w.width() - 1) + li; }
  std::uint64_t vertical(std::size_t li, std::size_t lj) const {
    return horizontal_count() + std::uint64_t(lj) * w.width() + li;
  }
};

// The root of the cubic through the four map values around the edge from point k to
// k + 1 along one grid line (a straight line where the line ends), found by Newton's
// method from the linear guess and kept inside the edge. Accurate to the map's
// smoothness: far below any tolerance on a grid that resolves the image.
double cubic_guess(const double* s, const double* v, std::size_t count, std::size_t k, double level,
                   double& slope) {
  slope = (v[k + 1] - v[k]) / (s[k + 1] - s[k]);
  const double linear = s[k] + (level - v[k]) / (v[k + 1] - v[k]) * (s[k + 1] - s[k]);
  if (!std::isfinite(linear)) return s[k] + (s[k + 1] - s[k]) / 2.0;
  if (k == 0 || k + 2 >= count) return linear;
  const double xs[4] = {s[k - 1], s[k], s[k + 1], s[k + 2]};
  const double vs[4] = {v[k - 1], v[k], v[k + 1], v[k + 2]};
  for (const double value : vs)
    if (!std::isfinite(value)) return linear;
  // Lagrange form p(t) and its derivative.
  const auto eval = [&](double t, double& derivative) {
    double p = 0.0;
    derivative = 0.0;
    for (int m = 0; m < 4; ++m) {
      double basis = 1.0, basis_slope = 0.0;
      for (int n = 0; n < 4; ++n) {
        if (n == m) continue;
        const double factor = (t - xs[n]) / (xs[m] - xs[n]);
        basis_slope = basis_slope * factor + basis / (xs[m] - xs[n]);
        basis *= factor;
      }
      p += vs[m] * basis;
      derivative += vs[m] * basis_slope;
    }
    return p;
  };
  double t = linear, derivative = 0.0;
  for (int iteration = 0; iteration < 4; ++iteration) {
    const double p = eval(t, derivative) - level;
    if (!(derivative != 0.0)) return linear;
    t -= p / derivative;
    if (!(t > s[k] && t < s[k + 1])) return linear;
  }
  eval(t, derivative);
  if (std::isfinite(derivative) && derivative != 0.0) slope = derivative;
  return t;
}

double crossing_tolerance(const Crossing& c) {
  return std::max(vertex_tolerance,
                  8.0 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(c.a), std::fabs(c.b)));
}

// Where a crossing is placed, and whether the intensity steps there: at gap 0 the mask's
// shadow jumps across its edge, so the bracket closes on the edge with its ends' values
// still far apart. On a smooth image they differ by the slope times the bracket (1e-10 of
// the unit), far below a thousandth of the level; a NaN end (the edge itself) is a step.
constexpr double step_jump = 1e-3;

struct Placed {
  double at = 0;
  bool step = false;
};

Placed placed_in(const Crossing& c, double level) {
  return {c.a + (c.b - c.a) / 2.0, !(std::fabs(c.fb - c.fa) <= step_jump * std::fabs(level))};
}

// Places every crossing on the exact intensity: in rounds, each evaluating all crossings
// not yet placed in one call, probes shrink the bracket, whose ends always keep one side of
// the level each; a smooth intensity on a fine grid needs two rounds (three values) per
// vertex. Whatever is left after the rounds (a step at gap 0) is bisected.
std::vector<Placed> refine_crossings(std::vector<Crossing> crossings, const PointIntensity& intensity,
                                     double level, std::size_t& evaluations) {
  const std::size_t n = crossings.size();
  std::vector<Placed> placed(n);
  std::vector<std::size_t> open(n);
  for (std::size_t k = 0; k < n; ++k) open[k] = k;
  std::stable_partition(open.begin(), open.end(), [&](std::size_t k) { return crossings[k].horizontal; });
  std::vector<double> px, py, values;
  const auto take = [&](Crossing& c, double s, double f) {
    if (!(s > c.a && s < c.b)) return;
    if (is_above(f, 0.0) == is_above(c.fa, 0.0)) {
      c.a = s;
      c.fa = f;
    } else {
      c.b = s;
      c.fb = f;
    }
  };
  // Each round probes every open crossing at once: first once at its guess, where the
  // interpolation's slope gives Newton's step; then twice, around the estimate, so close
  // that the two probes bracket the root within the tolerance (or their secant, Newton's
  // step with a difference for the derivative, gives the next estimate).
  std::vector<double> estimate(n), reach(n, 0.0), probe_s(2 * n), probe_f(2 * n);
  for (std::size_t k = 0; k < n; ++k) estimate[k] = crossings[k].guess;
  std::vector<std::size_t> probes_of(n);
  for (int round = 0; round < batched_rounds && !open.empty(); ++round) {
    px.clear();
    py.clear();
    for (const std::size_t k : open) {
      const Crossing& c = crossings[k];
      probes_of[k] = reach[k] > 0.0 ? 2 : 1;
      const double at[2] = {estimate[k] - reach[k], estimate[k] + reach[k]};
      for (std::size_t side = 0; side < probes_of[k]; ++side) {
        px.push_back(c.horizontal ? at[side] : c.fixed);
        py.push_back(c.horizontal ? c.fixed : at[side]);
      }
    }
    values.resize(px.size());
    // Crossings along rows first, then along columns (open keeps that order): each call
    // then holds points on few lines of one direction, which a model that sums its series
    // line by line (the exact model's intensity_at) evaluates at the cost of a cut.
    std::size_t along_rows = 0;
    for (const std::size_t k : open)
      if (crossings[k].horizontal) along_rows += probes_of[k];
    if (along_rows > 0) intensity(px.data(), py.data(), along_rows, values.data());
    if (px.size() > along_rows)
      intensity(px.data() + along_rows, py.data() + along_rows, px.size() - along_rows, values.data() + along_rows);
    evaluations += px.size();
    std::vector<std::size_t> still;
    std::size_t at = 0;
    for (const std::size_t k : open) {
      Crossing& c = crossings[k];
      for (std::size_t side = 0; side < probes_of[k]; ++side, ++at) {
        probe_s[2 * k + side] = c.horizontal ? px[at] : py[at];
        probe_f[2 * k + side] = values[at] - level;
        take(c, probe_s[2 * k + side], probe_f[2 * k + side]);
      }
      const double width = c.b - c.a, tolerance = crossing_tolerance(c);
      if (width <= tolerance) {
        placed[k] = placed_in(c, level);
        continue;
      }
      const double previous = estimate[k];
      double next = previous;
      if (probes_of[k] == 1) {
        next = probe_s[2 * k] - probe_f[2 * k] / c.slope;
      } else {
        const double s0 = probe_s[2 * k], s1 = probe_s[2 * k + 1], f0 = probe_f[2 * k], f1 = probe_f[2 * k + 1];
        next = s0 - f0 * ((s1 - s0) / (f1 - f0));
      }
      if (!(next > c.a && next < c.b)) next = c.a - c.fa * (width / (c.fb - c.fa));
      if (!(next > c.a && next < c.b)) next = c.a + width / 2.0;
      // Converging quadratically, the error left is about the square of the last step in
      // units of the image's own length (a Fresnel length): far below a thousandth of it.
      double spread = 1e-3 * std::fabs(next - previous);
      if (spread < 100.0 * tolerance) spread = tolerance / 2.5;
      estimate[k] = next;
      reach[k] = std::min(spread, std::max(tolerance / 2.5, width / 4.0));
      still.push_back(k);
    }
    open.swap(still);
  }
  for (const std::size_t k : open) {  // rare: bisection, which a step cannot fool
    Crossing& c = crossings[k];
    while (c.b - c.a > crossing_tolerance(c)) {
      const double middle = c.a + (c.b - c.a) / 2.0;
      if (!(middle > c.a && middle < c.b)) break;
      const double x = c.horizontal ? middle : c.fixed, y = c.horizontal ? c.fixed : middle;
      double value = 0.0;
      intensity(&x, &y, 1, &value);
      ++evaluations;
      take(c, middle, value - level);
    }
    placed[k] = placed_in(c, level);
  }
  return placed;
}

double distance_to_segment(const Point& p, const Point& a, const Point& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Douglas-Peucker between points first and last (inclusive, indices modulo the count):
// marks the points kept so that every point lies within tolerance of the polyline.
void simplify(const std::vector<Point>& points, std::size_t first, std::size_t last, double tolerance,
              std::vector<char>& keep) {
  const std::size_t n = points.size();
  std::vector<std::pair<std::size_t, std::size_t>> stack{{first, last}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    double worst = -1.0;
    std::size_t at = a;
    for (std::size_t k = a + 1; k < b; ++k) {
      const double d = distance_to_segment(points[k % n], points[a % n], points[b % n]);
      if (d > worst) worst = d, at = k;
    }
    if (worst > tolerance) {
      keep[at % n] = 1;
      stack.push_back({a, at});
      stack.push_back({at, b});
    }
  }
}

// Area, centroid and perimeter of the polygon through every crossing, each chord
// corrected for the curve's bulge beyond it: with the curvature k at a chord of length L
// (the mean of the circles through each end and its neighbours) the arc encloses
// k L^3 / 12 more than the chord and is L (1 + k^2 L^2 / 24) long, leaving errors of order
// L^5 where the chords' own are of order L^3. A corner (corner[k], the mask's outline at
// gap 0) is a turn, not a curvature: the chords on either side of it are straight.
void measure_ring(ContourRing& ring, const std::vector<char>& corner) {
  const std::vector<Point>& p = ring.full;
  double twice_area = 0.0, cx = 0.0, cy = 0.0, perimeter = 0.0;
  ring.box_x_from = ring.box_y_from = std::numeric_limits<double>::infinity();
  ring.box_x_to = ring.box_y_to = -std::numeric_limits<double>::infinity();
  const std::size_t n = p.size();
  for (const Point& q : p) {
    ring.box_x_from = std::min(ring.box_x_from, q.x);
    ring.box_x_to = std::max(ring.box_x_to, q.x);
    ring.box_y_from = std::min(ring.box_y_from, q.y);
    ring.box_y_to = std::max(ring.box_y_to, q.y);
  }
  // Signed curvature at each vertex of a closed ring (positive turning left).
  std::vector<double> curvature(n, 0.0);
  if (ring.closed && n >= 3) {
    for (std::size_t k = 0; k < n; ++k) {
      const Point& a = p[(k + n - 1) % n];
      const Point& b = p[k];
      const Point& c = p[(k + 1) % n];
      const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
      const double lengths = std::hypot(b.x - a.x, b.y - a.y) * std::hypot(c.x - b.x, c.y - b.y) *
                             std::hypot(c.x - a.x, c.y - a.y);
      curvature[k] = lengths > 0.0 && !corner[k] ? 2.0 * cross / lengths : 0.0;
    }
  }
  double bulge = 0.0, bulge_x = 0.0, bulge_y = 0.0;
  for (std::size_t k = 0; k + (ring.closed ? 0 : 1) < n; ++k) {
    const Point& a = p[k];
    const Point& b = p[(k + 1) % n];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const double kappa = (curvature[k] + curvature[(k + 1) % n]) / 2.0;
    perimeter += length * (1.0 + kappa * kappa * length * length / 24.0);
    const double cross = a.x * b.y - b.x * a.y;
    twice_area += cross;
    cx += (a.x + b.x) * cross;
    cy += (a.y + b.y) * cross;
    // The bulge's area sits, to first order, at the chord's middle.
    const double extra = kappa * length * length * length / 12.0;
    bulge += extra;
    bulge_x += extra * (a.x + b.x) / 2.0;
    bulge_y += extra * (a.y + b.y) / 2.0;
  }
  ring.perimeter = perimeter;
  if (ring.closed && twice_area != 0.0) {
    const double chord_area = twice_area / 2.0;
    ring.area = chord_area + bulge;
    ring.centroid_x = (cx / 6.0 + bulge_x) / ring.area;
    ring.centroid_y = (cy / 6.0 + bulge_y) / ring.area;
  }
}

}  // namespace

double polygon_area(const std::vector<Point>& polygon) {
  double twice = 0.0;
  for (std::size_t k = 0; k < polygon.size(); ++k) {
    const Point& a = polygon[k];
    const Point& b = polygon[(k + 1) % polygon.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return twice / 2.0;
}

bool polygon_contains(const std::vector<Point>& polygon, double x, double y) {
  bool inside = false;
  const std::size_t n = polygon.size();
  for (std::size_t k = 0, previous = n - 1; k < n; previous = k++) {
    const Point& a = polygon[k];
    const Point& b = polygon[previous];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

namespace {

// A piece of the contour inside one cell: from the numbered edge where it enters the
// cell to the one where it leaves.
using Piece = std::pair<std::uint64_t, std::uint64_t>;

// A saddle cell (two opposite corners exposed): the exact intensity at the cell's centre
// says which corners connect.
void saddle_pieces(const MapView& map, double level, const PointIntensity& intensity, const Span& w,
                   std::size_t li, std::size_t lj, int pattern, const std::uint64_t (&e)[4],
                   std::vector<Piece>& pieces, Contour& contour) {
  const double cx = map.x[w.i0 + li] + (map.x[w.i0 + li + 1] - map.x[w.i0 + li]) / 2.0;
  const double cy = map.y[w.j0 + lj] + (map.y[w.j0 + lj + 1] - map.y[w.j0 + lj]) / 2.0;
  double centre = 0.0;
  intensity(&cx, &cy, 1, &centre);
  ++contour.evaluations;
  const bool joined = is_above(centre, level);
  if (pattern == 5) {  // corners 0 and 2 exposed
    if (joined) {
      pieces.push_back({e[0], e[1]});
      pieces.push_back({e[2], e[3]});
    } else {
      pieces.push_back({e[0], e[3]});
      pieces.push_back({e[2], e[1]});
    }
  } else {  // corners 1 and 3 exposed
    if (joined) {
      pieces.push_back({e[3], e[0]});
      pieces.push_back({e[1], e[2]});
    } else {
      pieces.push_back({e[1], e[0]});
      pieces.push_back({e[3], e[2]});
    }
  }
}

// The cells: each piece runs from the edge where the exposed side is about to be left
// (walking the cell's corners counterclockwise) to the edge where it is re-entered, so
// that the exposed side lies on its left.
std::vector<Piece> cell_pieces(const MapView& map, double level, const PointIntensity& intensity, const Span& w,
                               const EdgeNumbering& edges, Contour& contour, const StopToken& stop) {
  std::vector<Piece> pieces;
  std::vector<char> row_below(w.width()), row_above(w.width());
  for (std::size_t i = 0; i < w.width(); ++i) row_below[i] = is_above(map.at(w.i0 + i, w.j0), level);
  for (std::size_t lj = 0; lj + 1 < w.height(); ++lj) {
    stop.check();
    for (std::size_t i = 0; i < w.width(); ++i) row_above[i] = is_above(map.at(w.i0 + i, w.j0 + lj + 1), level);
    for (std::size_t li = 0; li + 1 < w.width(); ++li) {
      const bool c[4] = {row_below[li] != 0, row_below[li + 1] != 0, row_above[li + 1] != 0, row_above[li] != 0};
      const int pattern = c[0] | c[1] << 1 | c[2] << 2 | c[3] << 3;
      if (pattern == 0 || pattern == 15) continue;
      const std::uint64_t e[4] = {edges.horizontal(li, lj), edges.vertical(li + 1, lj), edges.horizontal(li, lj + 1),
                                  edges.vertical(li, lj)};
      if (pattern == 5 || pattern == 10) {
        saddle_pieces(map, level, intensity, w, li, lj, pattern, e, pieces, contour);
        continue;
      }
      int from = -1, to = -1;
      for (int k = 0; k < 4; ++k) {
        const int next = (k + 1) % 4;
        if (c[k] && !c[next]) from = k;
        if (!c[k] && c[next]) to = k;
      }
      pieces.push_back({e[from], e[to]});
    }
    row_below.swap(row_above);
  }
  return pieces;
}

// The first guess on the edge from point k to k + 1 of a grid line of `count` points at
// `coordinates`: the cubic through the (up to four) map values around it, value_at(m).
template <typename ValueAt>
double guess_along_line(const double* coordinates, std::size_t count, std::size_t k, ValueAt value_at, double level,
                        double& slope, std::vector<double>& line_s, std::vector<double>& line_v) {
  const std::size_t lo = k > 0 ? k - 1 : 0, hi = std::min(count - 1, k + 2);
  line_s.assign(coordinates + lo, coordinates + hi + 1);
  line_v.clear();
  for (std::size_t m = lo; m <= hi; ++m) line_v.push_back(value_at(m));
  return cubic_guess(line_s.data(), line_v.data(), line_s.size(), k - lo, level, slope);
}

// The crossing on a numbered edge, with its first guess from the cubic through the map
// values along its grid line (line_s and line_v are room for them, kept between calls).
Crossing crossing_of(const MapView& map, double level, const Span& w, const EdgeNumbering& edges, std::uint64_t id,
                     std::vector<double>& line_s, std::vector<double>& line_v) {
  Crossing c;
  if (id < edges.horizontal_count()) {
    const std::size_t li = id % (w.width() - 1), lj = id / (w.width() - 1);
    const std::size_t i = w.i0 + li, j = w.j0 + lj;
    c.horizontal = true;
    c.fixed = map.y[j];
    c.a = map.x[i];
    c.b = map.x[i + 1];
    c.fa = map.at(i, j) - level;
    c.fb = map.at(i + 1, j) - level;
    c.guess = guess_along_line(map.x, map.nx, i, [&](std::size_t k) { return map.at(k, j); }, level, c.slope,
                               line_s, line_v);
  } else {
    const std::uint64_t v = id - edges.horizontal_count();
    const std::size_t li = v % w.width(), lj = v / w.width();
    const std::size_t i = w.i0 + li, j = w.j0 + lj;
    c.horizontal = false;
    c.fixed = map.x[i];
    c.a = map.y[j];
    c.b = map.y[j + 1];
    c.fa = map.at(i, j) - level;
    c.fb = map.at(i, j + 1) - level;
    c.guess = guess_along_line(map.y, map.ny, j, [&](std::size_t k) { return map.at(i, k); }, level, c.slope,
                               line_s, line_v);
  }
  return c;
}

// The pieces joined into chains of crossed edges, open ones first.
struct Chains {
  std::vector<std::vector<std::uint64_t>> edges;
  std::vector<bool> closed;
};

// Each crossing is left by one piece and entered by another, except on the window's
// border, where open pieces begin and end; the pieces are sorted on the way.
Chains join_pieces(std::vector<Piece>& pieces) {
  std::sort(pieces.begin(), pieces.end());
  std::vector<std::uint64_t> entered(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) entered[k] = pieces[k].second;
  std::sort(entered.begin(), entered.end());
  const auto piece_from = [&](std::uint64_t id) -> std::ptrdiff_t {
    const auto at = std::lower_bound(pieces.begin(), pieces.end(), std::make_pair(id, std::uint64_t(0)));
    return at != pieces.end() && at->first == id ? at - pieces.begin() : -1;
  };
  std::vector<char> used(pieces.size(), 0);
  Chains chains;
  const auto follow = [&](std::size_t first, bool closed) {
    std::vector<std::uint64_t> chain{pieces[first].first};
    std::ptrdiff_t k = static_cast<std::ptrdiff_t>(first);
    while (k >= 0 && !used[static_cast<std::size_t>(k)]) {
      used[static_cast<std::size_t>(k)] = 1;
      const std::uint64_t to = pieces[static_cast<std::size_t>(k)].second;
      if (closed && to == chain.front()) break;
      chain.push_back(to);
      k = piece_from(to);
    }
    chains.edges.push_back(std::move(chain));
    chains.closed.push_back(closed);
  };
  for (std::size_t k = 0; k < pieces.size(); ++k)
    if (!std::binary_search(entered.begin(), entered.end(), pieces[k].first)) follow(k, false);
  for (std::size_t k = 0; k < pieces.size(); ++k)
    if (!used[k]) follow(k, true);
  return chains;
}

// Which of a ring's first-guess vertices simplification keeps within `tolerance`: a
// closed ring is split at its vertex farthest from the first, so that neither half is
// degenerate.
std::vector<char> kept_vertices(const ContourRing& ring, double tolerance) {
  const std::size_t n = ring.full.size();
  std::vector<char> keep(n, 0);
  if (ring.closed && n <= 3) {
    std::fill(keep.begin(), keep.end(), 1);
  } else if (ring.closed) {
    std::size_t far = 0;
    double farthest = -1.0;
    for (std::size_t k = 1; k < n; ++k) {
      const double d = std::hypot(ring.full[k].x - ring.full[0].x, ring.full[k].y - ring.full[0].y);
      if (d > farthest) farthest = d, far = k;
    }
    keep[0] = keep[far] = 1;
    simplify(ring.full, 0, far, tolerance, keep);
    simplify(ring.full, far, n, tolerance, keep);
  } else {
    keep[0] = keep[n - 1] = 1;
    simplify(ring.full, 0, n - 1, tolerance, keep);
  }
  return keep;
}

// Vertices (ring, index in its full polygon) of the rings.
using VertexList = std::vector<std::pair<std::size_t, std::size_t>>;

// The listed vertices placed on the exact intensity, all in one batch; steps says which
// of them the intensity steps across.
void place_vertices(const std::vector<std::vector<Crossing>>& crossings, const VertexList& which,
                    const PointIntensity& intensity, double level, std::vector<std::vector<char>>& steps,
                    Contour& contour) {
  std::vector<Crossing> wanted;
  for (const auto& [r, k] : which) wanted.push_back(crossings[r][k]);
  const std::vector<Placed> placed = refine_crossings(wanted, intensity, level, contour.evaluations);
  contour.refined += placed.size();
  for (std::size_t m = 0; m < placed.size(); ++m) {
    const auto [r, k] = which[m];
    Point& p = contour.rings[r].full[k];
    (wanted[m].horizontal ? p.x : p.y) = placed[m].at;
    steps[r][k] = placed[m].step;
  }
}

// Whether b lies on the line through a and c, to the precision of placed vertices.
bool straight(const Point& a, const Point& b, const Point& c) {
  const double length = std::hypot(c.x - a.x, c.y - a.y);
  const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  return length > 0.0 && std::fabs(cross) <= corner_straightness * length;
}

// Where the lines through a, b and through c, d cross (false when parallel).
bool lines_cross(const Point& a, const Point& b, const Point& c, const Point& d, Point& at) {
  const double ux = b.x - a.x, uy = b.y - a.y, vx = d.x - c.x, vy = d.y - c.y;
  const double denominator = ux * vy - uy * vx;
  if (denominator == 0.0) return false;
  const double t = ((c.x - a.x) * vy - (c.y - a.y) * vx) / denominator;
  at = {a.x + t * ux, a.y + t * uy};
  return std::isfinite(at.x) && std::isfinite(at.y);
}

// At gap 0 the contour is the mask's outline, straight between its corners, and marching
// squares cuts each corner by a chord across the cell it lies in. Where two straight runs
// of vertices on a step meet at such a chord b c, the corner is where their lines cross,
// within the box of b and c: it goes in between them. Returns which vertices are corners.
std::vector<char> restore_corners(ContourRing& ring, const std::vector<char>& step) {
  const std::vector<Point> p = ring.full;
  const std::size_t n = p.size();
  std::vector<char> corner;
  ring.full.clear();
  const auto at = [&](std::size_t k, std::ptrdiff_t offset) {
    return (k + n + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n) + offset)) % n;
  };
  for (std::size_t k = 0; k < n; ++k) {
    ring.full.push_back(p[k]);
    corner.push_back(0);
    if (n < 6 || (!ring.closed && (k < 2 || k + 3 >= n))) continue;
    bool on_step = true;
    for (std::ptrdiff_t o = -2; o <= 3; ++o) on_step = on_step && step[at(k, o)];
    const Point &z = p[at(k, -2)], &a = p[at(k, -1)], &b = p[k], &c = p[at(k, 1)], &d = p[at(k, 2)],
                &e = p[at(k, 3)];
    Point x;
    if (!on_step || !straight(z, a, b) || !straight(c, d, e) || !lines_cross(a, b, c, d, x)) continue;
    const double slack = corner_straightness;
    if (x.x < std::min(b.x, c.x) - slack || x.x > std::max(b.x, c.x) + slack || x.y < std::min(b.y, c.y) - slack ||
        x.y > std::max(b.y, c.y) + slack)
      continue;
    ring.full.push_back(x);
    corner.push_back(1);
  }
  return corner;
}

// The rings at their first guesses, simplified, then only the kept vertices placed on
// the exact intensity, all in one batch, and each ring measured. A ring the intensity
// steps across (the mask's shadow at gap 0) has no first guesses to trust between its
// kept vertices (the cubic through a jump lies anywhere in its cell): all its vertices
// are placed, its corners restored and the ring simplified again.
void place_rings(const MapView& map, double level, const PointIntensity& intensity, double tolerance, const Span& w,
                 const EdgeNumbering& edges, const Chains& chains, Contour& contour, const StopToken& stop) {
  std::vector<double> line_s, line_v;
  const std::size_t count = chains.edges.size();
  contour.rings.resize(count);
  std::vector<std::vector<Crossing>> crossings(count);
  std::vector<std::vector<char>> kept(count), steps(count);
  VertexList first, rest;
  for (std::size_t r = 0; r < count; ++r) {
    stop.check();
    ContourRing& ring = contour.rings[r];
    ring.closed = chains.closed[r];
    for (const std::uint64_t id : chains.edges[r]) {
      crossings[r].push_back(crossing_of(map, level, w, edges, id, line_s, line_v));
      const Crossing& c = crossings[r].back();
      ring.full.push_back(c.horizontal ? Point{c.guess, c.fixed} : Point{c.fixed, c.guess});
    }
    kept[r] = kept_vertices(ring, tolerance);
    steps[r].assign(ring.full.size(), 0);
    for (std::size_t k = 0; k < ring.full.size(); ++k)
      if (kept[r][k]) first.push_back({r, k});
  }
  place_vertices(crossings, first, intensity, level, steps, contour);
  std::vector<char> stepped(count, 0);
  for (std::size_t r = 0; r < count; ++r) {
    stepped[r] = std::find(steps[r].begin(), steps[r].end(), 1) != steps[r].end();
    for (std::size_t k = 0; stepped[r] && k < kept[r].size(); ++k)
      if (!kept[r][k]) rest.push_back({r, k});
  }
  if (!rest.empty()) place_vertices(crossings, rest, intensity, level, steps, contour);
  for (std::size_t r = 0; r < count; ++r) {
    ContourRing& ring = contour.rings[r];
    std::vector<char> corner(ring.full.size(), 0);
    if (stepped[r]) {
      corner = restore_corners(ring, steps[r]);
      kept[r] = kept_vertices(ring, tolerance);
      for (std::size_t k = 0; k < corner.size(); ++k) kept[r][k] = kept[r][k] || corner[k];
    }
    for (std::size_t k = 0; k < ring.full.size(); ++k)
      if (kept[r][k]) ring.points.push_back(ring.full[k]);
    measure_ring(ring, corner);
  }
}

// Nesting: the innermost closed ring around each closed ring.
void nest_rings(Contour& contour, const StopToken& stop) {
  for (std::size_t r = 0; r < contour.rings.size(); ++r) {
    stop.check();
    ContourRing& ring = contour.rings[r];
    if (!ring.closed) continue;
    double smallest = std::numeric_limits<double>::infinity();
    const Point probe = ring.full.front();
    for (std::size_t s = 0; s < contour.rings.size(); ++s) {
      const ContourRing& other = contour.rings[s];
      if (s == r || !other.closed || !(std::fabs(other.area) > std::fabs(ring.area))) continue;
      if (probe.x < other.box_x_from || probe.x > other.box_x_to || probe.y < other.box_y_from ||
          probe.y > other.box_y_to)
        continue;
      if (std::fabs(other.area) < smallest && polygon_contains(other.full, probe.x, probe.y)) {
        smallest = std::fabs(other.area);
        ring.parent = static_cast<int>(s);
      }
    }
  }
}

bool runs_down(const double* coordinates, std::size_t count) {
  return count > 1 && coordinates[count - 1] < coordinates[0];
}

// A window of the map on a grid that increases along both axes, which marching squares
// needs to keep the exposed side on the left (outer rings counterclockwise). A map whose
// grid runs from its larger end is copied, within the window and one grid line more on
// each side where it has one (the cubic first guesses read one value beyond each end of
// an edge), in increasing order: the contour then numbers its edges, starts its rings and
// guesses its vertices as on the same grid written from its smaller end.
struct AscendingWindow {
  MapView map;
  Span span;
  std::vector<double> x, y, values;

  AscendingWindow(const MapView& given, const Span& w) : map(given), span(w) {
    const bool flip_x = runs_down(given.x, given.nx), flip_y = runs_down(given.y, given.ny);
    if (!flip_x && !flip_y) return;
    const auto source_i = [&](std::size_t i) { return flip_x ? given.nx - 1 - i : i; };
    const auto source_j = [&](std::size_t j) { return flip_y ? given.ny - 1 - j : j; };
    const std::size_t i0 = std::min(source_i(w.i0), source_i(w.i1)), i1 = std::max(source_i(w.i0), source_i(w.i1));
    const std::size_t j0 = std::min(source_j(w.j0), source_j(w.j1)), j1 = std::max(source_j(w.j0), source_j(w.j1));
    const std::size_t bi0 = i0 > 0 ? i0 - 1 : 0, bi1 = std::min(i1 + 1, given.nx - 1);
    const std::size_t bj0 = j0 > 0 ? j0 - 1 : 0, bj1 = std::min(j1 + 1, given.ny - 1);
    for (std::size_t i = bi0; i <= bi1; ++i) x.push_back(given.x[source_i(i)]);
    for (std::size_t j = bj0; j <= bj1; ++j) y.push_back(given.y[source_j(j)]);
    for (std::size_t j = bj0; j <= bj1; ++j)
      for (std::size_t i = bi0; i <= bi1; ++i) values.push_back(given.at(source_i(i), source_j(j)));
    map = {x.data(), x.size(), y.data(), y.size(), values.data()};
    span = {i0 - bi0, i1 - bi0, j0 - bj0, j1 - bj0};
  }
  AscendingWindow(const AscendingWindow&) = delete;
  AscendingWindow& operator=(const AscendingWindow&) = delete;
};

}  // namespace

Contour trace_contour(const MapView& map, double level, const PointIntensity& intensity, double tolerance,
                      const GridWindow* window, const StopToken& stop) {
  Contour contour;
  contour.level = level;
  Span w{0, map.nx ? map.nx - 1 : 0, 0, map.ny ? map.ny - 1 : 0};
  if (window) w = {window->i_from, std::min(window->i_to, w.i1), window->j_from, std::min(window->j_to, w.j1)};
  if (map.nx < 2 || map.ny < 2 || w.i1 <= w.i0 || w.j1 <= w.j0) return contour;
  const AscendingWindow ascending(map, w);
  const EdgeNumbering edges{ascending.span};
  std::vector<Piece> pieces = cell_pieces(ascending.map, level, intensity, ascending.span, edges, contour, stop);
  contour.crossings = pieces.size();
  if (pieces.empty()) return contour;
  const Chains chains = join_pieces(pieces);
  place_rings(ascending.map, level, intensity, tolerance, ascending.span, edges, chains, contour, stop);
  nest_rings(contour, stop);
  return contour;
}

std::vector<RegionPolygon> exposed_region(const Contour& contour, const MapView& map, const GridWindow* window) {
  std::vector<RegionPolygon> region;
  if (map.nx < 2 || map.ny < 2) return region;
  Span w{0, map.nx - 1, 0, map.ny - 1};
  if (window) w = {window->i_from, std::min(window->i_to, w.i1), window->j_from, std::min(window->j_to, w.j1)};
  // The window's corners in increasing coordinates, whichever end the grid runs from.
  const double x0 = std::min(map.x[w.i0], map.x[w.i1]), x1 = std::max(map.x[w.i0], map.x[w.i1]);
  const double y0 = std::min(map.y[w.j0], map.y[w.j1]), y1 = std::max(map.y[w.j0], map.y[w.j1]);
  const std::size_t lower_left_i = map.x[w.i0] <= map.x[w.i1] ? w.i0 : w.i1;
  const std::size_t lower_left_j = map.y[w.j0] <= map.y[w.j1] ? w.j0 : w.j1;
  const double width = x1 - x0, height = y1 - y0, perimeter = 2.0 * (width + height);
  // Position along the window's border, counterclockwise from its lower left corner.
  const auto along = [&](const Point& p) {
    const double bottom = std::fabs(p.y - y0), right = std::fabs(x1 - p.x), top = std::fabs(y1 - p.y),
                 left = std::fabs(p.x - x0);
    const double nearest = std::min({bottom, right, top, left});
    if (nearest == bottom) return p.x - x0;
    if (nearest == right) return width + (p.y - y0);
    if (nearest == top) return width + height + (x1 - p.x);
    return 2.0 * width + height + (y1 - p.y);
  };
  const Point corners[4] = {{x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  const double corner_at[4] = {width, width + height, 2.0 * width + height, perimeter};

  std::vector<std::size_t> open;
  for (std::size_t r = 0; r < contour.rings.size(); ++r)
    if (!contour.rings[r].closed && contour.rings[r].points.size() >= 2) open.push_back(r);
  std::vector<double> start_at(open.size()), end_at(open.size());
  for (std::size_t k = 0; k < open.size(); ++k) {
    start_at[k] = along(contour.rings[open[k]].points.front());
    end_at[k] = along(contour.rings[open[k]].points.back());
  }
  std::vector<char> used(open.size(), 0);
  for (std::size_t first = 0; first < open.size(); ++first) {
    if (used[first]) continue;
    RegionPolygon polygon;
    std::size_t k = first;
    while (!used[k]) {
      used[k] = 1;
      const std::vector<Point>& points = contour.rings[open[k]].points;
      polygon.outer.insert(polygon.outer.end(), points.begin(), points.end());
      // Counterclockwise along the border to the nearest start of an open piece.
      std::size_t next = k;
      double nearest = std::numeric_limits<double>::infinity();
      for (std::size_t m = 0; m < open.size(); ++m) {
        double d = start_at[m] - end_at[k];
        if (d < 0.0) d += perimeter;
        if (d < nearest) nearest = d, next = m;
      }
      const double from = end_at[k];
      for (int lap = 0; lap < 2; ++lap)
        for (int c = 0; c < 4; ++c) {
          const double at = corner_at[c] + lap * perimeter;
          if (at > from && at < from + nearest) polygon.outer.push_back(corners[c]);
        }
      k = next;
    }
    region.push_back(std::move(polygon));
  }
  if (open.empty() && is_above(map.at(lower_left_i, lower_left_j), contour.level)) {
    region.push_back({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, {}});
  }
  // Closed rings: exposed islands are outer boundaries; unexposed ones are holes of the
  // smallest outer boundary around them.
  for (const ContourRing& ring : contour.rings)
    if (ring.closed && ring.area > 0.0) region.push_back({ring.points, {}});
  std::vector<double> areas(region.size());
  for (std::size_t k = 0; k < region.size(); ++k) areas[k] = polygon_area(region[k].outer);
  for (const ContourRing& ring : contour.rings) {
    if (!ring.closed || !(ring.area < 0.0)) continue;
    std::ptrdiff_t owner = -1;
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < region.size(); ++k) {
      if (areas[k] < smallest && areas[k] > std::fabs(ring.area) &&
          polygon_contains(region[k].outer, ring.points.front().x, ring.points.front().y)) {
        smallest = areas[k];
        owner = static_cast<std::ptrdiff_t>(k);
      }
    }
    if (owner >= 0) region[static_cast<std::size_t>(owner)].holes.push_back(ring.points);
  }
  return region;
}

}  // namespace proxsim

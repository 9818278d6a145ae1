#include "mask/polygon_edges.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>

namespace proxsim::mask {
namespace {

// The sign of the turn a → b → c: +1 to the left, −1 to the right, 0 on the line.
int turn(const Point& a, const Point& b, const Point& c) {
  const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  return cross > 0 ? 1 : cross < 0 ? -1 : 0;
}

bool cross_properly(const Point& a, const Point& b, const Point& c, const Point& d) {
  return turn(a, b, c) * turn(a, b, d) < 0 && turn(c, d, a) * turn(c, d, b) < 0;
}

std::string point_text(const Point& p) {
  char text[64];
  std::snprintf(text, sizeof text, "(%.12g, %.12g)", p.x, p.y);
  return text;
}

}  // namespace

void check_edges_do_not_cross(const std::vector<Point>& points_in, const std::string& shape) {
  std::vector<Point> points = points_in;
  if (points.size() > 1 && points.front().x == points.back().x && points.front().y == points.back().y) points.pop_back();
  const std::size_t n = points.size();
  if (n < 4) return;  // a triangle cannot cross itself
  auto from = [&](std::size_t e) { return points[e]; };
  auto to = [&](std::size_t e) { return points[(e + 1) % n]; };
  // Edges in order of their left ends; a sweep pairs each with those whose x ranges meet it.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto left = [&](std::size_t e) { return std::min(from(e).x, to(e).x); };
  auto right = [&](std::size_t e) { return std::max(from(e).x, to(e).x); };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return left(a) < left(b); });
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n && left(order[j]) <= right(order[i]); ++j) {
      const std::size_t a = std::min(order[i], order[j]), b = std::max(order[i], order[j]);
      if (!cross_properly(from(a), to(a), from(b), to(b))) continue;
      throw StudyError(StudyError::Kind::input,
                       shape + ": polygon: edge " + std::to_string(a + 1) + " (from " +
                           point_text(from(a)) + " to " + point_text(to(a)) + ") crosses edge " + std::to_string(b + 1) +
                           " (from " + point_text(from(b)) + " to " + point_text(to(b)) +
                           "); a polygon's edges may not cross: draw each lobe as a polygon of its own");
    }
}

}  // namespace proxsim::mask

// The gap of a varying-gap map at a point: a plane, or a table interpolated bilinearly.
#include <algorithm>
#include <cstddef>

#include "proxsim/study.hpp"

namespace proxsim {
namespace {

// The cell [i, i + 1] of ascending nodes that holds v, and v's place t in it (0 to 1),
// held at the edge beyond the nodes.
void cell_of(const std::vector<double>& nodes, double v, std::size_t& i, double& t) {
  if (nodes.size() < 2 || v <= nodes.front()) {
    i = 0;
    t = 0;
    return;
  }
  if (v >= nodes.back()) {
    i = nodes.size() - 2;
    t = 1;
    return;
  }
  i = static_cast<std::size_t>(std::upper_bound(nodes.begin(), nodes.end(), v) - nodes.begin()) - 1;
  t = (v - nodes[i]) / (nodes[i + 1] - nodes[i]);
}

}  // namespace

double gap_map_at(const GapMap& map, double x, double y) {
  if (!map.is_table()) return map.centre + map.slope_x * x + map.slope_y * y;
  std::size_t i = 0, j = 0;
  double u = 0, v = 0;
  cell_of(map.x, x, i, u);
  cell_of(map.y, y, j, v);
  const std::size_t nx = map.x.size();
  const std::size_t i1 = std::min(i + 1, nx - 1), j1 = std::min(j + 1, map.y.size() - 1);
  const auto at = [&](std::size_t a, std::size_t b) { return map.gaps[b * nx + a]; };
  return (1 - v) * ((1 - u) * at(i, j) + u * at(i1, j)) + v * ((1 - u) * at(i, j1) + u * at(i1, j1));
}

}  // namespace proxsim

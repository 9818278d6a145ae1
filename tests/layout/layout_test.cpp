// Layouts read and flattened: against gdspy's own flattening of the same files (an
// independent implementation of the same transformations), against outlines written out by
// hand, and malformed files as one table of expected refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fresnel/fresnel_full_precision.h"
#include "layout/gds_flatten.h"
#include "layout/gds_reader.h"
#include "layout/gds_writer.h"
#include "layout/layout.h"
#include "layout/layout_file.h"
#include "layout_fixtures.h"
#include "proxsim/study.hpp"

namespace {

using proxsim::LayoutLayer;
using proxsim::Point;
using proxsim::Shape;
using proxsim::layout::FlattenRequest;
using proxsim::layout::FlattenResult;
using proxsim::layout::LayoutError;

const std::string& fixtures = layout_fixtures::folder;
using layout_fixtures::Ring;

std::string fixture(const std::string& name) { return layout_fixtures::path(name); }

std::vector<std::uint8_t> bytes_of(const std::string& name) {
  return proxsim::layout::read_layout_file(fixture(name));
}

FlattenResult flatten_bytes(const std::vector<std::uint8_t>& bytes, const FlattenRequest& request) {
  proxsim::layout::GdsLibrary library = proxsim::layout::read_gds(bytes.data(), bytes.size());
  return proxsim::layout::flatten_layout(library, request);
}

FlattenRequest request_for(std::vector<std::pair<int, int>> layers) {
  FlattenRequest request;
  for (auto [layer, datatype] : layers) request.layers.push_back({layer, datatype, {1, 0}});
  return request;
}

// A polygon as a canonical ring: no repeated or collinear vertices, counter-clockwise,
// starting at its lowest-leftmost vertex.
Ring canonical(Ring p) {
  Ring out;
  for (std::size_t pass = 0; pass < 2; ++pass) {
    out.clear();
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Point& u = p[(i + n - 1) % n];
      const Point& v = p[i];
      const Point& w = p[(i + 1) % n];
      if (v.x == w.x && v.y == w.y) continue;
      if ((u.x == v.x && v.x == w.x) || (u.y == v.y && v.y == w.y)) continue;
      out.push_back(v);
    }
    p = out;
  }
  double area = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    area += a.x * b.y - b.x * a.y;
  }
  if (area < 0) std::reverse(p.begin(), p.end());
  const auto first = std::min_element(p.begin(), p.end(), [](const Point& a, const Point& b) {
    return a.y < b.y || (a.y == b.y && a.x < b.x);
  });
  std::rotate(p.begin(), first, p.end());
  return p;
}

Ring ring_of(const Shape& shape) {
  if (const auto* r = std::get_if<proxsim::Rectangle>(&shape)) {
    return canonical({{r->x1, r->y1}, {r->x2, r->y1}, {r->x2, r->y2}, {r->x1, r->y2}});
  }
  const auto& polygon = std::get<proxsim::Polygon>(shape);
  Ring ring = polygon.points;
  if (ring.size() > 1 && ring.front().x == ring.back().x && ring.front().y == ring.back().y) ring.pop_back();
  return canonical(ring);
}

std::string text_of(const Ring& ring) {
  std::ostringstream text;
  text.precision(17);
  for (const Point& p : ring) text << "(" << p.x << ", " << p.y << ") ";
  return text.str();
}

std::vector<std::string> sorted_rings(const std::vector<Ring>& rings) {
  std::vector<std::string> texts;
  for (const Ring& ring : rings) texts.push_back(text_of(ring));
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::map<std::string, std::vector<Ring>> gdspy_flattening(const std::string& name) {
  auto layers = layout_fixtures::gdspy_flattening(name);
  for (auto& [layer, rings] : layers) {
    for (Ring& ring : rings) ring = canonical(ring);
  }
  return layers;
}

// ---- Hierarchies against gdspy ---------------------------------------------------------

class AgainstGdspy : public testing::TestWithParam<const char*> {};

// SREF and AREF at every quarter turn, mirrored and magnified, and nested two deep: the
// placed outlines equal gdspy's, coordinate for coordinate.
TEST_P(AgainstGdspy, FlattenedGeometryIsExact) {
  const std::string name = GetParam();
  const auto expected = gdspy_flattening(name);
  ASSERT_FALSE(expected.empty());
  FlattenRequest request = request_for({{1, 0}, {2, 0}});
  const FlattenResult flat = flatten_bytes(bytes_of(name), request);
  std::map<std::string, std::vector<Ring>> got;
  std::size_t at = 0;
  for (std::size_t slot = 0; slot < 2; ++slot) {
    const std::string layer = slot == 0 ? "1/0" : "2/0";
    for (std::size_t k = 0; k < flat.layer_shapes[slot]; ++k) got[layer].push_back(ring_of(flat.shapes[at++]));
  }
  for (const char* layer : {"1/0", "2/0"}) {
    const auto e = expected.find(layer);
    const std::vector<Ring> none;
    EXPECT_EQ(sorted_rings(got[layer]), sorted_rings(e == expected.end() ? none : e->second)) << layer;
  }
  EXPECT_EQ(flat.outside_window, 0u);
}

INSTANTIATE_TEST_SUITE_P(Hierarchies, AgainstGdspy,
                         testing::Values("sref_transforms", "aref_transforms", "nested", "overlapping"));

// Axis-aligned rectangles come out as Rectangle, the L-shaped openings as Polygon.
TEST(Flatten, RectanglesAsRectanglesAndOtherShapesAsPolygons) {
  const FlattenResult flat = flatten_bytes(bytes_of("sref_transforms"), request_for({{1, 0}}));
  std::size_t rectangles = 0, polygons = 0;
  for (const Shape& shape : flat.shapes) {
    if (std::holds_alternative<proxsim::Rectangle>(shape)) {
      const auto& r = std::get<proxsim::Rectangle>(shape);
      EXPECT_LT(r.x1, r.x2);
      EXPECT_LT(r.y1, r.y2);
      ++rectangles;
    } else {
      EXPECT_EQ(std::get<proxsim::Polygon>(shape).points.size(), 6u);
      ++polygons;
    }
  }
  EXPECT_EQ(rectangles, 24u);
  EXPECT_EQ(polygons, 24u);
}

// ---- Paths, painting order, layers -----------------------------------------------------

// Each path type's outline, written out by hand: flush ends, half-width extensions, custom
// extensions, and mitred joints.
TEST(Flatten, PathsOfEachType) {
  const FlattenResult flat = flatten_bytes(bytes_of("paths"), request_for({{1, 0}}));
  const std::vector<Ring> expected = {
      canonical({{0, -1}, {10, -1}, {10, 1}, {0, 1}}),       // type 0
      canonical({{-1, 9}, {11, 9}, {11, 11}, {-1, 11}}),     // type 2: w/2 past each end
      canonical({{-0.5, 19}, {11.5, 19}, {11.5, 21}, {-0.5, 21}}),  // type 4: 0.5 and 1.5
      canonical({{20, 1}, {29, 1}, {29, 10}, {31, 10}, {31, -1}, {20, -1}}),
      canonical({{39.5, 0.5}, {49.5, 0.5}, {49.5, 10.5}, {60.5, 10.5}, {60.5, 9.5}, {50.5, 9.5},
                 {50.5, -0.5}, {39.5, -0.5}}),
  };
  std::vector<Ring> got;
  for (const Shape& shape : flat.shapes) got.push_back(ring_of(shape));
  EXPECT_EQ(sorted_rings(got), sorted_rings(expected));
  for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(std::holds_alternative<proxsim::Rectangle>(flat.shapes[k])) << k;
}

// Layers are painted in the order listed, each with its transmission; shapes on layers not
// listed are counted, not returned.
TEST(Flatten, LayersInListedOrderWithTheirTransmissions) {
  FlattenRequest request;
  request.layers = {{2, 0, {-1, 0}}, {1, 0, {0.5, 0.25}}};
  const FlattenResult flat = flatten_bytes(bytes_of("overlapping"), request);
  ASSERT_EQ(flat.shapes.size(), 3u);
  EXPECT_EQ(flat.layer_shapes, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(flat.ignored_shapes, 1u);
  const auto& first = std::get<proxsim::Rectangle>(flat.shapes[0]);
  EXPECT_EQ(first.transmission, proxsim::complex(-1, 0));
  EXPECT_EQ(first.x1, -1);
  EXPECT_EQ(first.y2, 4);
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(std::get<proxsim::Rectangle>(flat.shapes[k]).transmission, proxsim::complex(0.5, 0.25));
  }
  // The two overlapping rectangles of layer 1 both come through: painting takes their union.
  EXPECT_EQ(std::get<proxsim::Rectangle>(flat.shapes[1]).x1, -4);
  EXPECT_EQ(std::get<proxsim::Rectangle>(flat.shapes[2]).x2, 5);
}

// The study's unit: nm and mm give the same layout in other numbers, exactly as typed.
TEST(Flatten, DatabaseUnitsToTheStudysUnit) {
  for (const auto& [unit, factor] : std::vector<std::pair<double, double>>{{1e-3, 1000}, {1e3, 1e-3}}) {
    FlattenRequest request = request_for({{1, 0}});
    request.unit_in_um = unit;
    const FlattenResult flat = flatten_bytes(bytes_of("overlapping"), request);
    const auto& r = std::get<proxsim::Rectangle>(flat.shapes[1]);
    if (factor > 1) {
      EXPECT_EQ(r.x2, 5000);
      EXPECT_EQ(r.y1, -3000);
    } else {
      EXPECT_EQ(r.x2, 0.005);
      EXPECT_EQ(r.y1, -0.003);
    }
  }
}

// ---- The window ------------------------------------------------------------------------

// Only shapes whose box reaches within margin of the window are kept; the rest are counted.
TEST(Flatten, WindowKeepsWhatReachesItsMargin) {
  const auto all = gdspy_flattening("aref_transforms").at("1/0");
  proxsim::Window window{30, 70, -5, 12};
  const double margin = 3;
  std::vector<Ring> inside;
  for (const Ring& ring : all) {
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const Point& p : ring) {
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    if (x1 >= window.x_from - margin && x0 <= window.x_to + margin && y1 >= window.y_from - margin &&
        y0 <= window.y_to + margin) {
      inside.push_back(ring);
    }
  }
  ASSERT_GT(inside.size(), 0u);
  ASSERT_LT(inside.size(), all.size());
  FlattenRequest request = request_for({{1, 0}});
  request.window = window;
  request.margin = margin;
  const FlattenResult flat = flatten_bytes(bytes_of("aref_transforms"), request);
  std::vector<Ring> got;
  for (const Shape& shape : flat.shapes) got.push_back(ring_of(shape));
  EXPECT_EQ(sorted_rings(got), sorted_rings(inside));
  EXPECT_EQ(flat.outside_window, all.size() - inside.size());
}

// Windows cut arrays to the columns and rows that can reach them: for arrays at quarter
// turns and at 30° (lattice steps along both axes, staircased), and nested arrays, each
// window keeps exactly the shapes of the whole flattening whose boxes meet it. A staircase
// may lose the tip of a corner where both edges are slanted (a spike of half a riser), so
// for staircases the box may be short of the slanted polygon's by up to the step.
TEST(Flatten, WindowedEqualsWholeFilteredByBox) {
  std::mt19937 random(12);
  const double step = 0.1;
  for (const char* name : {"aref_transforms", "nested", "rotated_array"}) {
    FlattenRequest whole = request_for({{1, 0}, {2, 0}});
    whole.staircase = step;
    const FlattenResult all = flatten_bytes(bytes_of(name), whole);
    for (int trial = 0; trial < 40; ++trial) {
      std::uniform_real_distribution<double> place(-120, 450), size(0.5, 60), margin(0, 5);
      const double x = place(random), y = place(random) / 4, w = size(random), h = size(random);
      FlattenRequest request = whole;
      request.window = proxsim::Window{x, x + w, y, y + h};
      request.margin = margin(random);
      std::vector<std::string> surely, maybe;  // boxes that meet the window, or nearly
      for (const Shape& shape : all.shapes) {
        const Ring ring = ring_of(shape);
        double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
        for (const Point& p : ring) {
          x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        const double slack = ring.size() > 8 ? step : 0;
        auto meets = [&](double reach) {
          return x1 >= x - reach && x0 <= x + w + reach && y1 >= y - reach && y0 <= y + h + reach;
        };
        if (meets(request.margin)) surely.push_back(text_of(ring));
        if (meets(request.margin + slack)) maybe.push_back(text_of(ring));
      }
      const FlattenResult windowed = flatten_bytes(bytes_of(name), request);
      std::vector<std::string> got;
      for (const Shape& shape : windowed.shapes) got.push_back(text_of(ring_of(shape)));
      std::sort(got.begin(), got.end());
      std::sort(surely.begin(), surely.end());
      std::sort(maybe.begin(), maybe.end());
      EXPECT_TRUE(std::includes(got.begin(), got.end(), surely.begin(), surely.end())) << name << " trial " << trial;
      EXPECT_TRUE(std::includes(maybe.begin(), maybe.end(), got.begin(), got.end())) << name << " trial " << trial;
      EXPECT_EQ(windowed.outside_window, all.shapes.size() - got.size()) << name;
      if (std::string(name) != "rotated_array") {
        EXPECT_EQ(got, surely) << name << " trial " << trial;
      }
    }
  }
}

// 10^12 placements: the few within the window are visited and the rest counted, in no time
// and no memory; without a window the count is refused before anything is stored.
TEST(Flatten, HugeArraysAreCountedNotExpanded) {
  FlattenRequest request = request_for({{1, 0}});
  request.window = proxsim::Window{0, 10, 0, 10};
  const FlattenResult flat = flatten_bytes(bytes_of("huge_array"), request);
  EXPECT_EQ(flat.shapes.size(), 36u);  // holes at 0, 2, ..., 10 along each axis
  EXPECT_EQ(flat.outside_window, 1000000000000u - 36u);
  request.window = proxsim::Window{-1e9, 1e9, -1e9, 1e9};
  try {
    flatten_bytes(bytes_of("huge_array"), request);
    ADD_FAILURE() << "a window of 10^12 shapes was taken";
  } catch (const LayoutError& error) {
    EXPECT_NE(std::string(error.what()).find("places 1000000000000 shapes"), std::string::npos) << error.what();
  }
}

// ---- Non-Manhattan polygons ------------------------------------------------------------

double ring_area(const Ring& p) {
  double area = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    area += p[i].x * p[(i + 1) % p.size()].y - p[(i + 1) % p.size()].x * p[i].y;
  }
  return area / 2;
}

// A slanted edge is refused with its cell, layer and vertex, or with staircase replaced by
// axis-parallel steps no coarser than the step, enclosing the same area and staying within
// half a step of the edge.
TEST(Flatten, SlantedEdgesRefusedOrStaircased) {
  FlattenRequest request = request_for({{1, 0}});
  try {
    flatten_bytes(bytes_of("slanted"), request);
    ADD_FAILURE() << "a triangle was taken";
  } catch (const LayoutError& error) {
    EXPECT_NE(std::string(error.what()).find("cell \"TOP\", layer 1/0: the BOUNDARY at byte"), std::string::npos)
        << error.what();
    EXPECT_NE(std::string(error.what()).find("from vertex 2 (4, 0) to vertex 3 (0, 3)"), std::string::npos)
        << error.what();
  }
  request.staircase = 0.25;
  const FlattenResult flat = flatten_bytes(bytes_of("slanted"), request);
  EXPECT_EQ(flat.staircased, 1u);
  ASSERT_EQ(flat.shapes.size(), 2u);
  const Ring stairs = std::get<proxsim::Polygon>(flat.shapes[0]).points;
  EXPECT_NEAR(ring_area(canonical(stairs)), 6.0, 1e-12);
  for (std::size_t i = 0; i < stairs.size(); ++i) {
    const Point& a = stairs[i];
    const Point& b = stairs[(i + 1) % stairs.size()];
    EXPECT_TRUE(a.x == b.x || a.y == b.y) << i;
    EXPECT_LE(std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y)), 4.0) << i;  // legs of the triangle
    if (a.x != 0 && a.y != 0) {
      // Off the legs, every corner is within half a step of the hypotenuse 3x + 4y = 12.
      EXPECT_LE(std::fabs(3 * a.x + 4 * a.y - 12) / 5, 0.125 * std::sqrt(2.0) + 1e-12) << i;
    }
  }
  EXPECT_TRUE(std::holds_alternative<proxsim::Rectangle>(flat.shapes[1]));
  // A step so fine that the staircase would hold 10^7 vertices is refused, not built.
  request.staircase = 1e-6;
  try {
    flatten_bytes(bytes_of("slanted"), request);
    ADD_FAILURE() << "a staircase of 4 x 10^6 steps was built";
  } catch (const LayoutError& error) {
    EXPECT_NE(std::string(error.what()).find("choose a coarser staircase step"), std::string::npos) << error.what();
  }
  // A placement rotated by 45° makes every edge slanted.
  FlattenRequest rotated = request_for({{1, 0}});
  rotated.staircase = 0.1;
  EXPECT_EQ(flatten_bytes(bytes_of("rotated_45"), rotated).staircased, 2u);
  rotated.staircase.reset();
  EXPECT_THROW(flatten_bytes(bytes_of("rotated_45"), rotated), LayoutError);
}

// The staircase of a polygon is one ring whatever vertex the file starts it at and in
// either orientation: the simplification closes the seam wherever it falls, on a corner,
// inside a straight run or inside a staircase.
TEST(Flatten, StaircaseIsTheSameFromEveryStartingVertex) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> outline = {
      {0, 0}, {4000, 0}, {4000, 1000}, {6000, 1000}, {6000, 3000}, {2000, 7000}, {0, 4000}, {0, 2000}};
  std::string first;
  for (const bool reversed : {false, true}) {
    for (std::size_t start = 0; start < outline.size(); ++start) {
      std::vector<std::int32_t> xy;
      for (std::size_t k = 0; k <= outline.size(); ++k) {
        const std::size_t at = (start + (reversed ? outline.size() - k % outline.size() : k)) % outline.size();
        xy.push_back(outline[at].first);
        xy.push_back(outline[at].second);
      }
      proxsim::layout::GdsWriter w;
      w.begin_library();
      w.begin_cell("TOP");
      w.boundary(1, 0, xy);
      w.end_cell();
      w.end_library();
      FlattenRequest request = request_for({{1, 0}});
      request.staircase = 0.25;
      const FlattenResult flat = flatten_bytes(w.bytes(), request);
      ASSERT_EQ(flat.shapes.size(), 1u);
      const Ring ring = std::get<proxsim::Polygon>(flat.shapes[0]).points;
      // No repeated or collinear vertex is left anywhere, the seam included.
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point& u = ring[(i + ring.size() - 1) % ring.size()];
        const Point& v = ring[i];
        const Point& x = ring[(i + 1) % ring.size()];
        EXPECT_FALSE((u.x == v.x && v.x == x.x) || (u.y == v.y && v.y == x.y)) << start << " " << reversed << " at " << i;
      }
      const std::string text = text_of(canonical(ring));
      if (first.empty()) first = text;
      EXPECT_EQ(text, first) << "starting at vertex " << start << (reversed ? ", reversed" : "");
    }
  }
}

// The study's memory limit covers the layout: a window whose shapes would need more than
// the limit to flatten and paint is refused before they are built, with the window, the
// margin and the limit named; so is a staircase whose vertices would, before it is built.
TEST(Flatten, MemoryLimitIsCheckedBeforeFlattening) {
  FlattenRequest request = request_for({{1, 0}});
  request.window = proxsim::Window{0, 2000, 0, 2000};  // 10^6 holes of the huge array
  request.memory_limit = 100'000'000;
  try {
    flatten_bytes(bytes_of("huge_array"), request);
    ADD_FAILURE() << "10^6 shapes were flattened under a limit of 100 MB";
  } catch (const proxsim::layout::LayoutMemoryError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("places 1002001 shapes of the listed layers within reach of the window and its margin, "
                           "which need about 300.6 MB to flatten and paint, above the memory limit of 100.0 MB"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("narrow window = { x = [...], y = [...] } or set a smaller margin"), std::string::npos) << message;
    EXPECT_NE(message.find("--memory-limit"), std::string::npos) << message;
  }
  request.memory_limit = 400'000'000;
  EXPECT_EQ(flatten_bytes(bytes_of("huge_array"), request).shapes.size(), 1002001u);

  FlattenRequest stairs = request_for({{1, 0}});
  stairs.staircase = 1e-3;  // about 8000 vertices on the triangle's hypotenuse
  stairs.memory_limit = 1'000'000;
  try {
    flatten_bytes(bytes_of("slanted"), stairs);
    ADD_FAILURE() << "a staircase beyond the memory limit was built";
  } catch (const proxsim::layout::LayoutMemoryError& error) {
    EXPECT_NE(std::string(error.what()).find("its staircase of step 0.001 would have 8009 vertices"), std::string::npos)
        << error.what();
    EXPECT_NE(std::string(error.what()).find("choose a coarser staircase step"), std::string::npos) << error.what();
  }
  stairs.memory_limit = 10'000'000;
  EXPECT_EQ(flatten_bytes(bytes_of("slanted"), stairs).staircased, 1u);

  // Through the study's entry, a refusal of kind memory naming the file.
  proxsim::LayoutSource source;
  source.path = fixture("huge_array");
  source.layers = {{1, 0, {1, 0}}};
  source.window = proxsim::Window{0, 2000, 0, 2000};
  source.margin = 0;
  proxsim::Grid grid;
  grid.x = {0, 1, 3};
  grid.y = {0, 1, 3};
  try {
    proxsim::layout::load_layout_shapes(source, 1.0, grid, {}, 100'000'000);
    ADD_FAILURE();
  } catch (const proxsim::StudyError& error) {
    EXPECT_EQ(error.kind(), proxsim::StudyError::Kind::memory);
    EXPECT_EQ(std::string(error.what()).rfind(source.path + ": cell \"TOP\" places 1002001 shapes", 0), 0u) << error.what();
  }
}

// ---- Malformed layouts -----------------------------------------------------------------

struct Malformed {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::string cell;
  std::string message;  // a part of the expected message
};

std::vector<std::uint8_t> with_length(std::vector<std::uint8_t> bytes, std::size_t at, unsigned length) {
  bytes[at] = static_cast<std::uint8_t>(length >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(length);
  return bytes;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// The offset of the n-th record of the given type.
std::size_t record_at(const std::vector<std::uint8_t>& bytes, int type, int n = 0) {
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    if (bytes[at + 2] == type && n-- == 0) return at;
    const std::size_t length = (std::size_t{bytes[at]} << 8) | bytes[at + 1];
    if (length < 4) break;
    at += length;
  }
  ADD_FAILURE() << "no record of type " << type;
  return 0;
}

using proxsim::layout::GdsWriter;

// A library of one cell TOP whose body `body` writes, closed properly.
template <typename Body>
std::vector<std::uint8_t> written(Body body) {
  GdsWriter w;
  w.begin_library();
  w.begin_cell("HOLE");
  w.boundary(1, 0, {0, 0, 1000, 0, 1000, 1000, 0, 1000, 0, 0});
  w.end_cell();
  w.begin_cell("TOP");
  body(w);
  w.end_cell();
  w.end_library();
  return w.bytes();
}

// Records in the wrong place or with values outside their range, written record by record.
TEST(Malformed, RecordsOutOfPlaceOrRange) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"a second XY", written([](GdsWriter& w) {
         w.record(GdsWriter::BOUNDARY, 0);
         w.int16s(GdsWriter::LAYER, {1});
         w.int32s(GdsWriter::XY, {0, 0, 1, 0, 1, 1, 0, 0});
         w.int32s(GdsWriter::XY, {0, 0, 1, 0, 1, 1, 0, 0});
         w.record(GdsWriter::ENDEL, 0);
       }),
       "record XY: a second XY record in one element"},
      {"an array of no columns", written([](GdsWriter& w) { w.array("HOLE", 0, 3, 0, 0, 10, 10); }),
       "record COLROW: an array needs at least 1 column and 1 row, not 0 × 3"},
      {"magnification 0", written([](GdsWriter& w) { w.array("HOLE", 1, 1, 0, 0, 10, 10, 0); }),
       "record MAG: magnification must be a positive number"},
      {"a boundary of 3 points", written([](GdsWriter& w) { w.boundary(1, 0, {0, 0, 1, 0, 0, 0}); }),
       "has 3 points; a boundary needs at least 4 (the first repeated)"},
      {"an SREF of 2 points", written([](GdsWriter& w) {
         w.record(GdsWriter::SREF, 0);
         w.text(GdsWriter::SNAME, "HOLE");
         w.int32s(GdsWriter::XY, {0, 0, 5, 5});
         w.record(GdsWriter::ENDEL, 0);
       }),
       "record XY: an SREF takes 1 point, not 2"},
      {"an element not ended", written([](GdsWriter& w) {
         w.record(GdsWriter::BOUNDARY, 0);
         w.int16s(GdsWriter::LAYER, {1});
       }),
       "record ENDSTR: the BOUNDARY starting at byte"},
      {"a cell defined twice", written([](GdsWriter& w) {
         w.end_cell();
         w.begin_cell("HOLE");
       }),
       "cell \"HOLE\" is defined twice (also at byte 66)"},
      {"a layer of 4-byte integers", written([](GdsWriter& w) {
         w.record(GdsWriter::BOUNDARY, 0);
         w.int32s(GdsWriter::LAYER, {1});
       }),
       "record LAYER: holds 4-byte integers instead of 2-byte integers"},
  };
  for (const auto& c : cases) {
    try {
      flatten_bytes(c.bytes, request_for({{1, 0}}));
      ADD_FAILURE() << c.what << ": taken";
    } catch (const LayoutError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.what << ": " << error.what();
    }
  }
}

// A negative path width is absolute: a placement magnified 2 times makes the path twice as
// long but no wider, and a window that only the magnified far end reaches still keeps it.
TEST(Flatten, AbsolutePathWidthIsNotMagnified) {
  GdsWriter w;
  w.begin_library();
  w.begin_cell("LINE");
  w.record(GdsWriter::PATH, 0);
  w.int16s(GdsWriter::LAYER, {1});
  w.int16s(GdsWriter::DATATYPE, {0});
  w.int16s(GdsWriter::PATHTYPE, {0});
  w.int32s(GdsWriter::WIDTH, {-2000});
  w.int32s(GdsWriter::XY, {0, 0, 10000, 0});
  w.record(GdsWriter::ENDEL, 0);
  w.end_cell();
  w.begin_cell("TOP");
  w.array("LINE", 1, 1, 0, 0, 1, 1, 2);
  w.end_cell();
  w.end_library();
  FlattenRequest request = request_for({{1, 0}});
  request.window = proxsim::Window{19.5, 30, -5, 5};
  const FlattenResult flat = flatten_bytes(w.bytes(), request);
  ASSERT_EQ(flat.shapes.size(), 1u);
  const auto& r = std::get<proxsim::Rectangle>(flat.shapes[0]);
  EXPECT_EQ(r.x1, 0);
  EXPECT_EQ(r.x2, 20);
  EXPECT_EQ(r.y1, -1);
  EXPECT_EQ(r.y2, 1);
}

// Paths of one point, as KLayout reads them: along x. On a listed layer, flush ones have no
// area and half-width extensions make a square of the width; extensions that make the
// outline depend on the direction are refused naming the place. On an unlisted layer any of
// them is only counted.
TEST(Flatten, OnePointPaths) {
  const struct {
    int path_type, begin, end;  // begin, end < 0: no BGNEXTN / ENDEXTN record
    const char* outcome;        // "nothing", "square" or a part of the refusal
  } cases[] = {
      {0, -1, -1, "nothing"},
      {2, -1, -1, "square"},
      {4, 500, 500, "square"},
      {0, 500, 500, "square"},
      {4, -1, -1, "nothing"},
      {4, 300, 700, "has a single point (2000, 3000) and extensions 300 and 700 (database units) that differ from its half width 500"},
      {4, 200, 200, "extensions 200 and 200"},
      {2, 500, 0, "extensions 500 and 0"},
      {1, -1, -1, "has round ends (path type 1)"},
  };
  for (const auto& c : cases) {
    for (const int layer : {1, 5}) {
      GdsWriter w;
      w.begin_library();
      w.begin_cell("TOP");
      w.boundary(1, 0, {0, 0, 1000, 0, 1000, 1000, 0, 1000, 0, 0});
      w.record(GdsWriter::PATH, 0);
      w.int16s(GdsWriter::LAYER, {layer});
      w.int16s(GdsWriter::DATATYPE, {0});
      w.int16s(GdsWriter::PATHTYPE, {c.path_type});
      w.int32s(GdsWriter::WIDTH, {1000});
      if (c.begin >= 0) w.int32s(GdsWriter::BGNEXTN, {c.begin});
      if (c.end >= 0) w.int32s(GdsWriter::ENDEXTN, {c.end});
      w.int32s(GdsWriter::XY, {2000, 3000});
      w.record(GdsWriter::ENDEL, 0);
      w.end_cell();
      w.end_library();
      const std::string what = "type " + std::to_string(c.path_type) + " extensions " + std::to_string(c.begin) +
                               " " + std::to_string(c.end) + " on layer " + std::to_string(layer);
      const std::string outcome = layer == 1 ? c.outcome : "nothing";
      try {
        const FlattenResult flat = flatten_bytes(w.bytes(), request_for({{1, 0}}));
        EXPECT_TRUE(outcome == "nothing" || outcome == "square") << what << ": taken";
        if (outcome == "square") {
          ASSERT_EQ(flat.shapes.size(), 2u) << what;
          EXPECT_EQ(text_of(ring_of(flat.shapes[1])), text_of(canonical({{1.5, 2.5}, {2.5, 2.5}, {2.5, 3.5}, {1.5, 3.5}})))
              << what;
        } else {
          EXPECT_EQ(flat.shapes.size(), 1u) << what;
          EXPECT_EQ(flat.ignored_shapes, layer == 1 ? 0u : 1u) << what;
        }
      } catch (const LayoutError& error) {
        EXPECT_NE(std::string(error.what()).find("cell \"TOP\", layer 1/0: the PATH at byte"), std::string::npos)
            << what << ": " << error.what();
        EXPECT_NE(std::string(error.what()).find(outcome), std::string::npos) << what << ": " << error.what();
      }
    }
  }
}

TEST(Malformed, EachRefusedWithItsPlaceAndReason) {
  const std::vector<std::uint8_t> good = bytes_of("overlapping");
  const std::size_t xy = record_at(good, 0x10);
  const std::size_t endlib = record_at(good, 0x04);
  const std::string at_xy = "byte " + std::to_string(xy) + ", record XY: ";
  const std::vector<Malformed> cases = {
      {"empty file", {}, "", "byte 0: the file is empty: a GDSII stream file begins with a HEADER record"},
      {"text, not a stream", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o'}, "", "byte 0: not a GDSII stream file (it does not begin with a HEADER record)"},
      {"cut inside a record header", cut(good, xy + 2), "",
       "byte " + std::to_string(xy) + ", after record "},
      {"cut inside a record", cut(good, xy + 10), "", at_xy + "the record declares 44 bytes but only 10 remain"},
      {"cut between records", cut(good, endlib), "", "without ENDLIB: it is truncated"},
      {"odd record length", with_length(good, xy, 43), "", at_xy + "the record length 43 is not an even number"},
      {"record length 0", with_length(good, xy, 0), "", at_xy + "the record length 0 is not"},
      {"huge declared size", with_length(good, xy, 0xFFFE), "", at_xy + "the record declares 65534 bytes but only"},
      {"XY of a partial point", with_length(good, xy, 40), "", "record XY: holds 36 bytes of data instead of a multiple of 8"},
      {"reference cycle", bytes_of("cycle"), "", "reference cycle \"A\" -> \"B\" -> \"A\": a cell cannot contain itself"},
      {"undefined cell", bytes_of("undefined"), "", "cell \"TOP\" places cell \"MISSING\", which the layout does not define"},
      {"several top cells", bytes_of("two_tops"), "",
       "the layout has 2 top cells (\"ALPHA\", \"BETA\"): choose one with cell = \"NAME\""},
      {"unknown cell", bytes_of("two_tops"), "GAMMA", "cell \"GAMMA\" is not in the layout; its top cells are \"ALPHA\", \"BETA\""},
      {"10^12 shapes", bytes_of("huge_array"), "", "more than the 50000000 a study takes"},
  };
  for (const Malformed& c : cases) {
    FlattenRequest request = request_for({{1, 0}});
    request.cell = c.cell;
    try {
      flatten_bytes(c.bytes, request);
      ADD_FAILURE() << c.what << ": taken";
    } catch (const LayoutError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.what << ": " << error.what();
    }
  }
}

// Every prefix of a valid file is refused cleanly: no crash, no hang, a message with a byte.
TEST(Malformed, EveryTruncationIsRefused) {
  const std::vector<std::uint8_t> good = bytes_of("nested");
  for (std::size_t size = 0; size < good.size(); ++size) {
    const std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    try {
      proxsim::layout::read_gds(part.data(), part.size());
      ADD_FAILURE() << "a file cut to " << size << " bytes was taken";
    } catch (const LayoutError& error) {
      EXPECT_EQ(std::string(error.what()).rfind("byte ", 0), 0u) << error.what();
    }
  }
}

// ---- The study's entry -----------------------------------------------------------------

// The default window is the grid, the message names the file, and the margin follows the
// optics.
TEST(LoadLayoutShapes, DefaultsAndMessages) {
  proxsim::LayoutSource source;
  source.path = fixture("overlapping");
  source.layers = {{1, 0, {1, 0}}};
  proxsim::Grid grid;
  grid.x = {-1, 1, 11};
  grid.y = {-1, 1, 11};
  proxsim::layout::LayoutOptics optics;
  optics.fresnel_length = 0.01;  // a margin of about 37: both rectangles reach
  optics.blur = 0;
  const auto loaded = proxsim::layout::load_layout_shapes(source, 1.0, grid, optics);
  EXPECT_EQ(loaded.shapes.size(), 2u);
  EXPECT_EQ(loaded.ignored_shapes, 2u);
  EXPECT_NE(loaded.summary.find("(cell TOP): 2 shapes from 1/0 2; 2 on unlisted layers"), std::string::npos)
      << loaded.summary;
  source.margin = 0;
  grid.x = {-5, -3.5, 4};
  EXPECT_EQ(proxsim::layout::load_layout_shapes(source, 1.0, grid, optics).shapes.size(), 1u);
  // A layer listed twice is refused, whichever way the study was made.
  source.layers = {{1, 0, {1, 0}}, {2, 0, {1, 0}}, {1, 0, {0, 1}}};
  try {
    proxsim::layout::load_layout_shapes(source, 1.0, grid, optics);
    ADD_FAILURE() << "a layer listed twice was taken";
  } catch (const proxsim::StudyError& error) {
    EXPECT_NE(std::string(error.what()).find(": layer 1/0 is listed twice (layers 1 and 3 of the mask)"), std::string::npos)
        << error.what();
  }
  source.layers = {{1, 0, {1, 0}}};
  source.path = fixture("cycle");
  try {
    proxsim::layout::load_layout_shapes(source, 1.0, grid, optics);
    ADD_FAILURE();
  } catch (const proxsim::StudyError& error) {
    EXPECT_EQ(error.kind(), proxsim::StudyError::Kind::input);
    EXPECT_EQ(std::string(error.what()).rfind(source.path + ": byte ", 0), 0u) << error.what();
  }
  source.path = fixtures + "/no such file.gds";
  try {
    proxsim::layout::load_layout_shapes(source, 1.0, grid, optics);
    ADD_FAILURE();
  } catch (const proxsim::StudyError& error) {
    EXPECT_EQ(error.kind(), proxsim::StudyError::Kind::file);
    EXPECT_NE(error.system_error(), 0);
  }
}

// The default margin keeps the change that dropped shapes make below 1e-4: the worst case
// it is built on, a half plane beyond the margin, evaluated with the exact Fresnel integrals
// (the engine's normalisation: field (E(v2x) - E(v1x))(E(v2y) - E(v1y)) / 2i), and the
// asymptotic bound |E(inf) - E(v)| <= 1 / (pi v) it rests on, over a log sweep of v.
TEST(LoadLayoutShapes, DefaultMarginBoundsTheDroppedField) {
  const double pi = 3.14159265358979323846;
  for (double v = 0.5; v < 2e5; v *= 1.37) {
    double c, s;
    fresnel_full_precision(v, &c, &s);
    // The bound is approached from below; 0.5 - C(v) is exact to about 1e-16.
    EXPECT_LE(std::hypot(0.5 - c, 0.5 - s), (1 + 1e-9) / (pi * v) + 1e-15) << v;
  }
  const double wavelength = 0.365, gap = 30, half_angle = 0.03;
  const double fresnel = std::sqrt(wavelength * gap);
  proxsim::LayoutSource source;
  source.path = fixture("overlapping");
  source.layers = {{1, 0, {1, 0}}, {2, 0, {0, 1}}};
  proxsim::Grid grid;
  grid.x = {-1, 1, 3};
  grid.y = {-1, 1, 3};
  const auto loaded = proxsim::layout::load_layout_shapes(source, 1.0, grid, {fresnel, gap * half_angle});
  // Seen from any source direction the dropped region's edge is at least this far away.
  const double distance = loaded.margin - gap * half_angle;
  const double v = distance * std::sqrt(2 / (wavelength * gap));
  double c, s;
  fresnel_full_precision(v, &c, &s);
  const double half_plane = std::hypot(0.5 - c, 0.5 - s) * std::sqrt(2.0) / 2;  // |E(inf) - E(-inf)| = sqrt 2
  // Transmissions up to 1 in size: the dropped contrast |t - b| and the map's field |U|
  // stay below 1 and 1.17 (an edge's ringing); the intensity changes by at most 2 |U| |δ|.
  const double largest_field = 1.17;
  const double change = 2 * largest_field * half_plane;
  EXPECT_LE(change, 1e-4 * (1 + 1e-9));
  EXPECT_GE(change, 0.9e-4) << "the margin is far more than needed";
}

}  // namespace

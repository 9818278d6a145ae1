// Fuzzes the GDSII reader and the flattening behind it: any bytes are read as a stream
// file, and what reads is summarised and flattened within a small window and within
// small limits. A LayoutError is the expected refusal; anything else thrown, a crash, a
// hang or a shape that is not a Manhattan polygon with finite coordinates is a finding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <variant>

#include "layout/gds_flatten.h"
#include "layout/gds_reader.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "layout reader fuzzer: %s\n", what);
    std::abort();
  }
}

void check_shapes(const proxsim::layout::FlattenResult& flat) {
  for (const proxsim::Shape& shape : flat.shapes) {
    if (const auto* r = std::get_if<proxsim::Rectangle>(&shape)) {
      require(std::isfinite(r->x1) && std::isfinite(r->x2) && std::isfinite(r->y1) && std::isfinite(r->y2),
              "rectangle with a coordinate that is not finite");
      require(r->x1 < r->x2 && r->y1 < r->y2, "rectangle without area");
      continue;
    }
    const auto& points = std::get<proxsim::Polygon>(shape).points;
    require(points.size() >= 4, "polygon of fewer than 4 vertices");
    for (std::size_t i = 0; i < points.size(); ++i) {
      const proxsim::Point& a = points[i];
      const proxsim::Point& b = points[(i + 1) % points.size()];
      require(std::isfinite(a.x) && std::isfinite(a.y), "vertex that is not finite");
      require(a.x == b.x || a.y == b.y, "edge not parallel to an axis");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace proxsim::layout;
  try {
    GdsLibrary library = read_gds(data, size);
    try {
      summarize_layout(library, "");
    } catch (const LayoutError&) {
    }
    FlattenRequest request;
    // The layers of the first shapes met, as a study would list them.
    for (const GdsCell& cell : library.cells) {
      for (const GdsShape& shape : cell.shapes) {
        if (request.layers.size() < 3) request.layers.push_back({shape.layer, shape.datatype, {1, 0}});
      }
    }
    if (request.layers.empty()) request.layers.push_back({1, 0, {1, 0}});
    request.window = proxsim::Window{-1, 1, -1, 1};
    request.margin = 5;
    request.staircase = size % 2 ? std::optional<double>(0.05) : std::nullopt;
    request.max_shapes = 2000;
    request.max_placements = 20000;
    request.max_vertices = 200000;
    check_shapes(flatten_layout(library, request));
    request.window.reset();
    check_shapes(flatten_layout(library, request));
  } catch (const LayoutError&) {
  } catch (const std::exception& error) {
    std::fprintf(stderr, "layout reader fuzzer: unexpected exception: %s\n", error.what());
    std::abort();
  }
  return 0;
}

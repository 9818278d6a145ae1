// A read GDSII library's hierarchy flattened: every placement of every cell under the top
// cell, through SREF and AREF with their reflection, magnification and rotation, turned into
// the study's shapes; and the same hierarchy summarised without flattening it.
//
// Counts and extents are worked out bottom-up over the cells, so an array of 10^6 or 10^12
// placements costs one multiplication; only the placements that reach the window are ever
// visited, and the shapes they hold are counted before any is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "layout/gds_reader.h"
#include "proxsim/study.hpp"

namespace proxsim::layout {

struct FlattenRequest {
  std::string cell;                 // empty: the one top cell
  std::vector<LayoutLayer> layers;  // painting order
  double unit_in_um = 1;            // the study's unit
  std::optional<Window> window;     // in the study's unit; empty: keep every shape
  double margin = 0;                // in the study's unit, around the window
  std::optional<double> staircase;  // step for non-Manhattan polygons, in the study's unit
  bool keep_oblique = false;        // yield non-Manhattan polygons as they are, and round-ended
                                    // paths as flush bodies with their round ends (the exact model)
  std::size_t max_shapes = 50'000'000;        // refused beyond: about 56 bytes each
  std::uint64_t max_placements = 200'000'000;  // cell placements visited, to bound the time
  std::uint64_t max_vertices = 100'000'000;    // of all polygons (not rectangles), 16 bytes each
  // Bytes the yielded shapes may take from here to the study's corner matrix (0: no
  // bound): shapes_bytes per shape and vertex_bytes per polygon vertex, counted before
  // any is built; beyond it a LayoutMemoryError.
  std::uint64_t memory_limit = 0;
  // Instead of keeping the shapes, name the element that yields shape `describe` (from 0, in
  // the order they are kept; of the round ends with describe_round_end) in
  // FlattenResult::described, for a refusal that names a shape by its place in that order.
  std::optional<std::size_t> describe;
  bool describe_round_end = false;
};

// What one shape, or one vertex of a polygon, costs until the study has painted it: the
// shape itself (a Shape variant, 56 bytes; a vertex 16), its painted rectangles and their
// corner coordinates (about 50), the four signed corners of each before and after they
// are merged (about 180). Measured peaks stay below these figures.
inline constexpr std::uint64_t shape_bytes = 300;
inline constexpr std::uint64_t vertex_bytes = 300;

// A refusal because the layout within the window needs more memory than the study's limit.
class LayoutMemoryError : public LayoutError {
 public:
  using LayoutError::LayoutError;
};

struct FlattenResult {
  std::vector<Shape> shapes;               // layer by layer as listed
  std::vector<std::size_t> layer_shapes;   // shapes kept on each listed layer
  std::uint64_t ignored_shapes = 0;        // on layers not listed
  std::uint64_t outside_window = 0;        // on listed layers, beyond window + margin
  std::size_t staircased = 0;
  std::vector<RoundEnd> round_ends;        // of round-ended paths, with keep_oblique
  std::size_t degenerate = 0;              // zero-area shapes (zero-width paths, slivers)
  // Paths of type 0 or 2 kept with BGNEXTN or ENDEXTN, which KLayout applies (and so the
  // flattening does) though the format defines them for type 4 only.
  std::size_t stray_extensions = 0;
  std::string top_cell;
  // With FlattenRequest::describe: where the shape comes from ("BOUNDARY at byte 1234 of
  // cell \"HOLE\", layer 1/0, its first vertex placed at (2, 3)"); empty if there is none.
  std::string described;
};

// Throws LayoutError: a reference cycle, an undefined cell under the top cell, no or several
// top cells without request.cell, a non-Manhattan polygon without staircase, more shapes than
// max_shapes in the window, a hierarchy deeper than max_depth levels.
FlattenResult flatten_layout(GdsLibrary& library, const FlattenRequest& request);

inline constexpr int max_depth = 200;

// ---- What `proxsim layout` shows ------------------------------------------------------

struct Extent {
  double x_from = 0, x_to = -1, y_from = 0, y_to = -1;  // empty while x_from > x_to
  bool empty() const { return x_from > x_to; }
};

struct LayerSummary {
  int layer = 0, datatype = 0;
  std::uint64_t shapes = 0;         // placed in the flattened layout (saturating)
  std::uint64_t non_manhattan = 0;  // of those, with an edge not parallel to an axis
  std::uint64_t round_paths = 0;    // paths of type 1, which a study refuses
  std::uint64_t stray_extensions = 0;  // paths of type 0 or 2 with BGNEXTN or ENDEXTN
  Extent extent;                    // in user units, as KLayout gives the boxes of paths
};

struct CellSummary {
  std::string name;
  std::size_t shapes = 0;      // its own elements
  std::size_t references = 0;  // its SREF and AREF elements
  bool top = false;            // placed by no other cell
};

struct LayoutSummary {
  std::string library;
  double user_units_per_dbu = 0, meters_per_dbu = 0;
  std::vector<CellSummary> cells;
  std::vector<std::string> top_cells;        // summarised together when there are several
  std::vector<LayerSummary> layers;          // by layer, then datatype
  Extent extent;                             // of the flattened layout, in user units
  std::vector<std::string> undefined;        // references to cells the file lacks
  bool undefined_under_top = false;          // one of them is placed under the top cells
  int depth = 0;                             // levels of the hierarchy under the top cells
  std::size_t skipped_texts = 0;
  bool klayout_context = false;              // KLayout's $$$CONTEXT_INFO$$$ left out
};

// Throws LayoutError for a reference cycle or an unknown cell; undefined cells are listed.
LayoutSummary summarize_layout(GdsLibrary& library, const std::string& cell);

// The cells placed by no other cell, in file order.
std::vector<std::size_t> top_cells(const GdsLibrary& library);

}  // namespace proxsim::layout

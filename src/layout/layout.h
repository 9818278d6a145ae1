// Masks from layout files: a GDSII file read, its hierarchy flattened, and the shapes of
// the listed layers handed to the study as shapes in painting order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim::layout {

// What the optics of the study make of shapes far from the map, for the default margin
// around the window: the largest √(λ · gap) over the study's lines and gaps, and the
// largest image shift gap × |θ| over its gaps and source directions, in the study's unit.
struct LayoutOptics {
  double fresnel_length = 0;
  double blur = 0;
  // The exact model: the margin it derives (shapes beyond cannot change the map by more than
  // the tolerance), and non-Manhattan polygons taken as they are.
  double exact_margin = 0;
  bool exact = false;
  // The model's tolerance (model_tolerance), which the Fresnel model's default margin follows
  // below 1e-3.
  double tolerance = 1e-3;
};

struct LayoutShapes {
  std::vector<Shape> shapes;        // in painting order: layer by layer as listed, in the study's unit
  std::vector<RoundEnd> round_ends; // of round-ended paths, under the exact model
  std::size_t ignored_shapes = 0;   // on layers not listed
  std::size_t outside_window = 0;   // dropped as beyond window + margin
  std::size_t staircased = 0;       // non-Manhattan polygons replaced by staircases
  double margin = 0;                // the margin used, in the study's unit
  std::string summary;              // one line for the study's summary
};

// Reads source.path (a GDSII stream file), flattens the cell source.cell (or the one top
// cell), converts database units to the study's unit (unit_in_um µm each) and returns the
// shapes of source.layers, each with its layer's transmission. grid is the study's map, the
// window when source.window is empty. Throws StudyError naming the file, the byte offset
// and record, the cell, layer/datatype and vertex for anything it cannot take.
// memory_limit (bytes, 0: none) is the study's: a window whose shapes would need more to
// be flattened and painted is refused (StudyError memory) before they are built.
LayoutShapes load_layout_shapes(const LayoutSource& source, double unit_in_um, const Grid& grid,
                                const LayoutOptics& optics, std::size_t memory_limit = 0);

// Where the layout holds shape `index` of those load_layout_shapes gives with the same
// arguments (of its round ends with round_end), for a refusal that names the shape: its
// element, the element's byte offset, cell and layer, and where it is placed ("BOUNDARY
// at byte 1234 of cell \"HOLE\", layer 1/0, its first vertex placed at (2, 3)"). The
// file is read again, keeping no shape; empty if it cannot be.
std::string describe_layout_shape(const LayoutSource& source, double unit_in_um, const Grid& grid,
                                  const LayoutOptics& optics, std::size_t index, bool round_end = false);

}  // namespace proxsim::layout

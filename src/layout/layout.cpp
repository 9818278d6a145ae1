// load_layout_shapes: the layout file read, flattened within the window and handed to the
// study; every refusal becomes a StudyError naming the file.
#include "layout/layout.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "layout/gds_flatten.h"
#include "layout/gds_reader.h"
#include "layout/layout_file.h"
#include "layout/layout_format.h"
#include "platform/files.h"
#include "platform/numbers.h"

namespace proxsim::layout {
namespace {

// The largest change of the map that the default margin lets dropped shapes make: a tenth
// of the model's tolerance at its default, 1e-3, and as loose for looser ones (the margin
// always was held to this); finer tolerances take a tenth of themselves.
constexpr double default_model_tolerance = 1e-3;
constexpr double dropped_shapes_tolerance = 1e-4;

double dropped_shapes_bound(double model_tolerance) {
  return model_tolerance >= default_model_tolerance ? dropped_shapes_tolerance
                                                    : dropped_shapes_tolerance * (model_tolerance / default_model_tolerance);
}

std::string format_length(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace

std::vector<std::uint8_t> read_layout_file(const std::string& path) {
  // A file or a pipe; a device (/dev/zero) never ends and is refused at once.
  errno = 0;
  std::FILE* file = open_for_reading(path.c_str());
  if (!file) {
    const int error = errno != 0 ? errno : EISDIR;
    throw StudyError(StudyError::Kind::file,
                     path + ": cannot open the layout: " +
                         (error == ENODEV ? std::string("it is a device, not a file or a pipe") : std::strerror(error)),
                     error);
  }
  const auto too_long = [&]() {
    std::fclose(file);
    return StudyError(StudyError::Kind::file,
                      path + ": cannot read the layout: it holds more than " + std::string(max_layout_file_words) +
                          ", the most a layout may; cut it to the cells and layers the study needs (KLayout's "
                          "clip or `strmclip` of its buddy tools)",
                      EFBIG);
  };
  if (regular_file_size(fileno(file)) > static_cast<long long>(max_layout_file_bytes)) throw too_long();
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (bytes.size() + got > max_layout_file_bytes) throw too_long();
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error) {
    throw StudyError(StudyError::Kind::file, path + ": cannot read the layout: " + std::strerror(error), error);
  }
  return bytes;
}

// Shapes beyond the margin are dropped. Seen from a map point at distance d beyond every one
// of them, they are at most an edge: the field of a half plane whose edge is v = d √(2/(λz))
// away in Fresnel units is |Δt| |E(∞) − E(v)| |E(∞) − E(−∞)| / 2 ≤ |Δt| / (√2 π v). It changes
// an intensity |U|² by at most 2 |U| |δ|, and |U| stays below 1.17 K (the edge's ringing)
// for transmissions up to K = max(1, |t|). Asking 2 · 1.17 K · K / (√2 π v) ≤ ε gives
// d ≥ 1.17 K² √(λz) / (π ε); the source's directions shift the pattern by up to the blur
// gap × |θ|, which the margin adds.
double default_margin(const LayoutSource& source, const LayoutOptics& optics) {
  if (!(optics.fresnel_length > 0)) return std::numeric_limits<double>::infinity();
  double k = 1;
  for (const LayoutLayer& layer : source.layers) k = std::max(k, std::abs(layer.transmission));
  return 1.17 * k * k * optics.fresnel_length / (pi * dropped_shapes_bound(optics.tolerance)) + optics.blur;
}

namespace {

// The flattening the study asks of its layout: its cell and layers in the study's unit,
// within the window (the map's, unless given) and the margin (given, or from the optics).
FlattenRequest flatten_request(const LayoutSource& source, double unit_in_um, const Grid& grid,
                               const LayoutOptics& optics, std::size_t memory_limit) {
  FlattenRequest request;
  request.cell = source.cell;
  request.layers = source.layers;
  request.unit_in_um = unit_in_um;
  request.staircase = source.staircase;
  request.keep_oblique = optics.exact;
  request.window = source.window;
  if (!request.window) {
    request.window = Window{grid.x.from, grid.x.to, grid.y.from, grid.y.to};
  }
  request.margin = source.margin ? *source.margin : optics.exact ? optics.exact_margin : default_margin(source, optics);
  request.memory_limit = memory_limit;
  return request;
}

// The file read and flattened as requested; `klayout_context` says whether KLayout's
// context cell was left out. Throws StudyError naming the file.
FlattenResult flatten_file(const LayoutSource& source, const FlattenRequest& request, bool& klayout_context) {
  std::vector<std::uint8_t> bytes = read_layout_file(source.path);
  try {
    bytes = layout_stream(std::move(bytes), source.path);
    GdsLibrary library = read_gds(bytes.data(), bytes.size());
    klayout_context = library.klayout_context;
    return flatten_layout(library, request);
  } catch (const LayoutMemoryError& error) {
    throw StudyError(StudyError::Kind::memory, source.path + ": " + error.what());
  } catch (const LayoutError& error) {
    throw StudyError(StudyError::Kind::input, source.path + ": " + error.what());
  }
}

}  // namespace

LayoutShapes load_layout_shapes(const LayoutSource& source, double unit_in_um, const Grid& grid,
                                const LayoutOptics& optics, std::size_t memory_limit) {
  if (source.margin && !(*source.margin >= 0)) {
    throw StudyError(StudyError::Kind::input, source.path + ": the margin must be a length of 0 or more");
  }
  if (source.layers.empty()) {
    throw StudyError(StudyError::Kind::input,
                     source.path + ": no layers listed: give layers = [ { gds = \"1/0\", transmission = 1 } ]");
  }
  // A layer listed twice would have its shapes painted twice, with two transmissions
  // (the later one winning, or with stacking "add" both summed): never what was meant.
  for (std::size_t n = 1; n < source.layers.size(); ++n) {
    for (std::size_t m = 0; m < n; ++m) {
      if (source.layers[m].layer == source.layers[n].layer && source.layers[m].datatype == source.layers[n].datatype) {
        throw StudyError(StudyError::Kind::input,
                         source.path + ": layer " + std::to_string(source.layers[n].layer) + "/" +
                             std::to_string(source.layers[n].datatype) + " is listed twice (layers " +
                             std::to_string(m + 1) + " and " + std::to_string(n + 1) +
                             " of the mask): list each layer once, with the transmission its shapes have");
      }
    }
  }
  const FlattenRequest request = flatten_request(source, unit_in_um, grid, optics, memory_limit);
  bool klayout_context = false;
  FlattenResult flat = flatten_file(source, request, klayout_context);

  LayoutShapes result;
  result.shapes = std::move(flat.shapes);
  result.round_ends = std::move(flat.round_ends);
  result.ignored_shapes = static_cast<std::size_t>(flat.ignored_shapes);
  result.outside_window = static_cast<std::size_t>(flat.outside_window);
  result.staircased = flat.staircased;
  result.margin = request.margin;
  std::string summary = "layout " + source.path + " (cell " + flat.top_cell + "): " +
                        std::to_string(result.shapes.size()) + " shapes";
  for (std::size_t n = 0; n < source.layers.size(); ++n) {
    summary += (n ? ", " : " from ") + std::to_string(source.layers[n].layer) + "/" +
               std::to_string(source.layers[n].datatype) + " " + std::to_string(flat.layer_shapes[n]);
  }
  if (flat.ignored_shapes) summary += "; " + std::to_string(flat.ignored_shapes) + " on unlisted layers";
  // A listed layer that gives nothing is most often a mistyped layer or datatype: say so,
  // since the map would silently lack it.
  for (std::size_t n = 0; n < source.layers.size(); ++n)
    if (flat.layer_shapes[n] == 0)
      summary += "; warning: listed layer " + std::to_string(source.layers[n].layer) + "/" +
                 std::to_string(source.layers[n].datatype) + " gives no shapes (check `proxsim layout " +
                 source.path + "` for the layers it holds)";
  if (flat.outside_window) {
    summary += "; " + std::to_string(flat.outside_window) + " beyond the window's margin of " +
               format_length(result.margin);
  }
  if (flat.staircased) summary += "; " + std::to_string(flat.staircased) + " non-Manhattan polygons staircased";
  if (flat.degenerate) summary += "; " + std::to_string(flat.degenerate) + " without area left out";
  if (klayout_context) summary += "; KLayout's context cell " + std::string(klayout_context_cell) + " left out";
  if (flat.stray_extensions) {
    summary += "; warning: " + std::to_string(flat.stray_extensions) +
               (flat.stray_extensions == 1 ? " path" : " paths") +
               " of type 0 or 2 with BGNEXTN or ENDEXTN extensions, applied as KLayout applies them "
               "(the format defines them for type 4 only: give such paths PATHTYPE 4)";
  }
  result.summary = summary;
  return result;
}

std::string describe_layout_shape(const LayoutSource& source, double unit_in_um, const Grid& grid,
                                  const LayoutOptics& optics, std::size_t index, bool round_end) {
  FlattenRequest request = flatten_request(source, unit_in_um, grid, optics, 0);
  request.describe = index;
  request.describe_round_end = round_end;
  bool klayout_context = false;
  try {
    return flatten_file(source, request, klayout_context).described;
  } catch (const std::exception&) {
    return {};  // the file changed since the study read it: the caller names the shape by number
  }
}

}  // namespace proxsim::layout

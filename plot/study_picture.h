// Pictures of a study's maps: one PNG per gap through the map picture code, titled with
// the study and its optics, with optional contours at intensity levels (what a threshold
// resist prints at each dose) and the outlines of the mask's shapes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <cairo.h>

#include "colour_scale.h"
#include "map_file.h"
#include "map_picture.h"
#include "proxsim/study.hpp"

namespace proxsim_plot {

// More outlines than this would hide the map they are drawn on; they are left out.
constexpr std::size_t max_outlined_shapes = 2000;

// A picture shows at most this many grid points a side (about one per pixel); a larger
// map is drawn from the means of blocks of its points.
constexpr std::size_t max_picture_points = 1000;

struct study_picture_request {
  std::string name;                          // the title: the study's name
  const proxsim::StudyDefinition* definition = nullptr;  // the subtitle's optics, the outlines' shapes, the cuts
  std::vector<double> contour_levels;        // intensities drawn as contour lines
  std::vector<double> contour_doses;         // the dose each level stands for (threshold / dose), for the key
  bool outline = true;  // the mask's shapes, when there are at most max_outlined_shapes
  // One colour scale for the pictures of every gap (0, or the lowest value, to the brightest
  // of all), so that they compare at a glance; false: each picture its own.
  bool shared_scale = true;
  std::string unit;      // without a definition: the axes' length unit ("um")
  std::string subtitle;  // without a definition: the line below the title
  std::string model;     // without a definition: the model of the maps ("fresnel", "exact"), if known
  // Below a film stack: the one depth plane drawn (its depth named in the title, the files
  // named by their gaps only); empty: every plane, each file named by its depth too.
  std::optional<std::size_t> plane;
};

// The contour of level index k: its colour and whether it is dashed, so that neighbouring
// levels differ in both and any 24 levels differ in one.
struct contour_style {
  rgb_colour colour;
  int dash;  // 0 solid, 1 dashed, 2 dotted
};
contour_style contour_style_of(std::size_t k);

// Strokes the current path as contour level k is drawn: its colour over a dark line, its dash.
void stroke_contour_line(cairo_t* cr, std::size_t k, double width);
// Strokes the current path as the drawn mask's outline under printed contours: light grey, dashed.
void stroke_drawn_outline(cairo_t* cr);

// A key of contour lines under a picture, in as many columns as fit its width, so that it
// never covers the map: entry k drawn as contour level k, and after them, with drawn_entry,
// the drawn mask's outline.
struct contour_key {
  std::vector<std::string> texts;
  bool drawn_entry = false;
  double top = 0, entry_width = 0;
  std::size_t columns = 1;
};
// Plans the key under the picture of layout l, which grows by its height.
contour_key plan_key_below(const std::vector<std::string>& texts, bool drawn_entry, picture_layout& l);
void draw_key_below(cairo_t* cr, const contour_key& key);

// The key's text for contour level k: "dose 0.9: I = 0.3333" with doses, "I = 0.3333" without.
std::string contour_key_text(const study_picture_request& request, std::size_t k);

// The map of gap index gap_index (and depth plane `plane` below a film stack) of result,
// reduced to at most max_picture_points a side by the means of blocks of neighbouring
// points (their coordinates the means of theirs).
intensity_map study_picture_map(const proxsim::StudyResult& result, std::size_t gap_index, std::size_t plane = 0);

// The line below the title: the wavelength or the spectrum, the gap and the source.
std::string study_subtitle(const proxsim::StudyDefinition& definition, double gap);

// The film stack in a line: "resist 1.5 µm / barc 0.08 µm on silicon, unpolarised".
std::string stack_summary(const proxsim::StudyDefinition& definition);

// The model of the maps for a title: "exact model" or "Fresnel model", the definition's own
// when given, else of model ("fresnel" or "exact", as an archive records it); empty when
// unknown.
std::string model_text(const proxsim::StudyDefinition* definition, const std::string& model);

// What a subtitle adds below a film stack: the depth of the plane and the stack ("depth
// 0.75 µm into resist 1.5 µm on silicon, TE"); depth is NaN for the map averaged through
// the resist; empty in air (no depth).
std::string depth_text(const proxsim::StudyDefinition* definition, const std::string& unit, std::optional<double> depth);

// The prefix of one depth plane's files below a film stack: PREFIX_depth0.75 (the depth
// in the study's unit), PREFIX_depth_average for the map averaged through the resist;
// PREFIX itself in air.
std::string plane_prefix(const proxsim::StudyResult& result, std::size_t plane, const std::string& prefix);

// Depth plane `plane` of result as a result of its own: every gap's map at that depth,
// depths holding that one depth.
proxsim::StudyResult result_plane(const proxsim::StudyResult& result, std::size_t plane);

// The first value of result's maps that is not finite (NaN or infinite), as words naming
// the gap, depth and grid point ("NaN at x = 1, y = 2 of gap 20"); empty when all are.
std::string non_finite_value(const proxsim::StudyResult& result);

// Where a measurement's name is drawn, in the map's coordinates: at the start of its cut
// (the smaller x, or the smaller y of a vertical cut), at a hole's drawn centre, at the
// upper left corner of the shape whose edges are measured; empty when there is no such
// place (edges of a shape the mask does not list).
std::optional<proxsim::Point> measure_place(const proxsim::StudyDefinition& definition, const proxsim::Measurement& m);

// The mask's shapes as the study paints them, for its outlines: a layout's that reach the
// map (its file read again, as the study read it), then the listed ones. Empty when there
// are more than max_outlined_shapes, or the layout cannot be read again.
std::vector<proxsim::Shape> outlined_shapes(const proxsim::StudyDefinition& definition);

struct contour_segment {
  double x0, y0, x1, y1;
};

// The contour of map at level by marching squares: in each grid cell, straight pieces
// between the points where the intensity, taken as linear along the cell's edges, crosses
// level. A saddle cell is split as its centre (the mean of its corners) says. Pieces of
// neighbouring cells share their end points exactly.
std::vector<contour_segment> contour_segments(const intensity_map& map, double level);

// Writes the picture of every gap of result to per_gap_path(result, g, prefix, ".png")
// (below a film stack, of every depth plane to plane_prefix's names, or only of
// request.plane to the gaps' names), each atomically, and fills written with their paths.
// On a failure, the pictures written so far are removed again and reason names the file
// and the cause. Maps holding NaN or infinite values are refused with reason saying where.
bool write_study_pictures(const proxsim::StudyResult& result, const study_picture_request& request,
                          const std::string& prefix, std::vector<std::string>& written,
                          std::string& reason);

}  // namespace proxsim_plot

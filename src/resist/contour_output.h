// The printed contours as files: PREFIX_contours.gds for layout tools and
// PREFIX_contours.csv for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resist/resist.h"

namespace proxsim {

// The GDSII layers: the drawn mask's shapes (rectangles and polygons of the study, not a
// layout's, which its own file holds) on layer 0, datatype 0; the printed region at gap
// index g (0 for the first gap listed) and dose index d (as listed) on layer 1 + g,
// datatype d. One cell, CONTOURS; user unit 1 µm, database unit 1 nm, whatever the
// study's unit.
inline constexpr int drawn_mask_layer = 0;
inline int contour_layer(std::size_t gap_index) { return 1 + static_cast<int>(gap_index); }
inline int contour_datatype(std::size_t dose_index) { return static_cast<int>(dose_index); }

// The region where dose × I ≥ threshold (what clears in a positive resist, what stays in
// a negative one) as GDSII boundaries: each island with its holes joined to it by cut
// lines, as the stream format has no holes; where the region runs off the map it is
// closed along the map's edge. Throws StudyError(input) for coordinates past the format's
// 32-bit range or more gaps or doses than it has layers.
std::vector<std::uint8_t> contours_gds(const StudyDefinition& definition, const ContourTable& contours,
                                       const StudyResult& maps);

// One line per vertex, with the header
//   gap,dose,level,ring,kind,parent,vertex,x,y
// ring numbers the pieces of one gap and dose from 0; kind "outer" (a closed ring around
// a region where dose × I ≥ threshold, counterclockwise), "hole" (around one below it,
// clockwise) or "open" (a piece that runs off the map, from its first vertex to its last);
// parent the ring a closed ring lies directly inside (empty for none). Numbers as in the
// CD table; CR LF line ends.
std::string contours_csv_text(const ContourTable& contours, const StudyDefinition& definition);

// Writes PREFIX_contours.gds and PREFIX_contours.csv, both complete in temporary files
// beside their targets before either replaces an earlier file. Returns the paths; throws
// StudyError(file) naming the path and the reason.
std::vector<std::string> write_contour_outputs(const StudyDefinition& definition, const ContourTable& contours,
                                               const StudyResult& maps, const std::string& prefix);

}  // namespace proxsim

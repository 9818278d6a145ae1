#include "resist/contour_output.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/gds_writer.h"
#include "platform/text.h"
#include "resist/contour_measure.h"
#include "resist/resist_output.h"

namespace proxsim {
namespace {

const char* const line_end = "\r\n";
// Points in one XY record: its length field has 16 bits. Longer boundaries continue in
// further XY records, as KLayout writes and reads them.
constexpr std::size_t points_per_record = 8191;

// NaN (no value) is an empty cell.
void put_number(std::string& out, double value) {
  if (!std::isnan(value)) out += shortest(value);
}

StudyError input_error(const StudyDefinition& definition, const std::string& what) {
  return StudyError(StudyError::Kind::input, (definition.origin.empty() ? "" : definition.origin + ": ") + what);
}

// Joins each hole to the boundary around it by a cut line, rightmost holes first: a ray
// from a hole's rightmost vertex towards +x meets the boundary (with the holes joined so
// far) first at a point P; the boundary goes on to P, round the hole from that vertex and
// back to P. Holes further left lie wholly left of the ray's start, so no cut crosses one.
std::vector<Point> with_cut_lines(std::vector<Point> outer, std::vector<std::vector<Point>> holes) {
  const auto rightmost = [](const std::vector<Point>& ring) {
    return static_cast<std::size_t>(
        std::max_element(ring.begin(), ring.end(), [](const Point& a, const Point& b) { return a.x < b.x; }) -
        ring.begin());
  };
  std::sort(holes.begin(), holes.end(), [&](const std::vector<Point>& a, const std::vector<Point>& b) {
    return a[rightmost(a)].x > b[rightmost(b)].x;
  });
  for (const std::vector<Point>& hole : holes) {
    if (hole.size() < 3) continue;
    const std::size_t m = rightmost(hole);
    const Point start = hole[m];
    std::ptrdiff_t edge = -1;
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < outer.size(); ++k) {
      const Point a = outer[k], b = outer[(k + 1) % outer.size()];
      if ((a.y > start.y) == (b.y > start.y)) continue;
      const double x = a.x + (start.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (x >= start.x && x < nearest) {
        nearest = x;
        edge = static_cast<std::ptrdiff_t>(k);
      }
    }
    if (edge < 0) continue;
    const Point p{nearest, start.y};
    std::vector<Point> joined(outer.begin(), outer.begin() + edge + 1);
    joined.push_back(p);
    for (std::size_t k = 0; k <= hole.size(); ++k) joined.push_back(hole[(m + k) % hole.size()]);
    joined.push_back(p);
    joined.insert(joined.end(), outer.begin() + edge + 1, outer.end());
    outer.swap(joined);
  }
  return outer;
}

struct Database {
  double per_unit;  // database units (nm) per unit of the study
  const StudyDefinition* definition;
  std::int32_t operator()(double v) const {
    const double scaled = std::round(v * per_unit);
    if (!(std::fabs(scaled) <= 2147483647.0))
      throw input_error(*definition, "a contour vertex at " + std::to_string(v) +
                                         " lies past the GDSII format's reach of ±2.1 m in 1 nm units");
    return static_cast<std::int32_t>(scaled);
  }
};

void boundary(layout::GdsWriter& gds, int layer, int datatype, const std::vector<Point>& points, const Database& db) {
  std::vector<std::int32_t> xy;
  for (const Point& p : points) {
    const std::int32_t x = db(p.x), y = db(p.y);
    if (xy.size() >= 2 && xy[xy.size() - 2] == x && xy.back() == y) continue;  // the same after rounding
    xy.push_back(x);
    xy.push_back(y);
  }
  while (xy.size() >= 4 && xy[0] == xy[xy.size() - 2] && xy[1] == xy.back()) xy.resize(xy.size() - 2);
  if (xy.size() < 6) return;  // less than a triangle once on the database grid
  xy.push_back(xy[0]);
  xy.push_back(xy[1]);
  gds.record(layout::GdsWriter::BOUNDARY, 0);
  gds.int16s(layout::GdsWriter::LAYER, {layer});
  gds.int16s(layout::GdsWriter::DATATYPE, {datatype});
  for (std::size_t at = 0; at < xy.size(); at += 2 * points_per_record) {
    const std::size_t end = std::min(xy.size(), at + 2 * points_per_record);
    gds.int32s(layout::GdsWriter::XY, std::vector<std::int32_t>(xy.begin() + at, xy.begin() + end));
  }
  gds.record(layout::GdsWriter::ENDEL, 0);
}

MapView map_of(const StudyResult& maps, std::size_t g) {
  MapView map;
  map.x = maps.x.data();
  map.nx = maps.nx();
  map.y = maps.y.data();
  map.ny = maps.ny();
  map.values = maps.intensity.data() + g * maps.nx() * maps.ny();
  return map;
}

}  // namespace

std::vector<std::uint8_t> contours_gds(const StudyDefinition& definition, const ContourTable& contours,
                                       const StudyResult& maps) {
  if (definition.gaps.size() >= 32767 || (definition.resist && definition.resist->doses.size() > 32767))
    throw input_error(definition, "the contours' layers number the gaps and doses up to 32766 each");
  const Database db{1000.0 * unit_in_um(definition.unit), &definition};
  layout::GdsWriter gds;
  gds.begin_library();
  gds.begin_cell("CONTOURS");
  for (const Shape& shape : definition.mask.shapes)
    boundary(gds, drawn_mask_layer, 0, contour_measure::drawn_outline(shape), db);
  const std::size_t doses = definition.resist ? definition.resist->doses.size() : 1;
  for (std::size_t k = 0; k < contours.contours.size(); ++k) {
    const std::size_t g = contours.gap_index[k];
    const MapView map = map_of(maps, g);
    for (const RegionPolygon& polygon : exposed_region(contours.contours[k], map))
      boundary(gds, contour_layer(g), contour_datatype(k % doses), with_cut_lines(polygon.outer, polygon.holes), db);
  }
  gds.end_cell();
  gds.end_library();
  return gds.bytes();
}

std::string contours_csv_text(const ContourTable& contours, const StudyDefinition& definition) {
  std::string out = "gap,dose,level,ring,kind,parent,vertex,x,y";
  out += line_end;
  for (std::size_t k = 0; k < contours.contours.size(); ++k) {
    const Contour& contour = contours.contours[k];
    std::string head;
    put_number(head, definition.gaps.at(contours.gap_index[k]));
    head += ',';
    put_number(head, contours.dose[k]);
    head += ',';
    put_number(head, contour.level);
    head += ',';
    for (std::size_t r = 0; r < contour.rings.size(); ++r) {
      const ContourRing& ring = contour.rings[r];
      std::string ring_head = head + std::to_string(r) + ',';
      ring_head += !ring.closed ? "open" : ring.area > 0.0 ? "outer" : "hole";
      ring_head += ',';
      if (ring.parent >= 0) ring_head += std::to_string(ring.parent);
      ring_head += ',';
      for (std::size_t v = 0; v < ring.points.size(); ++v) {
        out += ring_head;
        out += std::to_string(v);
        out += ',';
        put_number(out, ring.points[v].x);
        out += ',';
        put_number(out, ring.points[v].y);
        out += line_end;
      }
    }
  }
  return out;
}

std::vector<std::string> write_contour_outputs(const StudyDefinition& definition, const ContourTable& contours,
                                               const StudyResult& maps, const std::string& prefix) {
  const std::vector<std::uint8_t> gds = contours_gds(definition, contours, maps);
  const std::string csv = contours_csv_text(contours, definition);
  const std::string paths[2] = {prefix + "_contours.gds", prefix + "_contours.csv"};
  const atomic_file files[2] = {{paths[0].c_str(), gds.data(), gds.size(), nullptr, nullptr},
                                {paths[1].c_str(), csv.data(), csv.size(), nullptr, nullptr}};
  write_file_set(files, 2);
  return {paths[0], paths[1]};
}

}  // namespace proxsim

#include "study_parts.h"

#include "bindings.h"
#include "stack_parts.h"

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
using proxsim::complex;

namespace proxsim_python {
namespace {

using real_array = py::array_t<double, py::array::c_style>;
using complex_array = py::array_t<complex, py::array::c_style>;

// An (n, columns) float64 array from values laid out row by row.
real_array table(const std::vector<double>& values, py::ssize_t columns) {
  real_array array({static_cast<py::ssize_t>(values.size()) / columns, columns});
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// The rows of an (n, columns) array, refusing any other shape (an empty list is 0 rows).
real_array rows_of(const py::handle& value, py::ssize_t columns, const char* key) {
  real_array array = engine_array<double>(value);
  if (array.size() == 0) return real_array(std::vector<py::ssize_t>{0, columns});
  if (array.ndim() != 2 || array.shape(1) != columns)
    throw py::type_error(std::string("study parts: ") + key + " is not an (n, " +
                         std::to_string(columns) + ") array");
  return array;
}

template <typename T>
std::optional<T> optional_of(const py::handle& value) {
  if (value.is_none()) return std::nullopt;
  return value.cast<T>();
}

template <typename T>
py::object object_of(const std::optional<T>& value) {
  return value ? py::cast(*value) : py::none();
}

const char* source_shape_name(proxsim::SourceShape shape) {
  switch (shape) {
    case proxsim::SourceShape::sheet: return "sheet";
    case proxsim::SourceShape::disc: return "disc";
    case proxsim::SourceShape::annulus: return "annulus";
    case proxsim::SourceShape::quadrupole: return "quadrupole";
    case proxsim::SourceShape::gaussian: return "gaussian";
    case proxsim::SourceShape::points: return "points";
  }
  return "sheet";
}

proxsim::SourceShape source_shape_of(const std::string& name) {
  for (auto shape : {proxsim::SourceShape::sheet, proxsim::SourceShape::disc,
                     proxsim::SourceShape::annulus, proxsim::SourceShape::quadrupole,
                     proxsim::SourceShape::gaussian, proxsim::SourceShape::points})
    if (name == source_shape_name(shape)) return shape;
  throw py::value_error("study parts: source shape \"" + name + "\" is not known");
}

py::dict axis_parts(const proxsim::Axis& axis) {
  return py::dict(py::arg("from") = axis.from, py::arg("to") = axis.to,
                  py::arg("points") = axis.points);
}

proxsim::Axis axis_of(const py::handle& value) {
  auto axis = value.cast<py::dict>();
  return {axis["from"].cast<double>(), axis["to"].cast<double>(), axis["points"].cast<int>()};
}

}  // namespace

namespace {
const char* feature_text(proxsim::Feature feature) {
  switch (feature) {
    case proxsim::Feature::clear: return "clear";
    case proxsim::Feature::resist: return "resist";
    case proxsim::Feature::hole: return "hole";
    case proxsim::Feature::line_end: return "line-end";
    case proxsim::Feature::edges: return "edges";
  }
  return "clear";
}
proxsim::Feature feature_of(const std::string& text) {
  if (text == "resist") return proxsim::Feature::resist;
  if (text == "hole") return proxsim::Feature::hole;
  if (text == "line-end") return proxsim::Feature::line_end;
  if (text == "edges") return proxsim::Feature::edges;
  return proxsim::Feature::clear;
}

// ---- From a definition to parts, a room of the definition at a time ----------------------

// The model, and how the mask is painted and repeated.
void add_model_parts(const proxsim::StudyDefinition& definition, py::dict& parts) {
  parts["stacking"] = definition.mask.stacking == proxsim::Stacking::add ? "add" : "paint";
  parts["model"] = definition.model == proxsim::Model::exact ? "exact" : "fresnel";
  parts["paraxial_warning"] = definition.paraxial_warning;
  parts["tolerance"] = definition.tolerance ? py::object(py::float_(*definition.tolerance)) : py::object(py::none());
  if (definition.mask.lattice) {
    const auto& l = *definition.mask.lattice;
    const std::vector<double> vectors = {l.a.x, l.a.y, l.b.x, l.b.y};
    parts["lattice"] = table(vectors, 2);
  } else {
    parts["lattice"] = py::none();
  }
}

void add_layout_parts(const proxsim::StudyDefinition& definition, py::dict& parts) {
  if (definition.mask.layout) {
    const auto& layout = *definition.mask.layout;
    py::list layers;
    for (const auto& layer : layout.layers)
      layers.append(py::make_tuple(layer.layer, layer.datatype, layer.transmission));
    py::object window = py::none();
    if (layout.window)
      window = py::make_tuple(layout.window->x_from, layout.window->x_to, layout.window->y_from,
                              layout.window->y_to);
    parts["layout"] = py::dict(py::arg("path") = path_text(layout.path), py::arg("cell") = layout.cell,
                               py::arg("window") = window, py::arg("margin") = object_of(layout.margin),
                               py::arg("layers") = layers,
                               py::arg("staircase") = object_of(layout.staircase));
  } else {
    parts["layout"] = py::none();
  }
}

void add_shape_parts(const proxsim::StudyDefinition& definition, py::dict& parts) {
  std::vector<double> rectangles;
  std::vector<complex> rectangle_transmissions, polygon_transmissions, circle_transmissions;
  std::vector<double> circles;
  std::vector<std::uint8_t> order;
  py::list polygons;
  for (const auto& shape : definition.mask.shapes) {
    if (const auto* r = std::get_if<proxsim::Rectangle>(&shape)) {
      rectangles.insert(rectangles.end(), {r->x1, r->x2, r->y1, r->y2});
      rectangle_transmissions.push_back(r->transmission);
      order.push_back(0);
    } else if (const auto* c = std::get_if<proxsim::Circle>(&shape)) {
      circles.insert(circles.end(), {c->centre.x, c->centre.y, c->radius});
      circle_transmissions.push_back(c->transmission);
      order.push_back(2);
    } else {
      const auto& p = std::get<proxsim::Polygon>(shape);
      std::vector<double> points;
      for (const auto& point : p.points) points.insert(points.end(), {point.x, point.y});
      polygons.append(table(points, 2));
      polygon_transmissions.push_back(p.transmission);
      order.push_back(1);
    }
  }
  parts["rectangles"] = table(rectangles, 4);
  parts["rectangle_transmissions"] = complex_array(static_cast<py::ssize_t>(rectangle_transmissions.size()), rectangle_transmissions.data());
  parts["polygons"] = polygons;
  parts["polygon_transmissions"] = complex_array(static_cast<py::ssize_t>(polygon_transmissions.size()), polygon_transmissions.data());
  parts["circles"] = table(circles, 3);
  parts["circle_transmissions"] = complex_array(static_cast<py::ssize_t>(circle_transmissions.size()), circle_transmissions.data());
  parts["shape_order"] = py::array_t<std::uint8_t>(static_cast<py::ssize_t>(order.size()), order.data());
}

void add_light_and_grid_parts(const proxsim::StudyDefinition& definition, py::dict& parts) {
  parts["spectrum_name"] = definition.spectrum.name;
  std::vector<double> lines;
  for (const auto& line : definition.spectrum.lines) lines.insert(lines.end(), {line.wavelength, line.weight});
  parts["lines"] = table(lines, 2);

  const auto& s = definition.source;
  std::vector<double> points;
  for (const auto& p : s.points) points.insert(points.end(), {p.theta_x, p.theta_y, p.weight});
  parts["source"] = py::dict(
      py::arg("shape") = source_shape_name(s.shape), py::arg("half_angle") = s.half_angle,
      py::arg("inner") = s.inner, py::arg("outer") = s.outer, py::arg("radius") = s.radius,
      py::arg("centre") = s.centre, py::arg("diagonal") = s.diagonal, py::arg("sigma") = s.sigma,
      py::arg("tolerance") = s.tolerance, py::arg("points") = table(points, 3));

  parts["gaps"] = real_array(static_cast<py::ssize_t>(definition.gaps.size()), definition.gaps.data());
  if (const std::optional<proxsim::GapMap>& m = definition.gap_map; !m) {
    parts["gap_map"] = py::none();
  } else if (!m->is_table()) {
    parts["gaps"] = real_array(0);  // a plan's levels, made again by the next plan
    parts["gap_map"] = py::dict(py::arg("centre") = m->centre, py::arg("slope") = std::vector<double>{m->slope_x, m->slope_y});
  } else {
    real_array gaps({static_cast<py::ssize_t>(m->y.size()), static_cast<py::ssize_t>(m->x.size())});
    std::copy(m->gaps.begin(), m->gaps.end(), gaps.mutable_data());
    parts["gaps"] = real_array(0);
    parts["gap_map"] = py::dict(py::arg("x") = m->x, py::arg("y") = m->y, py::arg("gaps") = gaps);
  }
  parts["gap_travel"] = py::none();
  if (const auto& t = definition.gap_travel)
    parts["gap_travel"] = py::dict(py::arg("from") = t->from, py::arg("to") = t->to,
                                   py::arg("weight") = t->weight == proxsim::GapTravel::Weight::gaussian ? "gaussian" : "uniform",
                                   py::arg("sigma") = t->sigma);
  parts["grid"] = py::dict(py::arg("x") = axis_parts(definition.grid.x), py::arg("y") = axis_parts(definition.grid.y));
}

void add_resist_parts(const proxsim::StudyDefinition& definition, py::dict& parts) {
  if (definition.resist) {
    const auto& r = *definition.resist;
    parts["resist"] = py::dict(
        py::arg("tone") = r.tone == proxsim::Tone::negative ? "negative" : "positive",
        py::arg("threshold") = r.threshold,
        py::arg("doses") = real_array(static_cast<py::ssize_t>(r.doses.size()), r.doses.data()),
        py::arg("contour_tolerance") = object_of(r.contour_tolerance));
  } else {
    parts["resist"] = py::none();
  }
  py::list measurements;
  for (const auto& m : definition.measurements)
    measurements.append(py::dict(
        py::arg("name") = m.name, py::arg("horizontal") = m.cut.horizontal, py::arg("at") = m.cut.at,
        py::arg("from") = m.cut.from, py::arg("to") = m.cut.to,
        py::arg("feature") = feature_text(m.feature), py::arg("nearest") = object_of(m.nearest),
        py::arg("target") = object_of(m.target), py::arg("tolerance") = object_of(m.tolerance),
        py::arg("region") = m.region == proxsim::Feature::resist ? "resist" : "clear",
        py::arg("centre") = m.at ? py::object(py::make_tuple(m.at->x, m.at->y)) : py::object(py::none()),
        py::arg("end") = object_of(m.end),
        py::arg("shape") = m.shape ? py::object(py::int_(*m.shape + 1)) : py::object(py::none()),
        py::arg("spacing") = object_of(m.spacing), py::arg("reach") = object_of(m.reach),
        py::arg("size") = m.size == proxsim::HoleSize::x ? "x" : m.size == proxsim::HoleSize::y ? "y" : "equivalent"));
  parts["measurements"] = measurements;
}

// ---- From parts to a definition ------------------------------------------------------------

// The model, and how the mask is painted and repeated.
void read_model_parts(const py::dict& parts, proxsim::StudyDefinition& definition) {
  definition.mask.stacking =
      parts["stacking"].cast<std::string>() == "add" ? proxsim::Stacking::add : proxsim::Stacking::paint;
  // Parts written before the exact model have neither a model nor circles nor a lattice.
  if (parts.contains("model") && parts["model"].cast<std::string>() == "exact") definition.model = proxsim::Model::exact;
  if (parts.contains("paraxial_warning")) definition.paraxial_warning = parts["paraxial_warning"].cast<double>();
  // Parts written before the model's tolerance have none: the source's stands.
  if (parts.contains("tolerance") && !parts["tolerance"].is_none()) definition.tolerance = parts["tolerance"].cast<double>();
  if (parts.contains("lattice") && !parts["lattice"].is_none()) {
    const real_array l = rows_of(parts["lattice"], 2, "lattice");
    if (l.shape(0) != 2) throw py::type_error("study parts: a lattice is two cell vectors");
    definition.mask.lattice = proxsim::Lattice{{l.at(0, 0), l.at(0, 1)}, {l.at(1, 0), l.at(1, 1)}};
  }
}

void read_layout_parts(const py::dict& parts, proxsim::StudyDefinition& definition) {
  if (!parts["layout"].is_none()) {
    auto layout = parts["layout"].cast<py::dict>();
    proxsim::LayoutSource source;
    source.path = path_of(layout["path"]);
    source.cell = layout["cell"].cast<std::string>();
    if (!layout["window"].is_none()) {
      auto w = layout["window"].cast<std::vector<double>>();
      if (w.size() != 4) throw py::type_error("study parts: layout window is not 4 numbers");
      source.window = proxsim::Window{w[0], w[1], w[2], w[3]};
    }
    source.margin = optional_of<double>(layout["margin"]);
    source.staircase = optional_of<double>(layout["staircase"]);
    for (const auto& layer : layout["layers"].cast<py::list>()) {
      auto t = layer.cast<py::tuple>();
      source.layers.push_back({t[0].cast<int>(), t[1].cast<int>(), t[2].cast<complex>()});
    }
    definition.mask.layout = std::move(source);
  }
}

void read_shape_parts(const py::dict& parts, proxsim::StudyDefinition& definition) {
  const real_array rectangles = rows_of(parts["rectangles"], 4, "rectangles");
  const auto rectangle_transmissions = engine_array<complex>(parts["rectangle_transmissions"]);
  const auto polygons = parts["polygons"].cast<py::list>();
  const auto polygon_transmissions = engine_array<complex>(parts["polygon_transmissions"]);
  const auto order = engine_array<std::uint8_t>(parts["shape_order"]);
  const bool has_circles = parts.contains("circles");
  const real_array circles = has_circles ? rows_of(parts["circles"], 3, "circles") : real_array(std::vector<py::ssize_t>{0, 3});
  const auto circle_transmissions = engine_array<complex>(has_circles ? py::object(parts["circle_transmissions"]) : py::object(complex_array(0, nullptr)));
  if (rectangle_transmissions.size() != rectangles.shape(0) ||
      polygon_transmissions.size() != static_cast<py::ssize_t>(polygons.size()) ||
      circle_transmissions.size() != circles.shape(0) ||
      order.size() != rectangles.shape(0) + static_cast<py::ssize_t>(polygons.size()) + circles.shape(0))
    throw py::type_error("study parts: the shapes, transmissions and shape order do not agree");
  const double* r = rectangles.data();
  const complex* rt = rectangle_transmissions.data();
  const complex* pt = polygon_transmissions.data();
  std::size_t next_rectangle = 0, next_polygon = 0, next_circle = 0;
  definition.mask.shapes.reserve(static_cast<std::size_t>(order.size()));
  for (py::ssize_t k = 0; k < order.size(); ++k) {
    if (order.data()[k] == 2) {
      if (static_cast<py::ssize_t>(next_circle) >= circles.shape(0)) throw py::type_error("study parts: the shape order does not match the shapes");
      const auto at = static_cast<py::ssize_t>(next_circle);
      definition.mask.shapes.emplace_back(proxsim::Circle{{circles.at(at, 0), circles.at(at, 1)}, circles.at(at, 2), circle_transmissions.data()[at]});
      ++next_circle;
    } else if (order.data()[k] == 0) {
      const double* row = r + 4 * next_rectangle;
      definition.mask.shapes.emplace_back(proxsim::Rectangle{row[0], row[1], row[2], row[3], rt[next_rectangle]});
      ++next_rectangle;
    } else {
      const real_array points = rows_of(polygons[next_polygon], 2, "polygon points");
      proxsim::Polygon polygon;
      polygon.transmission = pt[next_polygon];
      for (py::ssize_t i = 0; i < points.shape(0); ++i)
        polygon.points.push_back({points.at(i, 0), points.at(i, 1)});
      definition.mask.shapes.emplace_back(std::move(polygon));
      ++next_polygon;
    }
  }
  if (next_rectangle != static_cast<std::size_t>(rectangles.shape(0)) || next_polygon != polygons.size())
    throw py::type_error("study parts: the shape order does not match the shapes");
}

void read_light_and_grid_parts(const py::dict& parts, proxsim::StudyDefinition& definition) {
  definition.spectrum.name = parts["spectrum_name"].cast<std::string>();
  const real_array lines = rows_of(parts["lines"], 2, "lines");
  for (py::ssize_t k = 0; k < lines.shape(0); ++k)
    definition.spectrum.lines.push_back({lines.at(k, 0), lines.at(k, 1)});

  const auto source = parts["source"].cast<py::dict>();
  auto& s = definition.source;
  s.shape = source_shape_of(source["shape"].cast<std::string>());
  s.half_angle = source["half_angle"].cast<double>();
  s.inner = source["inner"].cast<double>();
  s.outer = source["outer"].cast<double>();
  s.radius = source["radius"].cast<double>();
  s.centre = source["centre"].cast<double>();
  s.diagonal = source["diagonal"].cast<bool>();
  s.sigma = source["sigma"].cast<double>();
  s.tolerance = source["tolerance"].cast<double>();
  const real_array points = rows_of(source["points"], 3, "source points");
  for (py::ssize_t k = 0; k < points.shape(0); ++k)
    s.points.push_back({points.at(k, 0), points.at(k, 1), points.at(k, 2)});

  definition.gaps = parts["gaps"].cast<std::vector<double>>();
  if (parts.contains("gap_map") && !parts["gap_map"].is_none()) {
    const auto map = parts["gap_map"].cast<py::dict>();
    proxsim::GapMap gap_map;
    if (map.contains("centre")) {
      gap_map.centre = map["centre"].cast<double>();
      const std::vector<double> slope = map["slope"].cast<std::vector<double>>();
      gap_map.slope_x = slope.at(0);
      gap_map.slope_y = slope.at(1);
    } else {
      gap_map.x = map["x"].cast<std::vector<double>>();
      gap_map.y = map["y"].cast<std::vector<double>>();
      const real_array gaps = rows_of(map["gaps"], static_cast<py::ssize_t>(gap_map.x.size()), "gap_map.gaps");
      for (py::ssize_t j = 0; j < gaps.shape(0); ++j)
        for (py::ssize_t i = 0; i < gaps.shape(1); ++i) gap_map.gaps.push_back(gaps.at(j, i));
    }
    definition.gaps.clear();
    definition.gap_map = std::move(gap_map);
  }
  if (parts.contains("gap_travel") && !parts["gap_travel"].is_none()) {
    const auto travel = parts["gap_travel"].cast<py::dict>();
    proxsim::GapTravel t;
    t.from = travel["from"].cast<double>();
    t.to = travel["to"].cast<double>();
    t.weight = travel["weight"].cast<std::string>() == "gaussian" ? proxsim::GapTravel::Weight::gaussian
                                                                  : proxsim::GapTravel::Weight::uniform;
    t.sigma = travel["sigma"].cast<double>();
    definition.gap_travel = t;
  }
  definition.grid = grid_from_parts(parts["grid"]);
}

void read_resist_parts(const py::dict& parts, proxsim::StudyDefinition& definition) {
  if (!parts["resist"].is_none()) {
    const auto resist = parts["resist"].cast<py::dict>();
    proxsim::Resist rs;
    rs.tone = resist["tone"].cast<std::string>() == "negative" ? proxsim::Tone::negative
                                                                : proxsim::Tone::positive;
    rs.threshold = resist["threshold"].cast<double>();
    rs.doses = resist["doses"].cast<std::vector<double>>();
    if (resist.contains("contour_tolerance")) rs.contour_tolerance = optional_of<double>(resist["contour_tolerance"]);
    definition.resist = std::move(rs);
  }
}

proxsim::Measurement measurement_of(const py::dict& m) {
  proxsim::Measurement measurement;
  measurement.name = m["name"].cast<std::string>();
  measurement.cut = {m["horizontal"].cast<bool>(), m["at"].cast<double>(), m["from"].cast<double>(),
                     m["to"].cast<double>()};
  measurement.feature = feature_of(m["feature"].cast<std::string>());
  measurement.nearest = optional_of<double>(m["nearest"]);
  measurement.target = optional_of<double>(m["target"]);
  measurement.tolerance = optional_of<double>(m["tolerance"]);
  // The keys of holes, line ends and edges (absent from parts written before them).
  if (m.contains("region") && m["region"].cast<std::string>() == "resist") measurement.region = proxsim::Feature::resist;
  if (m.contains("centre") && !m["centre"].is_none()) {
    const auto xy = m["centre"].cast<std::pair<double, double>>();
    measurement.at = proxsim::Point{xy.first, xy.second};
  }
  if (m.contains("end")) measurement.end = optional_of<double>(m["end"]);
  // Counted from 1 as in the study file; a count below 1 becomes an index past every shape,
  // which the definition's door refuses naming the shapes there are.
  if (m.contains("shape") && !m["shape"].is_none()) {
    const long long given = m["shape"].cast<long long>();
    measurement.shape = given >= 1 ? static_cast<std::size_t>(given - 1) : std::numeric_limits<std::size_t>::max();
  }
  if (m.contains("spacing")) measurement.spacing = optional_of<double>(m["spacing"]);
  if (m.contains("reach")) measurement.reach = optional_of<double>(m["reach"]);
  if (m.contains("size")) {
    const std::string size = m["size"].cast<std::string>();
    measurement.size = size == "x" ? proxsim::HoleSize::x : size == "y" ? proxsim::HoleSize::y : proxsim::HoleSize::equivalent;
  }
  return measurement;
}

}  // namespace

py::dict parts_from_definition(const proxsim::StudyDefinition& definition) {
  py::dict parts;
  parts["origin"] = path_text(definition.origin);
  parts["text"] = py::bytes(definition.text);
  parts["unit"] = definition.unit;
  parts["background"] = definition.mask.background;
  add_model_parts(definition, parts);
  add_layout_parts(definition, parts);
  add_shape_parts(definition, parts);
  add_light_and_grid_parts(definition, parts);
  add_resist_parts(definition, parts);
  add_stack_parts(definition, parts);
  return parts;
}

proxsim::StudyDefinition definition_from_parts(const py::dict& parts) {
  proxsim::StudyDefinition definition;
  definition.origin = path_of(parts["origin"]);
  // Parts pickled before the text was kept have none.
  if (parts.contains("text")) definition.text = parts["text"].cast<std::string>();
  definition.unit = parts["unit"].cast<std::string>();
  definition.mask.background = parts["background"].cast<complex>();
  read_model_parts(parts, definition);
  read_layout_parts(parts, definition);
  read_shape_parts(parts, definition);
  read_light_and_grid_parts(parts, definition);
  read_resist_parts(parts, definition);
  for (const auto& item : parts["measurements"].cast<py::list>())
    definition.measurements.push_back(measurement_of(item.cast<py::dict>()));
  read_stack_parts(parts, definition);
  return definition;
}

proxsim::Grid grid_from_parts(const py::handle& value) {
  const auto grid = value.cast<py::dict>();
  return {axis_of(grid["x"]), axis_of(grid["y"])};
}

}  // namespace proxsim_python

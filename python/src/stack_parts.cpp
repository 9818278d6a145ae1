#include "stack_parts.h"

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace proxsim_python {
namespace {

using real_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

real_array array_of(const std::vector<double>& values, std::vector<py::ssize_t> shape) {
  real_array array(shape);
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

real_array index_table(const proxsim::RefractiveIndex& index) {
  std::vector<double> values;
  for (const proxsim::IndexAt& at : index.table) values.insert(values.end(), {at.wavelength, at.index.real(), at.index.imag()});
  return array_of(values, {static_cast<py::ssize_t>(index.table.size()), 3});
}

proxsim::RefractiveIndex index_of(const py::handle& preset, const py::handle& table) {
  proxsim::RefractiveIndex index;
  index.preset = preset.cast<std::string>();
  const real_array rows = py::cast<real_array>(table);
  if (rows.ndim() != 2 || rows.shape(1) != 3) throw py::value_error("an index table has rows of wavelength, n, k");
  for (py::ssize_t r = 0; r < rows.shape(0); ++r)
    index.table.push_back({rows.at(r, 0), proxsim::complex(rows.at(r, 1), rows.at(r, 2))});
  return index;
}

const char* polarisation_name(proxsim::Polarisation p) {
  switch (p) {
    case proxsim::Polarisation::te: return "te";
    case proxsim::Polarisation::tm: return "tm";
    case proxsim::Polarisation::x: return "x";
    case proxsim::Polarisation::y: return "y";
    default: return "unpolarised";
  }
}

proxsim::Polarisation polarisation_of(const std::string& name) {
  if (name == "te") return proxsim::Polarisation::te;
  if (name == "tm") return proxsim::Polarisation::tm;
  if (name == "x") return proxsim::Polarisation::x;
  if (name == "y") return proxsim::Polarisation::y;
  return proxsim::Polarisation::unpolarised;
}

template <typename T>
py::object object_of(const std::optional<T>& value) {
  return value ? py::cast(*value) : py::none();
}

template <typename T>
std::optional<T> optional_of(const py::dict& parts, const char* key) {
  if (!parts.contains(key) || parts[key].is_none()) return std::nullopt;
  return parts[key].cast<T>();
}

}  // namespace

void add_stack_parts(const proxsim::StudyDefinition& definition, py::dict& parts) {
  if (definition.stack) {
    const proxsim::FilmStack& s = *definition.stack;
    py::list layers;
    for (const proxsim::StackLayer& layer : s.layers)
      layers.append(py::dict(py::arg("name") = layer.name, py::arg("thickness") = layer.thickness,
                             py::arg("index") = index_table(layer.index)));
    parts["stack"] = py::dict(
        py::arg("layers") = layers,
        py::arg("substrate") = py::dict(py::arg("preset") = s.substrate.preset, py::arg("index") = index_table(s.substrate)),
        py::arg("resist") = s.resist, py::arg("polarisation") = polarisation_name(s.polarisation));
  } else {
    parts["stack"] = py::none();
  }
  parts["depths"] = array_of(definition.depths, {static_cast<py::ssize_t>(definition.depths.size())});
  parts["depth_average"] = definition.depth_average;
  py::list sections;
  for (const proxsim::Section& s : definition.sections)
    sections.append(py::dict(py::arg("name") = s.name, py::arg("horizontal") = s.cut.horizontal,
                             py::arg("at") = s.cut.at, py::arg("from") = s.cut.from, py::arg("to") = s.cut.to,
                             py::arg("points") = s.points, py::arg("depth_points") = s.depth_points));
  parts["sections"] = sections;
  if (definition.swing)
    parts["swing"] = py::dict(py::arg("from") = definition.swing->from, py::arg("to") = definition.swing->to,
                              py::arg("points") = definition.swing->points);
  else
    parts["swing"] = py::none();
  parts["irradiance"] = object_of(definition.irradiance);
  parts["exposure_time"] = object_of(definition.exposure_time);
  parts["nominal_dose"] = definition.resist ? object_of(definition.resist->nominal_dose) : py::none();
}

void read_stack_parts(const py::dict& parts, proxsim::StudyDefinition& definition) {
  if (parts.contains("stack") && !parts["stack"].is_none()) {
    const auto stack = parts["stack"].cast<py::dict>();
    proxsim::FilmStack s;
    for (const py::handle item : stack["layers"].cast<py::list>()) {
      const auto layer = item.cast<py::dict>();
      s.layers.push_back(proxsim::StackLayer{layer["name"].cast<std::string>(), layer["thickness"].cast<double>(),
                                             index_of(py::str(""), layer["index"])});
    }
    const auto substrate = stack["substrate"].cast<py::dict>();
    s.substrate = index_of(substrate["preset"], substrate["index"]);
    s.resist = stack["resist"].cast<std::size_t>();
    s.polarisation = polarisation_of(stack["polarisation"].cast<std::string>());
    definition.stack = std::move(s);
  }
  if (parts.contains("depths")) {
    const real_array depths = py::cast<real_array>(parts["depths"]);
    definition.depths.assign(depths.data(), depths.data() + depths.size());
  }
  if (parts.contains("depth_average")) definition.depth_average = parts["depth_average"].cast<bool>();
  if (parts.contains("sections")) {
    for (const py::handle item : parts["sections"].cast<py::list>()) {
      const auto s = item.cast<py::dict>();
      proxsim::Section section;
      section.name = s["name"].cast<std::string>();
      section.cut = proxsim::Cut{s["horizontal"].cast<bool>(), s["at"].cast<double>(), s["from"].cast<double>(),
                                 s["to"].cast<double>()};
      section.points = s["points"].cast<int>();
      section.depth_points = s["depth_points"].cast<int>();
      definition.sections.push_back(std::move(section));
    }
  }
  if (parts.contains("swing") && !parts["swing"].is_none()) {
    const auto swing = parts["swing"].cast<py::dict>();
    definition.swing = proxsim::SwingCurve{swing["from"].cast<double>(), swing["to"].cast<double>(),
                                           swing["points"].cast<int>()};
  }
  definition.irradiance = optional_of<double>(parts, "irradiance");
  definition.exposure_time = optional_of<double>(parts, "exposure_time");
  if (definition.resist) definition.resist->nominal_dose = optional_of<double>(parts, "nominal_dose");
}

void add_stack_results(proxsim::StudyResult& result, py::dict& parts) {
  parts["depths"] = array_of(result.depths, {static_cast<py::ssize_t>(result.depths.size())});
  py::dict sections;
  const auto gaps = static_cast<py::ssize_t>(result.gaps.size());
  for (const proxsim::SectionResult& s : result.sections) {
    const auto na = static_cast<py::ssize_t>(s.along.size()), nd = static_cast<py::ssize_t>(s.depth.size());
    sections[py::str(s.name)] = py::dict(py::arg("along") = array_of(s.along, {na}),
                                         py::arg("depth") = array_of(s.depth, {nd}),
                                         py::arg("intensity") = array_of(s.intensity, {gaps, nd, na}));
  }
  parts["sections"] = sections;
  if (result.swing) {
    const auto n = static_cast<py::ssize_t>(result.swing->thickness.size());
    parts["swing"] = py::dict(py::arg("thickness") = array_of(result.swing->thickness, {n}),
                              py::arg("mean_intensity") = array_of(result.swing->mean_intensity, {n}),
                              py::arg("absorbed") = array_of(result.swing->absorbed, {n}),
                              py::arg("reflected") = array_of(result.swing->reflected, {n}));
  } else {
    parts["swing"] = py::none();
  }
}

}  // namespace proxsim_python

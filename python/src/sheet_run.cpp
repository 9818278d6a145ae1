// The sheet path from Python: proxsim_run of the C API, the map read back by the picture
// library's reader, the sheet's facts for the result's labels, and the pictures' colours.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "colour_scale.h"
#include "map_file.h"
#include "proxsim.h"
#include "proxsim/study.hpp"
#include "sheet_facts.h"

namespace py = pybind11;

namespace proxsim_python {
namespace {

// The sheet path keeps one simulation record for the whole process: its runs, and the
// reads of sheet facts that fill the same record, must not overlap. Python threads wait
// here (without the GIL) for their turn.
std::mutex sheet_record_mutex;

int relay_progress(int done, int total, void* context) {
  auto& bridge = *static_cast<ProgressBridge*>(context);
  return bridge(static_cast<std::size_t>(done), static_cast<std::size_t>(total)) ? 1 : 0;
}

proxsim::StudyError::Kind kind_of_status(int status) {
  switch (status) {
    case PROXSIM_SHEET_UNREADABLE:
    case PROXSIM_MAP_NOT_WRITTEN: return proxsim::StudyError::Kind::file;
    case PROXSIM_STOPPED: return proxsim::StudyError::Kind::stopped;
    default: return proxsim::StudyError::Kind::input;
  }
}

py::dict run_sheet(const std::string& sheet, const std::string& map, int threads, bool full_precision,
                   py::object progress) {
  ProgressBridge bridge(std::move(progress));
  proxsim_options options;
  proxsim_options_init(&options);
  options.threads = threads;
  options.fresnel_mode = full_precision ? PROXSIM_FRESNEL_FULL_PRECISION : PROXSIM_FRESNEL_TABLES;
  options.progress = relay_progress;
  options.progress_context = &bridge;
  proxsim_result result{};
  proxsim_plot::sheet_facts facts;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(sheet_record_mutex);
    proxsim_run(sheet.c_str(), map.c_str(), &options, &result);
    std::string reason;
    if (result.status == PROXSIM_OK && !proxsim_plot::read_sheet_facts(sheet, facts, reason))
      throw proxsim::StudyError(proxsim::StudyError::Kind::file, sheet + ": " + reason);
  }
  if (result.status == PROXSIM_STOPPED) bridge.raise_if_failed();
  if (result.status != PROXSIM_OK)
    throw proxsim::StudyError(kind_of_status(result.status), result.message, result.system_error);
  py::dict parts;
  parts["title"] = facts.title;
  parts["unit"] = facts.unit;
  parts["wavelength"] = facts.wavelength;
  parts["gap"] = facts.gap;
  parts["half_angle"] = facts.half_angle;
  parts["threads"] = result.threads;
  return parts;
}

py::dict read_map(const std::string& path) {
  proxsim_plot::intensity_map map;
  proxsim_plot::map_error error;
  bool read = false;
  {
    py::gil_scoped_release release;
    read = proxsim_plot::read_intensity_map(path, map, error);
  }
  if (!read) {
    if (error.line == 0)
      throw proxsim::StudyError(proxsim::StudyError::Kind::file, path + ": " + error.reason);
    throw proxsim::StudyError(proxsim::StudyError::Kind::input,
                              path + ": line " + std::to_string(error.line) + ": " + error.reason);
  }
  const auto nx = static_cast<py::ssize_t>(map.x.size());
  const auto ny = static_cast<py::ssize_t>(map.y.size());
  py::dict parts;
  parts["x"] = py::array_t<double>(nx, map.x.data());
  parts["y"] = py::array_t<double>(ny, map.y.data());
  parts["intensity"] = py::array_t<double>({ny, nx}, map.values.data());
  return parts;
}

py::array_t<unsigned char> colour_table() {
  py::array_t<unsigned char> table({py::ssize_t{proxsim_plot::colour_table_size}, py::ssize_t{3}});
  auto view = table.mutable_unchecked<2>();
  for (int k = 0; k < proxsim_plot::colour_table_size; ++k) {
    const auto colour = proxsim_plot::colour_table_entry(k);
    view(k, 0) = static_cast<unsigned char>(colour.red * 255.0 + 0.5);
    view(k, 1) = static_cast<unsigned char>(colour.green * 255.0 + 0.5);
    view(k, 2) = static_cast<unsigned char>(colour.blue * 255.0 + 0.5);
  }
  return table;
}

}  // namespace

void add_sheet_functions(py::module_& m) {
  m.def("run_sheet", &run_sheet, py::arg("sheet"), py::arg("map"), py::arg("threads") = 1,
        py::arg("full_precision") = false, py::arg("progress") = py::none(),
        "Runs the sheet path (proxsim_run) from sheet to map; returns the sheet's facts.");
  m.def("read_map", &read_map, py::arg("path"),
        "Reads an intensity map: x (nx,), y (ny,), intensity (ny, nx).");
  m.def("colour_table", &colour_table, "The pictures' colour scale: (256, 3) uint8 RGB, dark to bright.");
  m.def("version", [] { return std::string(proxsim_version()); }, "The library's version.");
}

}  // namespace proxsim_python

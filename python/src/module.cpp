// proxsim._proxsim: the compiled half of the Python package. It converts a study's parts to
// the engine's StudyDefinition and arrays to numpy (without copying the maps), turns the engine's
// StudyError into Python exceptions, and releases the GIL while the engine plans and runs,
// so that threads of Python can run studies at once. Everything else is in C++ (the
// engine) or in the package's Python layer (arguments, results, sweeps, plots).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "definition/validate.h"
#include "proxsim/study.hpp"
#include "resist/resist.h"
#include "study/study_output.h"
#include "stack_parts.h"
#include "study_parts.h"
#include "bossung_picture.h"
#include "contour_picture.h"
#include "resist/contour_output.h"
#include "resist/resist_output.h"
#include "study_files.h"
#include "study_picture.h"

namespace py = pybind11;

namespace proxsim_python {
namespace {

// The exception classes, made once when the module loads and kept for its lifetime.
PyObject* study_error_type = nullptr;
PyObject* study_stopped_type = nullptr;

const char* kind_name(proxsim::StudyError::Kind kind) {
  switch (kind) {
    case proxsim::StudyError::Kind::input: return "input";
    case proxsim::StudyError::Kind::file: return "file";
    case proxsim::StudyError::Kind::memory: return "memory";
    case proxsim::StudyError::Kind::stopped: return "stopped";
  }
  return "input";
}

// The engine's message as text. Messages quote what the user wrote, and a sheet's cells or a
// file's name may be Latin-1 rather than UTF-8: such bytes show as U+FFFD instead of turning
// the error into a UnicodeDecodeError.
py::str message_text(const char* message) {
  PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// A file error becomes OSError(errno, message), which Python turns into its subclass
// (FileNotFoundError, PermissionError, ...); the others become StudyError (StudyStopped
// for a stopped run) with the engine's message and a `kind` attribute.
void set_python_error(const proxsim::StudyError& error) {
  if (error.kind() == proxsim::StudyError::Kind::file) {
    const py::str message = message_text(error.what());
    py::object args = error.system_error() != 0 ? py::make_tuple(error.system_error(), message)
                                                : py::make_tuple(message);
    PyErr_SetObject(PyExc_OSError, args.ptr());
    return;
  }
  PyObject* type = error.kind() == proxsim::StudyError::Kind::stopped ? study_stopped_type : study_error_type;
  py::object instance = py::handle(type)(message_text(error.what()));
  instance.attr("kind") = kind_name(error.kind());
  PyErr_SetObject(type, instance.ptr());
}

// A vector handed to numpy without a copy: the array owns it.
py::array_t<double> take_array(std::vector<double>&& values, std::vector<py::ssize_t> shape) {
  auto* owned = new std::vector<double>(std::move(values));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<double>*>(p); });
  return py::array_t<double>(std::move(shape), owned->data(), owner);
}

using real_array = py::array_t<double, py::array::c_style>;

std::vector<double> vector_of(const py::handle& value) {
  const real_array array = engine_array<double>(value);
  return std::vector<double>(array.data(), array.data() + array.size());
}

py::dict result_parts(proxsim::StudyResult&& result) {
  const auto nx = static_cast<py::ssize_t>(result.nx());
  const auto ny = static_cast<py::ssize_t>(result.ny());
  const auto gaps = static_cast<py::ssize_t>(result.gaps.size());
  py::dict parts;
  add_stack_results(result, parts);  // before the moves: it reads the gaps
  parts["x"] = take_array(std::move(result.x), {nx});
  parts["y"] = take_array(std::move(result.y), {ny});
  parts["gaps"] = take_array(std::move(result.gaps), {gaps});
  const bool varying = !result.gap_map.empty();
  parts["gap_map"] = take_array(std::move(result.gap_map), {varying ? ny : 0, varying ? nx : 0});
  if (!result.depths.empty())  // below a film stack: (gaps, depths, ny, nx)
    parts["intensity"] = take_array(std::move(result.intensity), {gaps, static_cast<py::ssize_t>(parts["depths"].cast<py::array>().size()), ny, nx});
  else
    parts["intensity"] = take_array(std::move(result.intensity), {gaps, ny, nx});
  parts["threads"] = result.threads;
  parts["seconds"] = result.seconds;
  return parts;
}

// What prints of a study (its CD table and process windows) with the study they belong to,
// kept so that a result can write them as `proxsim study` does.
struct Printed {
  proxsim::StudyDefinition definition;
  proxsim::ResistResults results;
  // The CD table's columns beyond the relative ones, as PREFIX_cd.csv has them: the doses in
  // mJ/cm², and below a film stack the CDs at the resist's top, middle and bottom and its
  // sidewall angle.
  std::vector<proxsim::CdColumn> columns;

  // The tables' rows as tuples, in the field order of the package's record arrays
  // (proxsim/_study.py CD_FIELDS and WINDOW_FIELDS).
  py::dict rows() const {
    const auto& names = results.cd.names;
    py::list cd, window;
    for (const proxsim::CdRow& r : results.cd.rows)
      cd.append(py::make_tuple(names[r.measurement], r.measurement, r.gap_index, r.gap, r.dose,
                               proxsim::edge_status_name(r.status), r.has_left, r.has_right, r.cd, r.left,
                               r.right, r.slope_left, r.slope_right, r.nils,
                               proxsim::feature_name(results.cd.features.at(r.measurement)), r.diameter_x,
                               r.diameter_y, r.area, r.equivalent_diameter, r.centroid_x, r.centroid_y, r.shift_x,
                               r.shift_y, r.roundness, r.pullback, r.epe_mean, r.epe_rms, r.epe_worst, r.worst_x,
                               r.worst_y, r.epe_missing));
    for (const proxsim::WindowRow& r : results.window.rows)
      window.append(py::make_tuple(names[r.measurement], r.measurement,
                                   r.kind == proxsim::WindowRow::Kind::gap ? "gap" : "dose", r.gap, r.dose, r.low,
                                   r.high, r.range, proxsim::window_end_name(r.low_end),
                                   proxsim::window_end_name(r.high_end),
                                   py::make_tuple(r.low_bracket[0], r.low_bracket[1]),
                                   py::make_tuple(r.high_bracket[0], r.high_bracket[1]), r.windows));
    py::list extra;
    for (const proxsim::CdColumn& c : columns) extra.append(py::make_tuple(c.name, c.values));
    return py::dict(py::arg("cd") = cd, py::arg("window") = window, py::arg("columns") = extra);
  }

  // The printed contours, one dict per gap and dose: gap, dose, level, and the rings as
  // (n, 2) arrays of vertices with their kinds ("outer", "hole", "open") and parents.
  py::list contours() const {
    py::list all;
    const proxsim::ContourTable& table = results.contours;
    for (std::size_t k = 0; k < table.contours.size(); ++k) {
      const proxsim::Contour& contour = table.contours[k];
      py::list rings, kinds, parents;
      for (const proxsim::ContourRing& ring : contour.rings) {
        std::vector<double> xy;
        xy.reserve(2 * ring.points.size());
        for (const proxsim::Point& p : ring.points) xy.insert(xy.end(), {p.x, p.y});
        rings.append(take_array(std::move(xy), {static_cast<py::ssize_t>(ring.points.size()), 2}));
        kinds.append(!ring.closed ? "open" : ring.area > 0.0 ? "outer" : "hole");
        parents.append(ring.parent >= 0 ? py::object(py::int_(ring.parent)) : py::object(py::none()));
      }
      all.append(py::dict(py::arg("gap") = definition.gaps.at(table.gap_index[k]), py::arg("gap_index") = table.gap_index[k],
                          py::arg("dose") = table.dose[k], py::arg("level") = contour.level,
                          py::arg("rings") = rings, py::arg("kinds") = kinds, py::arg("parents") = parents));
    }
    return all;
  }
  proxsim::StudyResult maps;  // the maps the contours were traced on, for saving them
};

// A planned study. Runs are const and thread-safe in the engine, so one Plan may be run from
// several Python threads at once.
class Plan {
 public:
  explicit Plan(proxsim::StudyPlan plan) : plan_(std::move(plan)) {}

  py::dict run(int threads, py::object progress) const {
    ProgressBridge bridge(std::move(progress));
    proxsim::RunOptions options;
    options.threads = threads;
    options.progress = [&bridge](std::size_t done, std::size_t total) { return bridge(done, total); };
    proxsim::StudyResult result;
    try {
      py::gil_scoped_release release;
      result = plan_.run(options);
    } catch (const proxsim::StudyError& error) {
      // A callback that raised stopped the run: its own exception is the one to see.
      if (error.kind() == proxsim::StudyError::Kind::stopped) bridge.raise_if_failed();
      throw;
    }
    return result_parts(std::move(result));
  }

  py::array_t<double> intensity_at(std::size_t gap_index, const py::handle& x_values,
                                   const py::handle& y_values) const {
    const real_array x = engine_array<double>(x_values), y = engine_array<double>(y_values);
    if (x.size() != y.size()) throw py::value_error("intensity_at: x and y differ in length");
    if (gap_index >= plan_.definition().gaps.size())
      throw py::index_error("intensity_at: gap index " + std::to_string(gap_index) + " is not below " +
                            std::to_string(plan_.definition().gaps.size()));
    std::vector<double> values(static_cast<std::size_t>(x.size()));
    {
      py::gil_scoped_release release;
      plan_.intensity_at(gap_index, x.data(), y.data(), values.size(), values.data());
    }
    return take_array(std::move(values), {x.size()});
  }

  py::array_t<double> source_points() const {
    const auto& points = plan_.source_points();
    std::vector<double> values;
    values.reserve(3 * points.size());
    for (const auto& p : points) values.insert(values.end(), {p.theta_x, p.theta_y, p.weight});
    return take_array(std::move(values), {static_cast<py::ssize_t>(points.size()), 3});
  }

  // What prints, over the exact intensity: the study's resist and cuts measured.
  Printed measure() const {
    Printed printed;
    printed.definition = plan_.definition();
    py::gil_scoped_release release;
    printed.results = proxsim::measure_study(plan_);
    printed.columns = proxsim_plot::study_cd_columns(plan_, printed.results.cd);
    return printed;
  }

  // What prints on the maps of a run: the contours at every gap and dose, and every
  // measurement, holes and edges too.
  Printed measure_maps(const py::handle& x, const py::handle& y, const py::handle& gaps, const py::handle& intensity,
                       int threads) const {
    Printed printed;
    printed.definition = plan_.definition();
    printed.maps.x = vector_of(x);
    printed.maps.y = vector_of(y);
    printed.maps.gaps = vector_of(gaps);
    printed.maps.intensity = vector_of(intensity);
    // Below a film stack the maps have a depth axis: its planes, as the run gave them.
    const std::size_t cells = printed.maps.x.size() * printed.maps.y.size() * printed.maps.gaps.size();
    if (cells > 0 && printed.maps.intensity.size() > cells) {
      const std::vector<double>& depths = printed.definition.depths;
      const std::size_t planes = printed.maps.intensity.size() / cells;
      printed.maps.depths = depths.size() == planes ? depths : std::vector<double>(planes, 0.0);
    }
    py::gil_scoped_release release;
    printed.results = proxsim::measure_study(plan_, printed.maps, threads);
    printed.columns = proxsim_plot::study_cd_columns(plan_, printed.results.cd);
    return printed;
  }

  const proxsim::StudyPlan& plan() const { return plan_; }

 private:
  proxsim::StudyPlan plan_;
};

// A plan's sampled directions as plain values, to travel to the plans of its parts (Dask
// tiles) in a pickle: points (n, 3) of theta_x, theta_y, weight; lattice (n, 3) int32 of the
// sheet lattice's flag, i and j; sheet_half_angle (n,); and what the sampling measured.
py::dict directions_parts(const proxsim::SampledDirections& sampled) {
  const auto n = static_cast<py::ssize_t>(sampled.directions.size());
  py::array_t<double> points({n, py::ssize_t(3)}), half_angles(n);
  py::array_t<std::int32_t> lattice({n, py::ssize_t(3)});
  auto p = points.mutable_unchecked<2>();
  auto l = lattice.mutable_unchecked<2>();
  auto h = half_angles.mutable_unchecked<1>();
  for (py::ssize_t k = 0; k < n; ++k) {
    const proxsim::SampledDirection& d = sampled.directions[static_cast<std::size_t>(k)];
    p(k, 0) = d.point.theta_x, p(k, 1) = d.point.theta_y, p(k, 2) = d.point.weight;
    l(k, 0) = d.sheet_lattice, l(k, 1) = d.lattice_i, l(k, 2) = d.lattice_j;
    h(k) = d.sheet_half_angle;
  }
  return py::dict(py::arg("points") = points, py::arg("lattice") = lattice, py::arg("sheet_half_angle") = half_angles,
                  py::arg("lattice_steps") = sampled.lattice_steps, py::arg("cells") = sampled.cells,
                  py::arg("estimated_error") = sampled.estimated_error,
                  py::arg("tolerance_met") = sampled.tolerance_met, py::arg("mask_checked") = sampled.mask_checked);
}

proxsim::SampledDirections directions_from_parts(const py::dict& parts) {
  const auto points = engine_array<double>(parts["points"]);
  const auto lattice = engine_array<std::int32_t>(parts["lattice"]);
  const auto half_angles = engine_array<double>(parts["sheet_half_angle"]);
  const py::ssize_t n = points.ndim() == 2 ? points.shape(0) : -1;
  if (n < 0 || points.shape(1) != 3 || lattice.ndim() != 2 || lattice.shape(0) != n || lattice.shape(1) != 3 ||
      half_angles.ndim() != 1 || half_angles.shape(0) != n)
    throw py::value_error("prepare: directions hold points (n, 3), lattice (n, 3) and sheet_half_angle (n,)");
  proxsim::SampledDirections sampled;
  const auto p = points.unchecked<2>();
  const auto l = lattice.unchecked<2>();
  const auto h = half_angles.unchecked<1>();
  for (py::ssize_t k = 0; k < n; ++k)
    sampled.directions.push_back({{p(k, 0), p(k, 1), p(k, 2)}, l(k, 0) != 0, l(k, 1), l(k, 2), h(k)});
  sampled.lattice_steps = parts["lattice_steps"].cast<int>();
  sampled.cells = parts["cells"].cast<int>();
  sampled.estimated_error = parts["estimated_error"].cast<double>();
  sampled.tolerance_met = parts["tolerance_met"].cast<bool>();
  sampled.mask_checked = parts["mask_checked"].cast<bool>();
  return sampled;
}

// A part of a whole study's map: dict(grid=the whole's grid, x_first, y_first, directions=the
// whole plan's sampled_directions()).
proxsim::StudyPart part_from_parts(const py::dict& parts) {
  proxsim::StudyPart part;
  part.whole = grid_from_parts(parts["grid"]);
  part.x_first = parts["x_first"].cast<std::size_t>();
  part.y_first = parts["y_first"].cast<std::size_t>();
  part.directions = directions_from_parts(parts["directions"].cast<py::dict>());
  return part;
}

Plan prepare(const py::dict& parts, std::size_t memory_limit, bool maps_elsewhere, const py::object& part) {
  proxsim::StudyDefinition definition = definition_from_parts(parts);
  proxsim::PlanOptions options;
  options.memory_limit = memory_limit;
  options.maps_elsewhere = maps_elsewhere;
  if (!part.is_none()) options.part = part_from_parts(part.cast<py::dict>());
  py::gil_scoped_release release;
  return Plan(proxsim::StudyPlan::prepare(std::move(definition), options));
}

// The definition's door alone, as planning passes it first: a sweep refuses a bad variant
// before any runs, without planning each.
void check_definition(const py::dict& parts) { proxsim::study::validate_definition(definition_from_parts(parts)); }

py::dict read_study_file(const std::string& path) {
  proxsim::StudyDefinition definition;
  {
    py::gil_scoped_release release;
    definition = proxsim::read_study_file(path);
  }
  return parts_from_definition(definition);
}

py::dict study_from_sheet(const std::string& path) {
  proxsim::StudyDefinition definition;
  {
    py::gil_scoped_release release;
    definition = proxsim::study_from_sheet(path);
  }
  return parts_from_definition(definition);
}

// Writes what `proxsim study` writes, through the same writers: the arrays, then with png
// the pictures (titled name, with the study's optics and outlines when its parts are
// given, and a threshold resist's contours). Complete or nothing: pictures that fail take
// the arrays written before them away again.
py::list save_study(const py::handle& x, const py::handle& y, const py::handle& gaps,
                    const py::handle& intensity, const std::string& prefix, bool tsv, bool png,
                    const Plan* plan, const std::string& name, const Printed* printed, const py::handle& depths) {
  proxsim::StudyResult result;
  result.x = vector_of(x);
  result.y = vector_of(y);
  result.gaps = vector_of(gaps);
  result.intensity = vector_of(intensity);
  if (!depths.is_none()) result.depths = vector_of(depths);  // below a film stack: (gaps, depths, ny, nx)
  if (result.intensity.size() != result.x.size() * result.y.size() * result.gaps.size() * result.planes())
    throw py::value_error("save_study: intensity does not hold (gaps, ny, nx) or (gaps, depths, ny, nx) values");
  // The planned study's definition, as proxsim study draws its pictures from it.
  const proxsim::StudyDefinition* definition = plan ? &plan->plan().definition() : nullptr;
  proxsim::OutputFormats formats;
  formats.tsv = tsv;
  formats.png = png;
  std::vector<std::string> written;
  {
    py::gil_scoped_release release;
    try {
      // The planned study's record (unit, spectrum, source, version, text) goes with the maps.
      std::optional<proxsim::StudyRecord> record;
      if (plan) record = proxsim::study_record(plan->plan());
      written = proxsim_plot::write_study_maps(result, prefix, formats, record ? &*record : nullptr);
      std::string reason;
      if (png) {
        proxsim_plot::study_picture_request picture;
        picture.name = name;
        picture.definition = definition;
        // Where a threshold resist's edge prints at each dose, as proxsim study draws it.
        if (definition && definition->resist) {
          picture.contour_levels = proxsim::threshold_contour_levels(*definition->resist);
          for (const double dose : definition->resist->doses)
            if (dose > 0) picture.contour_doses.push_back(dose);
        }
        if (!proxsim_plot::write_study_pictures(result, picture, prefix, written, reason))
          throw proxsim::StudyError(proxsim::StudyError::Kind::file, reason);
      }
      // What prints, after the maps, as proxsim study writes it: the CD and window tables
      // and the Bossung picture.
      if (printed) {
        if (!printed->results.contours.contours.empty())
          for (const std::string& path : proxsim::write_contour_outputs(printed->definition, printed->results.contours,
                                                                        printed->maps, prefix))
            written.push_back(path);
        // The printed contours over the drawn outline, one picture per gap, as proxsim study draws them.
        if (png && !printed->results.contours.contours.empty() &&
            !proxsim_plot::write_contour_pictures(printed->maps, printed->definition, printed->results.contours, name,
                                                  prefix, written, reason))
          throw proxsim::StudyError(proxsim::StudyError::Kind::file, reason);
      }
      if (printed && !printed->definition.measurements.empty()) {
        for (const std::string& path :
             proxsim::write_resist_outputs(printed->definition, printed->results, prefix, printed->columns))
          written.push_back(path);
        const std::string bossung = prefix + "_bossung.png";
        if (!proxsim_plot::write_bossung_png(name, printed->definition, printed->results.cd, bossung, reason))
          throw proxsim::StudyError(proxsim::StudyError::Kind::file, bossung + ": " + reason);
        written.push_back(bossung);
      }
    } catch (...) {
      for (const std::string& path : written) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      }
      throw;
    }
  }
  py::list paths;
  for (const std::string& path : written) paths.append(path_text(path));
  return paths;
}

py::array_t<double> spectrum_preset(const std::string& name, const std::string& unit) {
  const proxsim::Spectrum spectrum = proxsim::spectrum_preset(name, unit);
  std::vector<double> values;
  for (const auto& line : spectrum.lines) values.insert(values.end(), {line.wavelength, line.weight});
  return take_array(std::move(values), {static_cast<py::ssize_t>(spectrum.lines.size()), 2});
}

}  // namespace

std::string path_of(const py::handle& value) {
  if (PyUnicode_Check(value.ptr())) {
    auto bytes = py::reinterpret_steal<py::bytes>(PyUnicode_EncodeFSDefault(value.ptr()));
    if (!bytes) throw py::error_already_set();
    return std::string(bytes);
  }
  return value.cast<std::string>();
}

py::str path_text(const std::string& path) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

bool ProgressBridge::operator()(std::size_t done, std::size_t total) {
  py::gil_scoped_acquire acquire;
  if (error_) return false;
  try {
    if (callback_.is_none()) {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      return true;
    }
    py::object answer = callback_(done, total);
    if (answer.is_none()) return true;
    const int truth = PyObject_IsTrue(answer.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
  } catch (py::error_already_set& error) {
    error_ = std::move(error);
    return false;
  }
}

void ProgressBridge::raise_if_failed() {
  if (error_) {
    py::error_already_set error = std::move(*error_);
    error_.reset();
    throw error;
  }
}

}  // namespace proxsim_python

PYBIND11_MODULE(_proxsim, m) {
  using namespace proxsim_python;
  m.doc() =
      "The compiled half of proxsim: the study engine and the sheet path behind the package's\n"
      "Python layer. Use the package `proxsim`, not this module.";

  auto study_error = py::handle(PyErr_NewExceptionWithDoc(
      "proxsim.StudyError",
      "A study (or a sheet) the engine refuses: the message names the file or argument, the place\n"
      "(line and column, cell) and what is allowed. `kind` is \"input\" or \"memory\" (over the\n"
      "memory limit: the message gives the figure the study would need).",
      PyExc_ValueError, nullptr));
  auto study_stopped = py::handle(PyErr_NewExceptionWithDoc(
      "proxsim.StudyStopped", "A run stopped by its progress callback (which returned False).",
      study_error.ptr(), nullptr));
  if (!study_error || !study_stopped) throw py::error_already_set();
  study_error_type = study_error.ptr();
  study_stopped_type = study_stopped.ptr();
  m.attr("StudyError") = study_error;
  m.attr("StudyStopped") = study_stopped;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const proxsim::StudyError& error) {
      set_python_error(error);
    }
  });

  py::class_<Printed>(m, "Printed", "What prints of a study: its CD table and process windows.")
      .def("rows", &Printed::rows, "The tables as dict(cd=[row tuples], window=[row tuples]).")
      .def("contours", &Printed::contours, "The printed contours, one dict per gap and dose.");

  py::class_<Plan>(m, "Plan", "A planned study: its mask painted, its source sampled, its memory checked.")
      .def("run", &Plan::run, py::arg("threads") = 0, py::arg("progress") = py::none(),
           "run(threads=0, progress=None) -> dict of x (nx,), y (ny,), gaps (g,), intensity "
           "(g, ny, nx), threads, seconds")
      .def("intensity_at", &Plan::intensity_at, py::arg("gap_index"), py::arg("x"), py::arg("y"),
           "The intensity at the points (x[k], y[k]) for the gap of index gap_index.")
      .def("source_points", &Plan::source_points,
           "The sampled source directions: (n, 3) of theta_x, theta_y (rad), weight (summing to 1).")
      .def("working_memory", [](const Plan& p, int threads) { return p.plan().working_memory(threads); },
           py::arg("threads") = 0, "Bytes of working memory a run with this many threads needs at most.")
      .def("measure", &Plan::measure, "What prints: the CD table and process windows of the resist and cuts.")
      .def("measure_maps", &Plan::measure_maps, py::arg("x"), py::arg("y"), py::arg("gaps"), py::arg("intensity"),
           py::arg("threads") = 0, "What prints on a run's maps: contours, CDs, holes, line ends, edges, windows.")
      .def("least_part",
           [](const Plan& p) {
             const proxsim::GridPart part = p.plan().least_part();
             return py::make_tuple(part.x, part.y);
           },
           "(x, y): the fewest points a side of a part of the map planned on its own (a tile on a "
           "cluster) for its plan to cost little beyond its points; 0 where any part costs only its points.")
      .def("sampled_directions", [](const Plan& p) { return directions_parts(p.plan().sampled_directions()); },
           "The source's directions as sampled, with what the sampling measured, for prepare(part=) "
           "of a tile of this study: a dict of plain values and arrays.")
      .def("summary", [](const Plan& p) { return p.plan().summary(); },
           "One line about the study: shapes, corners, source points, lines, gaps, grid.")
      .def("warnings", [](const Plan& p) { return p.plan().warnings(); },
           "What the study holds that is legal but rarely meant, one sentence each (proxsim check's words).");

  m.def("prepare", &prepare, py::arg("parts"), py::arg("memory_limit") = 0, py::arg("maps_elsewhere") = false,
        py::arg("part") = py::none(),
        "Plans a study from its parts (memory_limit in bytes; 0: half the machine's memory); with "
        "maps_elsewhere, for points, measurements and cutting a map whose tiles run elsewhere; with "
        "part=dict(grid, x_first, y_first, directions), a tile of the whole study of that grid whose "
        "plan gave the directions (its sampled_directions()), on the whole's points and directions.");
  m.def("check_definition", &check_definition, py::arg("parts"),
        "Raises StudyError, as planning would, for the first fault of a study's parts.");
  m.def("read_study_file", &read_study_file, py::arg("path"), "The parts of a study file (TOML).");
  m.def("study_from_sheet", &study_from_sheet, py::arg("path"), "The parts of an input sheet's study.");
  m.def("save_study", &save_study, py::arg("x"), py::arg("y"), py::arg("gaps"), py::arg("intensity"),
        py::arg("prefix"), py::arg("tsv") = false, py::arg("png") = false, py::arg("plan") = nullptr,
        py::arg("name") = "", py::arg("printed") = nullptr, py::arg("depths") = py::none(),
        "Writes PREFIX.npz (and PREFIX.tsv, PREFIX.png, one per gap) as `proxsim study` does; returns the paths.");
  m.def("spectrum_preset", &spectrum_preset, py::arg("name"), py::arg("unit") = "um",
        "The lines of a mercury-line preset (\"i\", \"h\", \"g\", \"ghi\"): (k, 2) of wavelength (in unit), weight.");
  m.def("unit_in_um", &proxsim::unit_in_um, py::arg("unit"), "The length of one unit (\"nm\", \"um\", \"mm\") in um.");
  m.def(
      "index_preset",
      [](const std::string& name, const std::string& unit) {
        const proxsim::RefractiveIndex index = proxsim::index_preset(name, unit);
        py::array_t<double> table({static_cast<py::ssize_t>(index.table.size()), py::ssize_t(3)});
        auto rows = table.mutable_unchecked<2>();
        for (py::ssize_t r = 0; r < rows.shape(0); ++r) {
          const proxsim::IndexAt& at = index.table[static_cast<std::size_t>(r)];
          rows(r, 0) = at.wavelength, rows(r, 1) = at.index.real(), rows(r, 2) = at.index.imag();
        }
        return table;
      },
      py::arg("name"), py::arg("unit") = "um",
      "The substrate preset (\"silicon\", \"glass\", \"chromium\") as rows of wavelength (in unit), n, k.");
  add_sheet_functions(m);
}

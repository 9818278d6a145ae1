// What the parts of the extension share: the bridge from the engine's progress callback
// to a Python callable, and the functions of the sheet path.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string>

namespace proxsim_python {

// value as an array of T the engine may read through a plain pointer: C-contiguous and
// aligned, converted (copied) only when it is not. Arrays that come out of pickles and Dask's
// frames can be unaligned, which numpy allows and C++ does not.
template <typename T>
pybind11::array_t<T, pybind11::array::c_style> engine_array(const pybind11::handle& value) {
  pybind11::object array = pybind11::module_::import("numpy").attr("require")(
      value, pybind11::dtype::of<T>(), pybind11::make_tuple("C", "A"));
  return array.cast<pybind11::array_t<T, pybind11::array::c_style>>();
}

// Calls a Python progress callback (done, total) from a run that has released the GIL,
// taking the GIL for the call. The run goes on while the callback returns None or
// anything true, and stops when it returns something false or raises; the exception is
// kept so that the caller raises it again once the run has stopped. Without a callback it
// still looks for Ctrl-C, so that a long run from the interpreter can be interrupted.
class ProgressBridge {
 public:
  explicit ProgressBridge(pybind11::object callback) : callback_(std::move(callback)) {}
  bool operator()(std::size_t done, std::size_t total);
  // With the GIL held, after the run: raises the callback's exception, if it raised one.
  void raise_if_failed();

 private:
  pybind11::object callback_;
  std::optional<pybind11::error_already_set> error_;
};

// Paths cross as the file system's bytes, so that any name the system allows works: the
// package passes os.fsencode(path) (the std::string arguments take bytes), and paths come
// back as os.fsdecode gives them (bytes that are not UTF-8 as surrogates). path_of takes
// either form from a study's parts.
std::string path_of(const pybind11::handle& value);
pybind11::str path_text(const std::string& path);

void add_sheet_functions(pybind11::module_& module);

}  // namespace proxsim_python

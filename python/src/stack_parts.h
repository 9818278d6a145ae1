// A film stack's parts of a study (and of its result) as plain Python values, beside
// study_parts.h's:
//   stack            None | dict(layers=[dict(name, thickness, index (k, 3): wavelength, n, k)],
//                               substrate=dict(preset, index (k, 3)), resist, polarisation)
//   depths           float64 (d,)
//   depth_average    bool
//   sections         [dict(name, horizontal, at, from, to, points, depth_points), ...]
//   swing            None | dict(from, to, points)
//   irradiance, exposure_time, nominal_dose     None | float (mW/cm², s, mJ/cm²)
// Parts without these keys (pickled before they existed) read as a study without a stack.
#pragma once

#include <pybind11/pybind11.h>

#include "proxsim/study.hpp"

namespace proxsim_python {

void add_stack_parts(const proxsim::StudyDefinition& definition, pybind11::dict& parts);
void read_stack_parts(const pybind11::dict& parts, proxsim::StudyDefinition& definition);

// A result's depth axis, sections (dict name -> dict(along, depth, intensity (gaps, depth,
// along))) and swing curve (None | dict of thickness, mean_intensity, absorbed, reflected).
void add_stack_results(proxsim::StudyResult& result, pybind11::dict& parts);

}  // namespace proxsim_python

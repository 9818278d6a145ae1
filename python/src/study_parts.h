// A study's parts as plain Python values, the form the package's Study keeps (and pickles),
// and their conversion to and from the engine's StudyDefinition.
//
// The parts are a dict with the keys of StudyDefinition, arrays for anything that may be long:
//   origin, unit                       str
//   background                         complex
//   stacking                           "paint" | "add"
//   layout                             None | dict(path, cell, window, margin, layers, staircase)
//                                      window: None | (x_from, x_to, y_from, y_to);
//                                      layers: [(layer, datatype, transmission), ...]
//   rectangles                         float64 (n, 4): x1, x2, y1, y2
//   rectangle_transmissions            complex128 (n,)
//   polygons                           [float64 (m, 2), ...]
//   polygon_transmissions              complex128 (p,)
//   shape_order                        uint8 (n + p,): 0 the next rectangle, 1 the next polygon
//   spectrum_name                      str ("" for lines given one by one)
//   lines                              float64 (k, 2): wavelength, weight
//   source                             dict(shape, half_angle, inner, outer, radius, centre,
//                                           diagonal, sigma, tolerance, points (q, 3))
//   gaps                               float64 (g,)
//   grid                               dict(x=(from, to, points), y=(from, to, points))
//   resist                             None | dict(tone, threshold, doses)
//   measurements                       [dict(name, horizontal, at, from, to, feature,
//                                            nearest, target, tolerance), ...]
#pragma once

#include <pybind11/pybind11.h>

#include "proxsim/study.hpp"

namespace proxsim_python {

pybind11::dict parts_from_definition(const proxsim::StudyDefinition& definition);

// Throws pybind11 errors (TypeError, KeyError) for parts not in the form above: the
// package builds them, so a mismatch is a fault of the package, not of the user's study.
proxsim::StudyDefinition definition_from_parts(const pybind11::dict& parts);

// A grid's parts, dict(x=dict(from, to, points), y=...), as the engine's Grid.
proxsim::Grid grid_from_parts(const pybind11::handle& grid);

}  // namespace proxsim_python

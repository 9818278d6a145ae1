// The source integrated cell by cell, where a model gives the map under one direction
// cheaply (a periodic mask's orders).
//
// Under the exact model an order of a grating turns from evanescent to propagating where
// |G + k_t| = k0: inside the source, where its phase z √(k0² − |G + k_t|²) has a branch
// point and chirps without bound. A lattice of directions aliases that chirp, and comparing
// one lattice with another of twice the steps does not see it. Here the source's polar
// cells (rings and sectors about each disc's centre) carry a tensor Gauss–Legendre rule;
// each cell's value, the map under its directions, is compared with the sum of its four
// quarters' values, and that difference, at every sample of the map, bounds the quarters'
// error. The cell whose difference is largest is quartered, until the sum of the differences
// is within the tolerance at every sample, or until the work passes the budget.
#pragma once

#include "source/source_sampling.h"

namespace proxsim::study {

// Replaces sampled's directions by the cells' rule and states its error (the context's
// evaluator must offer direction_samples).
void integrate_on_cells(const Source& source, const SamplingContext& context, SampledSource& sampled);

}  // namespace proxsim::study

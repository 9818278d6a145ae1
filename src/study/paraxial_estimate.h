// How far the Fresnel (paraxial) model's map of a study lies from the exact scalar model's,
// estimated without running either: from the mask's edges or its diffraction orders, the
// gaps, the wavelengths and the source. The derivation is in docs/models.md, "The paraxial
// warning".
//
// A plane wave at transverse wavenumber q crosses the gap z with the phase z √(k0² − q²)
// under the exact model and z (k0 − q² / 2k0) under the Fresnel model: the paraxial model
// is late by z (k0 − q²/2k0 − √(k0² − q²)) ≈ z q⁴ / 8k0³. The estimate weighs that error by
// the waves that carry the map's fringes:
//  - a finite mask: each straight edge sends the wave that reaches a point at distance r
//    along the direction of tan θ = r / z, of amplitude √(λz) / (2π r) |Δt|; its error is
//    |√cos θ e^{iφ(r)} − 1| with φ(r) = k0 (√(z² + r²) − z − r²/2z). The errors of all edges
//    add at each of a few dozen probes of the map, their beat with the unobstructed wave
//    averaged over the source as the Fresnel model averages a shifted fringe;
//  - a periodic mask: the intensity is the Fourier series of the orders' autocorrelation,
//    and the difference of the two models' coefficients, each damped by the source's
//    coherence at its spatial frequency, bounds the difference of the maps.
#pragma once

#include <string>
#include <vector>

#include "corner_matrix.h"
#include "proxsim/study.hpp"

namespace proxsim::study {

// The estimate for a study under the Fresnel model; shapes are the painted ones (a layout's,
// then the mask's own) in painting order, and painted their corner matrix if the plan has
// it already (a finite mask's estimate is made from it). The study is taken as planning has
// checked it.
ParaxialEstimate estimate_paraxial_error(const StudyDefinition& definition, const std::vector<Shape>& shapes,
                                         const CornerMatrix* painted = nullptr);

// The warning for an estimate above definition.paraxial_warning, in the words of the other
// study warnings ("[exposure] ..."); empty below it.
std::string paraxial_warning_text(const StudyDefinition& definition, const ParaxialEstimate& estimate);

}  // namespace proxsim::study

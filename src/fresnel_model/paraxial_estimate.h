// How far the Fresnel (paraxial) model's map of a study lies from the exact scalar model's,
// estimated without running the exact one: from the mask's corner product or its
// diffraction orders, the gaps, the wavelengths and the source. The derivation is in
// docs/models.md, "The paraxial warning".
//
// A plane wave of direction sine s crosses the gap z a phase k0 z s⁴/8 late under the
// paraxial model. The estimate carries that error where the map's light is:
//  - a finite mask: the Fresnel model's corner product, each corner's boundary wave carried
//    as the exact model carries it (its phase k0 (√(z² + r²) − z − r²/2z) and √cos θ of its
//    amplitude at the distance r it travels), gives both fields on a few patches of points;
//    their intensities' difference is averaged over the source's shifts on the patch;
//  - a periodic mask: the difference of the two models' intensity coefficients, each damped
//    by the source's coherence, summed as a Fourier series over one cell.
// The largest difference found, times 1.5 for what the estimate leaves out (the exact
// model's own tilt, the patches' sampling), is the figure.
#pragma once

#include <string>
#include <vector>

#include "mask/corner_matrix.h"
#include "proxsim/study.hpp"

namespace proxsim::study {

// The estimate for a study under the Fresnel model; shapes are the painted ones (a layout's,
// then the mask's own) in painting order, and painted their corner matrix if the plan has
// it already (a finite mask's estimate is made from it). The study is taken as planning has
// checked it.
// threads: at most this many of the machine's threads, 0 for all of them.
ParaxialEstimate estimate_paraxial_error(const StudyDefinition& definition, const std::vector<Shape>& shapes,
                                         const mask::CornerMatrix* painted = nullptr, int threads = 0);

// The warning for an estimate above definition.paraxial_warning, in the words of the other
// study warnings ("[exposure] ..."); empty below it.
std::string paraxial_warning_text(const StudyDefinition& definition, const ParaxialEstimate& estimate);

}  // namespace proxsim::study

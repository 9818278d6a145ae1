// Small studies and independent intensity functions for the resist tests.
#pragma once

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "fresnel/fresnel_full_precision.h"
#include "proxsim/study.hpp"
#include "resist/resist.h"

namespace resist_test {

using proxsim::complex;

constexpr double pi = 3.141592653589793;
constexpr double i_line = 0.365;  // µm

// A study of an i-line exposure at the given gaps with a resist table and measurements;
// no mask shapes (the intensity comes from the test's own function).
inline proxsim::StudyDefinition study(std::vector<double> gaps, proxsim::Resist resist,
                                std::vector<proxsim::Measurement> measurements) {
  proxsim::StudyDefinition definition;
  definition.spectrum.lines = {{i_line, 1.0}};
  definition.source.shape = proxsim::SourceShape::points;
  definition.source.points = {{0.0, 0.0, 1.0}};
  definition.gaps = std::move(gaps);
  definition.grid.x = {-20.0, 20.0, 401};
  definition.grid.y = {-20.0, 20.0, 401};
  definition.resist = std::move(resist);
  definition.measurements = std::move(measurements);
  return definition;
}

inline proxsim::Resist resist(proxsim::Tone tone, double threshold, std::vector<double> doses) {
  proxsim::Resist r;
  r.tone = tone;
  r.threshold = threshold;
  r.doses = std::move(doses);
  return r;
}

inline proxsim::Measurement horizontal_cut(const std::string& name, double from, double to,
                                           proxsim::Feature feature = proxsim::Feature::clear) {
  proxsim::Measurement m;
  m.name = name;
  m.cut = {true, 0.0, from, to};
  m.feature = feature;
  return m;
}

// An intensity that depends on x only (and the gap), as the engine's callable.
inline proxsim::IntensityAt along_x(
    std::function<double(std::size_t gap_index, double x)> profile) {
  return [profile](std::size_t gap_index, const double* x, const double*, std::size_t count,
                   double* out) {
    for (std::size_t k = 0; k < count; ++k) out[k] = profile(gap_index, x[k]);
  };
}

// E(v) = C(v) + i S(v) from the exact Fresnel integrals.
inline complex fresnel_e(double v) {
  double c = 0, s = 0;
  fresnel_full_precision(v, &c, &s);
  return {c, s};
}

// A slit from x1 to x2, unbounded in y, lit by a unit plane wave at gap z: the field is
// (E(v2) - E(v1)) (E(inf) - E(-inf)) / 2i with v = sqrt(2 / (lambda z)) (edge - x), so the
// intensity is |E(v2) - E(v1)|^2 / 2 and its derivative follows from dE/dv = exp(i pi v^2/2).
struct Slit {
  double x1, x2;
  double scale(double gap) const { return std::sqrt(2.0 / (i_line * gap)); }
  double intensity(double gap, double x) const {
    const double k = scale(gap);
    return std::norm(fresnel_e(k * (x2 - x)) - fresnel_e(k * (x1 - x))) / 2.0;
  }
  double derivative(double gap, double x) const {
    const double k = scale(gap);
    const double v1 = k * (x1 - x), v2 = k * (x2 - x);
    const complex difference = fresnel_e(v2) - fresnel_e(v1);
    const complex d_difference =
        -k * (std::exp(complex(0, pi * v2 * v2 / 2)) - std::exp(complex(0, pi * v1 * v1 / 2)));
    return std::real(std::conj(difference) * d_difference);
  }
};

// The knife edge that is clear for x > edge: ((1/2 + C(u))^2 + (1/2 + S(u))^2) / 2 with
// u = sqrt(2 / (lambda z)) (x - edge), the textbook intensity, and its derivative.
struct KnifeEdge {
  double edge;
  double scale(double gap) const { return std::sqrt(2.0 / (i_line * gap)); }
  double intensity(double gap, double x) const {
    const complex e = fresnel_e(scale(gap) * (x - edge));
    return ((0.5 + e.real()) * (0.5 + e.real()) + (0.5 + e.imag()) * (0.5 + e.imag())) / 2.0;
  }
  double derivative(double gap, double x) const {
    const double k = scale(gap), u = k * (x - edge);
    const complex e = fresnel_e(u);
    return k * ((0.5 + e.real()) * std::cos(pi * u * u / 2) +
                (0.5 + e.imag()) * std::sin(pi * u * u / 2));
  }
};

}  // namespace resist_test

// The paraxial estimate's boundary waves, read from the Fresnel integrals or from tables;
// see boundary_waves.h.
#include "fresnel_model/boundary_waves.h"

#include <algorithm>
#include <complex>

#include "fresnel/fresnel_full_precision.h"
#include "platform/numbers.h"

namespace proxsim::study {

namespace {
// For w > 0, E(w) minus this constant is the boundary wave, which fades as w grows; oddness gives
// the negated constant for w < 0.
constexpr complex lit_quadrant{0.5, 0.5};  // E(+∞)
}

// The Fresnel phase k0 r^2 / (2z) turns fastest at r = reach_, by 3 k0 per unit length, so one
// step_ advances it by at most 0.25 radian. step_ is computed from k0_, so k0_ must be declared
// before it in the class.
BoundaryWaves::BoundaryWaves(double wavelength, double z, std::size_t factors_asked, Reading reading)
    : scale_(std::sqrt(2 / (wavelength * z))), k0_(2 * pi / wavelength), z_(z), reach_(3 * z), step_(0.25 / (3 * k0_)) {
  // The two extra nodes leave a right-hand neighbour even for a distance of exactly reach_. For z
  // of 10 wavelengths, reach_ / step_ is about 2261.9, giving 2264 nodes; Reading::cheaper then
  // tabulates only above 4528 factors.
  const std::size_t nodes = static_cast<std::size_t>(std::ceil(reach_ / step_)) + 2;
  if (reading == Reading::tables || (reading == Reading::cheaper && factors_asked > 2 * nodes)) tabulate(nodes);
}

void BoundaryWaves::factors(const double* d, std::size_t n, double* fresnel_re, double* fresnel_im, double* exact_re,
                            double* exact_im) const {
  if (tabulated())
    read_tables(d, n, fresnel_re, fresnel_im, exact_re, exact_im);
  else
    evaluate(d, n, fresnel_re, fresnel_im, exact_re, exact_im);
}

// The modulus is 1 at r = 0 and about 0.56 at r = 3z. tabulate differentiates this product by hand
// in g_slope, so the two must change together.
complex BoundaryWaves::carried(double r) const {
  return std::polar(std::sqrt(z_ / std::sqrt(z_ * z_ + r * r)), phase_error_at_distance(k0_, z_, r));
}

// Straight from the Fresnel integrals: the tables' twin, and the way for few factors.
void BoundaryWaves::evaluate(const double* d, std::size_t n, double* fresnel_re, double* fresnel_im, double* exact_re,
                             double* exact_im) const {
  // Per-thread buffers keep their capacity between calls and let threads evaluate concurrently.
  thread_local std::vector<double> argument, cs, ss;
  argument.resize(n);
  cs.resize(n);
  ss.resize(n);
  for (std::size_t i = 0; i < n; ++i) argument[i] = scale_ * d[i];
  fresnel_full_precision_batch(argument.data(), static_cast<int>(n), cs.data(), ss.data());
  for (std::size_t i = 0; i < n; ++i) {
    const double r = std::fabs(d[i]);
    const complex lit = d[i] > 0 ? lit_quadrant : d[i] < 0 ? -lit_quadrant : complex(0, 0);
    const complex e = r > reach_ ? lit : complex(cs[i], ss[i]);
    // Only the boundary wave e - lit is multiplied by carried(r); the lit part stays as it is.
    const complex x = r > reach_ ? lit : lit + (e - lit) * carried(r);
    fresnel_re[i] = e.real();
    fresnel_im[i] = e.imag();
    exact_re[i] = x.real();
    exact_im[i] = x.imag();
  }
}

void BoundaryWaves::tabulate(std::size_t nodes) {
  std::vector<double> distance(nodes), argument(nodes), cs(nodes), ss(nodes);
  for (std::size_t k = 0; k < nodes; ++k) {
    distance[k] = step_ * static_cast<double>(k);
    argument[k] = scale_ * distance[k];
  }
  fresnel_full_precision_batch(argument.data(), static_cast<int>(nodes), cs.data(), ss.data());
  nodes_.resize(nodes);
  for (std::size_t k = 0; k < nodes; ++k) {
    const double r = distance[k], w = argument[k], root = std::sqrt(z_ * z_ + r * r);
    // By the chain rule, the slope of E(scale_ r) in r is scale_ exp(i pi w^2 / 2).
    const complex b = complex(cs[k], ss[k]) - lit_quadrant, b_slope = scale_ * std::polar(1.0, pi * w * w / 2);
    const complex g = carried(r);
    // Logarithmic derivative of carried: -r / (2 root^2) from the modulus, k0 (r / root - r / z)
    // from the phase.
    const complex g_slope = g * complex(-r / (2 * root * root), k0_ * (r / root - r / z_));
    nodes_[k] = {b, b_slope, b * g, b_slope * g + b * g_slope};
  }
}

// The Hermite reading in real arithmetic, written straight into the factor tables: the
// estimate's innermost loop for a sheet's corners.
void BoundaryWaves::read_tables(const double* d, std::size_t n, double* fresnel_re, double* fresnel_im,
                                double* exact_re, double* exact_im) const {
  const double inverse_step = 1 / step_, last = static_cast<double>(nodes_.size() - 2);
  for (std::size_t i = 0; i < n; ++i) {
    const double r = std::fabs(d[i]), sign = d[i] > 0 ? 1.0 : -1.0, lit = d[i] == 0 ? 0.0 : 0.5 * sign;
    if (r > reach_ || r == 0) {  // at d = 0 both are 0 (E(0) = 0, ℓ = 0 on the edge)
      fresnel_re[i] = fresnel_im[i] = exact_re[i] = exact_im[i] = lit;
      continue;
    }
    const double at = std::min(r * inverse_step, last + 1);
    // Capping k at last keeps node k + 1 inside the table; t then reaches 1 at the final node.
    const double k = std::min(std::floor(at), last), t = at - k, t2 = t * t, t3 = t2 * t;
    // Nodes cover r >= 0 only, so sign in the weights supplies the oddness. At t = 0.5 the values
    // weigh 0.5 each and the slopes +-0.125 step_.
    const double h00 = sign * (2 * t3 - 3 * t2 + 1), h10 = sign * (t3 - 2 * t2 + t) * step_,
                 h01 = sign * (-2 * t3 + 3 * t2), h11 = sign * (t3 - t2) * step_;
    const Node& a = nodes_[static_cast<std::size_t>(k)];
    const Node& b = nodes_[static_cast<std::size_t>(k) + 1];
    fresnel_re[i] = lit + h00 * a.fresnel.real() + h10 * a.fresnel_slope.real() + h01 * b.fresnel.real() + h11 * b.fresnel_slope.real();
    fresnel_im[i] = lit + h00 * a.fresnel.imag() + h10 * a.fresnel_slope.imag() + h01 * b.fresnel.imag() + h11 * b.fresnel_slope.imag();
    exact_re[i] = lit + h00 * a.exact.real() + h10 * a.exact_slope.real() + h01 * b.exact.real() + h11 * b.exact_slope.real();
    exact_im[i] = lit + h00 * a.exact.imag() + h10 * a.exact_slope.imag() + h01 * b.exact.imag() + h11 * b.exact_slope.imag();
  }
}

}  // namespace proxsim::study

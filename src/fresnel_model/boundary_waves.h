// The boundary waves of the paraxial estimate's corner products, for one line at one gap, as
// functions of a corner's signed distance d = X − x from the point: the Fresnel model's
// factor E(s d) and the exact model's ℓ + (E − ℓ) g(|d|), where ℓ = ±(1 + i)/2 is the
// quadrant's geometric part, s = √(2 / λz), and g(r) = √(z / R) e^{iΔφ(r)} carries the wave
// along tan θ = r / z with the exact phase (R = √(z² + r²), Δφ = k0 (R − z − r²/2z)).
// Both factors are odd in d (E and ℓ are). Past reach = 3 z a wave is left out, its factor ℓ
// in both models: it arrives past the steepest directions that carry the difference
// (tan θ = 3), weaker than 1/(π s reach). At d = 0 (a point on the edge) both are 0.
//
// A sheet's thousand corners ask for some hundred thousand factors a gap, each a Fresnel pair,
// two roots and a complex exponential; so where the factors asked outnumber the nodes, the
// waves B = factor − ℓ are tabulated on nodes δ apart over [0, reach] with their derivatives
// (E′(w) = e^{iπw²/2} and g′ = g (−r/2R² + iΔφ′) are exact) and read by cubic Hermite
// interpolation. B oscillates at most as e^{iωd} with ω = k0 d / z ≤ 3 k0, so δ = 0.25 / 3k0
// holds the reading within (ωδ)⁴/384 ≈ 1e-5 of the wave's amplitude, far below the
// differences the estimate weighs. The direct evaluation from the Fresnel integrals is the
// tables' twin.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim::study {

// How far the paraxial phase of a wave is from the exact one, for a wave that reaches a
// point at in-plane distance r across the gap z: k0 (√(z² + r²) − z − r²/2z), written as
// −k0 r⁴ / (2z (√(z² + r²) + z)²) so that a small r loses nothing to cancellation.
inline double phase_error_at_distance(double k0, double z, double r) {
  const double r2 = r * r, root = std::sqrt(z * z + r2) + z;
  return -k0 * r2 * r2 / (2 * z * root * root);
}

class BoundaryWaves {
 public:
  enum class Reading { direct, tables, cheaper };
  // `cheaper` tabulates where factors_asked outnumbers twice the nodes.
  BoundaryWaves(double wavelength, double z, std::size_t factors_asked, Reading reading = Reading::cheaper);

  // The two models' factors at the signed distances d[0 … n − 1], split into real and
  // imaginary parts.
  void factors(const double* d, std::size_t n, double* fresnel_re, double* fresnel_im, double* exact_re,
               double* exact_im) const;

  bool tabulated() const { return !nodes_.empty(); }
  double reach() const { return reach_; }

 private:
  struct Node {
    complex fresnel, fresnel_slope, exact, exact_slope;  // B and dB/dd of each model
  };
  complex carried(double r) const;
  void evaluate(const double* d, std::size_t n, double* fresnel_re, double* fresnel_im, double* exact_re,
                double* exact_im) const;
  void tabulate(std::size_t nodes);
  void read_tables(const double* d, std::size_t n, double* fresnel_re, double* fresnel_im, double* exact_re,
                   double* exact_im) const;

  double scale_, k0_, z_, reach_, step_;
  std::vector<Node> nodes_;
};

}  // namespace proxsim::study

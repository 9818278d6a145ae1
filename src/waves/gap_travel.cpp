// The Gauss–Legendre rule of a gap travel and the count of its nodes.
//
// The n-point rule on [-1, 1] integrates f with the error 2^{2n+1} (n!)^4 / ((2n+1) ((2n)!)^3)
// f^{(2n)}(ξ); for f = e^{iρx}, |f^{(2n)}| = ρ^{2n}, and by Stirling the error is about
// (e ρ / 4n)^{2n}: it falls faster than any power once n passes e ρ / 4. Over an interval of
// length L, a cross term e^{iΔz} is such an f with ρ = |Δ| L / 2 (an evanescent Δ's growth
// toward the small gap is bounded by its amplitude there, which the band keeps above the
// floor). A Gaussian weight multiplies the integrand by a function whose spectrum falls
// below the tolerance past √(2 ln(1/tol)) / σ, which widens ρ by that much.
#include "waves/gap_travel.h"

#include <cmath>

#include "platform/numbers.h"
#include "waves/plane_waves.h"

namespace proxsim::waves {

double largest_delta_kz(double k0, double from) {
  const double kappa = std::log(1 / evanescent_floor) / from;
  return std::max(std::hypot(k0, kappa), 2 * kappa);
}

void gauss_legendre(std::size_t n, std::vector<double>& nodes, std::vector<double>& weights) {
  nodes.assign(n, 0.0);
  weights.assign(n, 0.0);
  for (std::size_t i = 0; i < (n + 1) / 2; ++i) {
    // Newton's method on P_n from the asymptotic root cos(π (i + 3/4) / (n + 1/2)), which
    // converges in a few steps for every n; P_n and P_n' by the three-term recurrence.
    double x = std::cos(pi * (static_cast<double>(i) + 0.75) / (static_cast<double>(n) + 0.5)), derivative = 1;
    for (int step = 0; step < 100; ++step) {
      double p0 = 1, p1 = x;
      for (std::size_t k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * static_cast<double>(k) - 1) * x * p1 - (static_cast<double>(k) - 1) * p0) / static_cast<double>(k);
        p0 = p1;
        p1 = p2;
      }
      derivative = static_cast<double>(n) * (x * p1 - p0) / (x * x - 1);
      const double dx = p1 / derivative;
      x -= dx;
      if (std::fabs(dx) < 1e-16) break;
    }
    const double w = 2 / ((1 - x * x) * derivative * derivative);
    nodes[i] = -x;
    nodes[n - 1 - i] = x;
    weights[i] = weights[n - 1 - i] = w;
  }
}

TravelRule travel_rule(const GapTravel& travel, double delta, double tolerance) {
  const double length = travel.to - travel.from;
  const bool gaussian = travel.weight == GapTravel::Weight::gaussian;
  const double target = tolerance / 100;
  const double widening = gaussian ? std::sqrt(2 * std::log(1 / target)) / travel.sigma : 0.0;
  const double rho = (delta + widening) * length / 2;
  // The smallest n whose (e ρ / 4n)^{2n} is below the target, with at least the 2 nodes that
  // see a slope.
  std::size_t n = 2;
  while (2.0 * static_cast<double>(n) * std::log(std::max(1e-300, std::exp(1.0) * rho / (4.0 * static_cast<double>(n)))) >
         std::log(target))
    ++n;
  std::vector<double> x, w;
  gauss_legendre(n, x, w);
  TravelRule rule;
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double gap = travel.centre() + x[i] * length / 2;
    const double s = gaussian ? (gap - travel.centre()) / travel.sigma : 0.0;
    rule.gaps.push_back(gap);
    rule.weights.push_back(w[i] * std::exp(-s * s / 2));
    total += rule.weights.back();
  }
  for (double& v : rule.weights) v /= total;
  return rule;
}

}  // namespace proxsim::waves

// A travel of the gap as a quadrature: the gaps at which the intensity is summed and their
// weights, so that Σ w_i I(z_i) is the travel's average to the model's tolerance. A finite
// mask's maps are summed so; a periodic mask's orders integrate in closed form (periodic/)
// and take these nodes only for the Gaussian's cut tails under evanescent orders.
#pragma once

#include <vector>

#include "proxsim/study.hpp"

namespace proxsim::waves {

struct TravelRule {
  std::vector<double> gaps;     // Gauss–Legendre nodes over [from, to], ascending
  std::vector<double> weights;  // summing to 1, the travel's weight included
};

// The largest |Δkz| = |kz − conj(kz')| between two plane waves of the band at the travel's
// smallest gap: propagating kz lie in [0, k0], evanescent ones are iκ with κ up to the band's
// ln(1 / floor) / from. The integrand e^{iΔz} of every cross term varies no faster.
double largest_delta_kz(double k0, double from);

// Nodes enough that the rule integrates every e^{iΔz} with |Δ| ≤ delta (and the Gaussian's
// own variation) over the interval within a hundredth of `tolerance`.
TravelRule travel_rule(const GapTravel& travel, double delta, double tolerance);

// The Gauss–Legendre rule of n points on [-1, 1] (weights summing to 2).
void gauss_legendre(std::size_t n, std::vector<double>& nodes, std::vector<double>& weights);

}  // namespace proxsim::waves

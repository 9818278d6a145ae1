#include "exact/direct_field.h"

#include <algorithm>
#include <cmath>

#include "mask/shape_transforms.h"
#include "platform/numbers.h"

namespace proxsim::exact {

using namespace mask;

namespace {

// The nodes of one panel: the shared 16-point Gauss–Legendre rule, exact for polynomials
// of degree 31, which resolves a phase turning at most 2 rad across the panel to rounding.
constexpr int panel_nodes = 16;
// The evanescent waves are followed down to this fraction of the tolerance. What is left
// out beyond the cut moves an intensity by about a tenth of the floor (measured on circles
// of 0.5 to 10 µm and a nearby rectangle at gaps of 0.1 to 1 µm, on the axis and across
// the edges: at most 7e-8 for a floor of 1e-6, 2e-10 for 1e-9), so at the default
// tolerance 1e-3 the integral still meets closed forms to 1e-9, and either method may
// stand for the other. The radial variable reaches s = asinh(ln(1 / floor) / (z k0)), and
// at small gaps the nodes grow with its square.
constexpr double floor_per_tolerance = 1e-6;
// Angles on a ring beyond the phase's own count ρ reach / 2, in pairs: the trapezoidal rule
// converges geometrically once it samples the ring's harmonics, and the smallest rings,
// where ρ reach is small, still need a few dozen angles for the spectrum's own variation.
constexpr int extra_angles = 24;

// Panels over [from, to] so that a phase turning at most `rate` per unit of the variable
// turns at most 2 rad across one panel.
template <class Node>
void panels(double from, double to, double rate, Node&& node) {
  const int count = std::max(1, static_cast<int>(std::ceil((to - from) * rate / 2)));
  const double width = (to - from) / count;
  const GaussLegendre16& gl = gauss_legendre_16();
  for (int p = 0; p < count; ++p) {
    const double centre = from + (p + 0.5) * width;
    for (int i = 0; i < panel_nodes; ++i) node(centre + 0.5 * width * gl.node[i], 0.5 * width * gl.weight[i]);
  }
}

// Panels over [0, to] of the evanescent variable s, graded: the phase ρ·r turns at the rate
// k0 sinh s · reach (and the decay at z k0 cosh s), which grows as e^s, so each panel is as
// wide as the rate at its own far end allows. Against panels all sized by the rate at s_max
// this saves a factor of about s_max (3 to 4 at a tenth of a µm).
template <class Node>
void graded_panels(double to, double k0, double distance, Node&& node) {
  const GaussLegendre16& gl = gauss_legendre_16();
  double from = 0;
  while (from < to) {
    // The width w with w k0 cosh(from + w) distance = 2, from two fixed-point steps (the
    // first overestimates w, the second is then safely below the exact root).
    double width = 2 / (k0 * std::cosh(from) * distance);
    width = 2 / (k0 * std::cosh(std::min(to, from + width)) * distance);
    // A last sliver joins the panel before it.
    if (from + 1.5 * width >= to) width = to - from;
    const double centre = from + 0.5 * width;
    for (int i = 0; i < panel_nodes; ++i) node(centre + 0.5 * width * gl.node[i], 0.5 * width * gl.weight[i]);
    from += width;
  }
}

int angle_count(double rho, double reach) { return 2 * (static_cast<int>(std::ceil(rho * reach / 2)) + extra_angles); }

double evanescent_end(double k0, double gap, double tolerance) {
  return std::asinh(std::log(1 / (floor_per_tolerance * tolerance)) / (gap * k0));
}

// Every ring of the plan, (ρ, ρ dρ weight, H).
template <class Ring>
void rings(double wavelength, double gap, double reach, double tolerance, Ring&& ring) {
  const double k0 = 2 * pi / wavelength;
  // Propagating: ρ = k0 sin t, ρ dρ = k0² sin t cos t dt; the phase ρ·r + kz z turns at most
  // k0 √(reach² + z²) per unit of t.
  const double distance = std::hypot(reach, gap);
  panels(0.0, pi / 2, k0 * distance, [&](double t, double w) {
    ring(k0 * std::sin(t), w * k0 * k0 * std::sin(t) * std::cos(t), std::polar(1.0, gap * k0 * std::cos(t)));
  });
  // Evanescent: ρ = k0 cosh s, ρ dρ = k0² cosh s sinh s ds, H = e^{−z k0 sinh s}.
  if (gap > 0)
    graded_panels(evanescent_end(k0, gap, tolerance), k0, distance, [&](double s, double w) {
      ring(k0 * std::cosh(s), w * k0 * k0 * std::cosh(s) * std::sinh(s), {std::exp(-gap * k0 * std::sinh(s)), 0.0});
    });
}

}  // namespace

std::size_t direct_nodes(double wavelength, double gap, double reach, double tolerance) {
  std::size_t nodes = 0;
  rings(wavelength, gap, reach, tolerance,
        [&](double rho, double, std::complex<double>) { nodes += static_cast<std::size_t>(angle_count(rho, reach)); });
  return nodes;
}

DirectPlan direct_plan(double wavelength, double gap, double reach, double tolerance) {
  DirectPlan plan;
  plan.k0 = 2 * pi / wavelength;
  plan.gap = gap;
  const std::size_t nodes = direct_nodes(wavelength, gap, reach, tolerance);
  plan.qx.reserve(nodes);
  plan.qy.reserve(nodes);
  plan.weight.reserve(nodes);
  plan.propagator.reserve(nodes);
  rings(wavelength, gap, reach, tolerance, [&](double rho, double radial_weight, std::complex<double> h) {
    const int count = angle_count(rho, reach);
    for (int a = 0; a < count; ++a) {
      const double phi = 2 * pi * a / count;
      plan.qx.push_back(rho * std::cos(phi));
      plan.qy.push_back(rho * std::sin(phi));
      plan.weight.push_back(radial_weight * (2 * pi / count) / (4 * pi * pi));
      plan.propagator.push_back(h);
    }
  });
  return plan;
}

void direct_field(const MaskContent& content, const DirectPlan& plan, double ktx, double kty, const double* x,
                  const double* y, std::size_t count, std::complex<double>* field) {
  const std::size_t nodes = plan.qx.size();
  std::vector<double> kx(nodes), ky(nodes);
  for (std::size_t k = 0; k < nodes; ++k) {
    kx[k] = plan.qx[k] - ktx;
    ky[k] = plan.qy[k] - kty;
  }
  std::vector<std::complex<double>> s(nodes);
  mask_spectrum_at(content, kx.data(), ky.data(), nodes, s.data());
  for (std::size_t k = 0; k < nodes; ++k) s[k] *= plan.weight[k] * plan.propagator[k];
  // e^{i(kx x + ky y)} = e^{i kx x} e^{i ky y}: over the points' distinct x and y, one phase
  // each per node, and a product per point.
  std::vector<double> xs(x, x + count), ys(y, y + count);
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<std::size_t> xi(count), yi(count);
  for (std::size_t p = 0; p < count; ++p) {
    xi[p] = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), x[p]) - xs.begin());
    yi[p] = static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), y[p]) - ys.begin());
  }
  std::vector<std::complex<double>> sums(count, 0.0), ex(xs.size()), ey(ys.size());
  for (std::size_t k = 0; k < nodes; ++k) {
    for (std::size_t i = 0; i < xs.size(); ++i) ex[i] = std::polar(1.0, kx[k] * xs[i]);
    for (std::size_t j = 0; j < ys.size(); ++j) ey[j] = s[k] * std::polar(1.0, ky[k] * ys[j]);
    for (std::size_t p = 0; p < count; ++p) sums[p] += ex[xi[p]] * ey[yi[p]];
  }
  // The background is the tilted plane wave itself, q = k_t: it crosses the gap with its
  // own propagator, as the series' k = 0 term does on the tiles.
  const double k02 = plan.k0 * plan.k0, kt2 = ktx * ktx + kty * kty;
  const std::complex<double> carried = kt2 <= k02 ? std::polar(1.0, plan.gap * std::sqrt(k02 - kt2))
                                                  : std::complex<double>(std::exp(-plan.gap * std::sqrt(kt2 - k02)), 0.0);
  const std::complex<double> background = content.background * carried;
  for (std::size_t p = 0; p < count; ++p) field[p] = background + sums[p];
}

}  // namespace proxsim::exact

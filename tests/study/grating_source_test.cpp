// A sampled source on a grating under the exact model, against the continuous source's map
// computed here: the grating's Fourier series, each direction's intensity from its orders,
// and a quadrature over the disc in polar coordinates with every circle where an order
// turns from evanescent to propagating resolved.
//
// Behind a 5 µm grating at 20 µm the order of |G| ≈ k0 (the 14th, at i-line) is grazing:
// it crosses its cutoff inside a 0.03 rad disc, where its phase z √(k0² − |G + k_t|²) has a
// square-root branch point and chirps without bound. Directions laid on a lattice alias it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace {

using namespace proxsim;
using cplx = std::complex<double>;
constexpr double pi = 3.14159265358979323846;
constexpr double lambda = 0.365, k0 = 2 * pi / lambda;
constexpr double pitch = 5, width = 2, gap = 20, half_angle = 0.03;

struct Order {
  double gx, gy;
  double c;
};

// The Fourier coefficients of clear lines (or square holes) of width w at pitch p on a dark
// field: c_m = sin(π m w / p) / (π m), c_0 = w / p, and c_m c_n for the holes. Orders past
// k0 + 3 µm⁻¹ are evanescent by at least exp(−z √((k0 + 3)² − k0²)) ≈ e⁻²¹⁰ across the gap.
std::vector<Order> grating_orders(bool holes) {
  auto c = [](int m) { return m == 0 ? width / pitch : std::sin(pi * m * width / pitch) / (pi * m); };
  std::vector<Order> orders;
  const int most = 16;
  for (int m = -most; m <= most; ++m)
    for (int n = holes ? -most : 0; n <= (holes ? most : 0); ++n) {
      const double gx = 2 * pi * m / pitch, gy = 2 * pi * n / pitch;
      if (std::hypot(gx, gy) > k0 + 3) continue;
      const double cg = c(m) * (holes ? c(n) : 1.0);
      if (std::fabs(cg) > 1e-15) orders.push_back({gx, gy, cg});  // m or n a multiple of 5: 0
    }
  return orders;
}

// The intensity at each point under the plane wave of transverse wavevector −k0 u
// (u = sin θ times the tilt's unit vector): |Σ c_G e^{iG·r} e^{i kz z}|², kz = √(k0² − |G − k0 u|²)
// with a positive imaginary part once evanescent.
void direction_intensity(const std::vector<Order>& orders, const std::vector<std::vector<cplx>>& phases, double ux,
                         double uy, double weight, std::vector<double>& sum) {
  std::vector<cplx> field(phases.size(), 0.0);
  for (std::size_t g = 0; g < orders.size(); ++g) {
    const double qx = orders[g].gx - k0 * ux, qy = orders[g].gy - k0 * uy, kz2 = k0 * k0 - qx * qx - qy * qy;
    const cplx a = orders[g].c * (kz2 >= 0 ? std::polar(1.0, gap * std::sqrt(kz2)) : cplx(std::exp(-gap * std::sqrt(-kz2))));
    for (std::size_t p = 0; p < phases.size(); ++p) field[p] += a * phases[p][g];
  }
  for (std::size_t p = 0; p < phases.size(); ++p) sum[p] += weight * std::norm(field[p]);
}

// n-point Gauss–Legendre on [0, 1] by Newton's iteration on P_n.
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(n, 0);
  w.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    double t = std::cos(pi * (i + 0.75) / (n + 0.5)), dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = t;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (t * p1 - p0) / (t * t - 1);
      const double step = p1 / dp;
      t -= step;
      if (std::fabs(step) < 1e-16) break;
    }
    x[i] = (1 - t) / 2;
    w[i] = 1 / ((1 - t * t) * dp * dp);
  }
}

// A rule on [a, b] split at the breaks, each piece in panels no wider than `most` and
// 16 Gauss–Legendre points each. Where a break is a branch point the integrand goes as
// √|t − t_b|: a panel touching it takes t = t_b + h s² (or t = l + h (3s² − 2s³) when it
// touches one at either end), which makes it smooth in s.
void panel_rule(std::vector<double> breaks, double a, double b, double most, std::vector<double>& t,
                std::vector<double>& w) {
  static std::vector<double> gx, gw;
  if (gx.empty()) gauss_legendre(16, gx, gw);
  breaks.push_back(a);
  breaks.push_back(b);
  std::sort(breaks.begin(), breaks.end());
  t.clear();
  w.clear();
  for (std::size_t k = 0; k + 1 < breaks.size(); ++k) {
    const double lo = std::max(a, breaks[k]), hi = std::min(b, breaks[k + 1]);
    if (!(hi > lo)) continue;
    const int sub = static_cast<int>(std::ceil((hi - lo) / most));
    for (int s = 0; s < sub; ++s) {
      const double l = lo + (hi - lo) * s / sub, h = lo + (hi - lo) * (s + 1) / sub;
      for (std::size_t i = 0; i < gx.size(); ++i) {
        const double x = gx[i];
        if (sub == 1) {
          t.push_back(l + (h - l) * x * x * (3 - 2 * x));
          w.push_back(gw[i] * (h - l) * 6 * x * (1 - x));
        } else if (s == 0) {
          t.push_back(l + (h - l) * x * x);
          w.push_back(gw[i] * (h - l) * 2 * x);
        } else if (s == sub - 1) {
          t.push_back(h - (h - l) * (1 - x) * (1 - x));
          w.push_back(gw[i] * (h - l) * 2 * (1 - x));
        } else {
          t.push_back(l + (h - l) * x);
          w.push_back(gw[i] * (h - l));
        }
      }
    }
  }
}

// The grating's symmetries S (c_SG = c_G), under which I(S u, r) = I(u, Sᵀ r): the disc is
// the images of one wedge of angle 2π / |S|, and each point is summed over its images.
struct Symmetry {
  std::vector<std::array<double, 4>> maps;  // row-major 2 × 2
  double wedge() const { return 2 * pi / static_cast<double>(maps.size()); }
};

Symmetry grating_symmetry(bool holes) {
  Symmetry s{{{1, 0, 0, 1}, {1, 0, 0, -1}, {-1, 0, 0, 1}, {-1, 0, 0, -1}}};  // the mirrors in x and y
  if (holes)
    for (std::array<double, 4> m : std::vector<std::array<double, 4>>(s.maps))
      s.maps.push_back({m[1], m[0], m[3], m[2]});  // and the diagonal's
  return s;
}

// The continuous disc's intensity at the points, over u = sin θ (θ the tilt vector): the
// uniform disc |θ| ≤ α becomes |u| ≤ sin α with d²θ = asin ρ / (ρ √(1 − ρ²)) d²u, and an
// order's cutoff |G − k0 u| = k0 the circle of radius 1 about g = G / k0. Along each ray
// from the axis the rule breaks where the ray meets a cutoff circle; over the azimuth where a
// cutoff circle meets the disc's rim, where the radial integral's breaks enter or leave.
std::vector<double> continuous_disc(const std::vector<Order>& orders, const Symmetry& symmetry,
                                    const std::vector<std::pair<double, double>>& points, double refine) {
  const double rim = std::sin(half_angle), wedge = symmetry.wedge();
  std::vector<std::vector<cplx>> phases;  // per point and image
  for (const auto& [x, y] : points)
    for (const std::array<double, 4>& m : symmetry.maps) {
      phases.emplace_back();
      for (const Order& o : orders) phases.back().push_back(std::polar(1.0, o.gx * (m[0] * x + m[2] * y) + o.gy * (m[1] * x + m[3] * y)));
    }
  std::vector<double> azimuth_breaks;
  for (const Order& o : orders) {
    const double gx = o.gx / k0, gy = o.gy / k0, d = std::hypot(gx, gy);
    const double cosine = (rim * rim + d * d - 1) / (2 * rim * d);
    if (d == 0 || !(std::fabs(cosine) < 1)) continue;
    for (double sign : {-1.0, 1.0}) azimuth_breaks.push_back(std::fmod(std::atan2(gy, gx) + sign * std::acos(cosine) + 4 * pi, 2 * pi));
  }
  std::vector<double> phi, phi_w, rho, rho_w;
  panel_rule(azimuth_breaks, 0, wedge, pi / 16 / refine, phi, phi_w);
  std::vector<double> images(phases.size(), 0.0);
  for (std::size_t a = 0; a < phi.size(); ++a) {
    const double ex = std::cos(phi[a]), ey = std::sin(phi[a]);
    std::vector<double> radial_breaks;
    for (const Order& o : orders) {
      // |ρ e − g|² = 1: ρ² − 2 ρ (g·e) + |g|² − 1 = 0.
      const double gx = o.gx / k0, gy = o.gy / k0, b = gx * ex + gy * ey, c = gx * gx + gy * gy - 1, d = b * b - c;
      if (d < 0) continue;
      for (double r : {b - std::sqrt(d), b + std::sqrt(d)})
        if (r > 0 && r < rim) radial_breaks.push_back(r);
    }
    panel_rule(radial_breaks, 0, rim, rim / 4 / refine, rho, rho_w);
    for (std::size_t r = 0; r < rho.size(); ++r) {
      const double jacobian = std::asin(rho[r]) / std::sqrt(1 - rho[r] * rho[r]);  // asin ρ / (ρ √(1 − ρ²)) × ρ
      direction_intensity(orders, phases, rho[r] * ex, rho[r] * ey, phi_w[a] * rho_w[r] * jacobian, images);
    }
  }
  std::vector<double> sum(points.size(), 0.0);
  for (std::size_t k = 0; k < images.size(); ++k) sum[k / symmetry.maps.size()] += images[k] / (pi * half_angle * half_angle);
  return sum;
}

StudyDefinition grating_study(bool holes, double tolerance, Grid grid) {
  StudyDefinition s;
  s.model = Model::exact;
  s.mask.background = 0.0;
  s.mask.shapes = {Rectangle{-width / 2, width / 2, holes ? -width / 2 : -0.5, holes ? width / 2 : 0.5, {1, 0}}};
  s.mask.lattice = holes ? Lattice{{pitch, 0}, {0, pitch}} : Lattice{{pitch, 0}, {0, 1.0}};
  s.spectrum.lines = {{lambda, 1}};
  s.gaps = {gap};
  s.grid = grid;
  s.source.shape = SourceShape::disc;
  s.source.half_angle = half_angle;
  s.source.tolerance = tolerance;
  return s;
}

TEST(GratingSource, ContinuousDiscReferenceConverges) {
  // The reference itself: doubling its panels moves it by far less than the finest tolerance
  // it is held against.
  const std::vector<std::pair<double, double>> points = {{0, 0}, {1, 0}, {2.5, 0}};
  const std::vector<Order> lines = grating_orders(false);
  const std::vector<double> coarse = continuous_disc(lines, grating_symmetry(false), points, 2), fine = continuous_disc(lines, grating_symmetry(false), points, 4);
  for (std::size_t p = 0; p < points.size(); ++p) EXPECT_NEAR(coarse[p], fine[p], 1e-7) << p;
}

TEST(GratingSource, SampledDiscMeetsItsToleranceOnLinesAndHoles) {
  // Lines and holes, each at three tolerances. Every stated error bounds the error reached; a
  // smaller tolerance never takes fewer directions; where the check's budget binds (the holes
  // at 1e-4, whose 52 grazing orders the budget resolves to about 4e-4) the warning gives the
  // figure reached in the map's own units, and the map is still within it.
  struct Case {
    bool holes;
    double tolerance;
    bool budget_binds;
  };
  const std::vector<Case> cases = {{false, 1e-2, false}, {false, 1e-3, false}, {false, 1e-4, false},
                                   {true, 1e-2, false},  {true, 1e-3, false},  {true, 1e-4, true}};
  std::vector<double> reference;
  std::size_t last_directions = 0;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Case& k = cases[c];
    const Grid grid = k.holes ? Grid{{0, 2.5, 6}, {0, 2.5, 3}} : Grid{{0, 2.5, 11}, {0, 0, 1}};
    std::vector<std::pair<double, double>> points;
    for (int j = 0; j < grid.y.points; ++j)
      for (int i = 0; i < grid.x.points; ++i)
        points.push_back({grid.x.from + (grid.x.to - grid.x.from) * i / std::max(1, grid.x.points - 1),
                          grid.y.from + (grid.y.to - grid.y.from) * j / std::max(1, grid.y.points - 1)});
    if (c == 0 || cases[c - 1].holes != k.holes) {
      reference = continuous_disc(grating_orders(k.holes), grating_symmetry(k.holes), points, k.holes ? 1 : 2);
      last_directions = 0;
    }
    SCOPED_TRACE(std::string(k.holes ? "holes" : "lines") + " at tolerance " + std::to_string(k.tolerance));
    const StudyPlan plan = StudyPlan::prepare(grating_study(k.holes, k.tolerance, grid));
    const StudyResult map = plan.run();
    double worst = 0;
    for (std::size_t p = 0; p < points.size(); ++p) worst = std::max(worst, std::fabs(map.intensity[p] - reference[p]));
    EXPECT_LE(worst, plan.source_error()) << "the stated error must bound the one reached";
    EXPECT_GE(plan.source_points().size(), last_directions) << "a smaller tolerance took fewer directions";
    last_directions = plan.source_points().size();
    std::string warned;
    for (const std::string& w : plan.warnings()) warned += w + "\n";
    if (!k.budget_binds) {
      EXPECT_LE(worst, k.tolerance) << plan.summary();
      EXPECT_LE(plan.source_error(), k.tolerance) << plan.summary();
      EXPECT_EQ(warned.find("sampling reaches"), std::string::npos) << warned;
    } else {
      char figure[96];
      std::snprintf(figure, sizeof figure, "reaches %.2g of the unobstructed intensity", plan.source_error());
      EXPECT_NE(warned.find(figure), std::string::npos) << warned;
      EXPECT_LE(plan.source_error(), 10 * k.tolerance) << plan.summary();
    }
  }
}

}  // namespace

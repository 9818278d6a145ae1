#include "mask/shape_transforms.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/numbers.h"

namespace proxsim::mask {

complex edge_integral(double k, double x) {
  if (k == 0) return {x, 0.0};
  const double half = std::sin(0.5 * k * x);
  return {std::sin(k * x) / k, -2.0 * half * half / k};
}

double signed_area(const std::vector<Point>& points) {
  double twice = 0;
  const std::size_t n = points.size();
  for (std::size_t v = 0; v < n; ++v) {
    const Point& a = points[v];
    const Point& b = points[(v + 1) % n];
    twice += (a.x - points[0].x) * (b.y - points[0].y) - (b.x - points[0].x) * (a.y - points[0].y);
  }
  return 0.5 * twice;
}

bool is_manhattan(const std::vector<Point>& points) {
  const std::size_t n = points.size();
  for (std::size_t v = 0; v < n; ++v) {
    const Point& a = points[v];
    const Point& b = points[(v + 1) % n];
    if (a.x != b.x && a.y != b.y) return false;
  }
  return true;
}

complex polygon_spectrum(const std::vector<Point>& points, double kx, double ky) {
  const std::size_t n = points.size();
  const double orientation = signed_area(points) < 0 ? -1.0 : 1.0;
  const double q2 = kx * kx + ky * ky;
  if (q2 == 0) return {orientation * signed_area(points), 0.0};
  const Point origin = points[0];
  double diameter = 0;
  for (const Point& q : points) diameter = std::max(diameter, std::hypot(q.x - origin.x, q.y - origin.y));
  if (std::sqrt(q2) * diameter < 0.1) {
    // Near k = 0 the edge sum cancels to |k|² × area: take the moments instead. Over the
    // fan of triangles (v0, a, b), ∫ (k·r)^n dA = 2 A n! / (n + 2)! Σ_j α^j β^(n−j) with
    // α = k·(a − v0), β = k·(b − v0), so S = e^{−ik·v0} Σ_tri 2A Σ_n (−i)^n h_n / (n + 2)!.
    complex sum = 0;
    for (std::size_t v = 1; v + 1 < n; ++v) {
      const double ax = points[v].x - origin.x, ay = points[v].y - origin.y;
      const double bx = points[v + 1].x - origin.x, by = points[v + 1].y - origin.y;
      const double twice_area = ax * by - bx * ay;
      const double alpha = kx * ax + ky * ay, beta = kx * bx + ky * by;
      complex series = 0, power(1, 0);  // (−i)^n
      double factorial = 2;              // (n + 2)!
      for (int order = 0; order <= 18; ++order) {
        double h = 0, a_power = 1;
        for (int j = 0; j <= order; ++j) {
          h += a_power * std::pow(beta, order - j);
          a_power *= alpha;
        }
        series += power * (h / factorial);
        power *= complex(0, -1);
        factorial *= (order + 3);
      }
      sum += twice_area * series;
    }
    const double shift = -(kx * origin.x + ky * origin.y);
    return orientation * sum * complex(std::cos(shift), std::sin(shift));
  }
  // Each edge's e^{−ik·m} sinc(k·Δ/2) is (e^{−ik·a} − e^{−ik·b}) / (i k·Δ): one phase per
  // vertex, shared by its two edges, except where k·Δ is small and the sinc form keeps its
  // digits.
  std::vector<complex> phase(n);
  for (std::size_t v = 0; v < n; ++v) {
    const double p = -(kx * (points[v].x - origin.x) + ky * (points[v].y - origin.y));
    phase[v] = {std::cos(p), std::sin(p)};
  }
  complex sum = 0;
  for (std::size_t v = 0; v < n; ++v) {
    const std::size_t w = (v + 1) % n;
    const Point& a = points[v];
    const Point& b = points[w];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double along = kx * dx + ky * dy, half = 0.5 * along;
    complex term;
    if (std::fabs(half) > 0.25) {
      term = (phase[v] - phase[w]) / complex(0, along);
    } else {
      const double mx = 0.5 * ((a.x - origin.x) + (b.x - origin.x)), my = 0.5 * ((a.y - origin.y) + (b.y - origin.y));
      const double sinc = half == 0 ? 1.0 : std::sin(half) / half;
      const double p = -(kx * mx + ky * my);
      term = sinc * complex(std::cos(p), std::sin(p));
    }
    sum += (kx * dy - ky * dx) * term;
  }
  // i / |k|² times the sum, the orientation making it counter-clockwise, and the phase of
  // the first vertex that the edges were taken relative to.
  const double shift = -(kx * origin.x + ky * origin.y);
  return orientation * complex(0, 1) * sum / q2 * complex(std::cos(shift), std::sin(shift));
}

double disc_spectrum(double radius, double k) {
  const double x = k * radius;
  if (x == 0) return pi * radius * radius;
  // For tiny arguments J1(x) / x = 1/2 − x²/16 + x⁴/384 to full precision.
  if (std::fabs(x) < 1e-4) return 2 * pi * radius * radius * (0.5 - x * x / 16 + x * x * x * x / 384);
  return 2 * pi * radius * std::cyl_bessel_j(1.0, std::fabs(x)) / std::fabs(k);
}

const GaussLegendre16& gauss_legendre_16() {
  static const GaussLegendre16 table = [] {
    GaussLegendre16 t{};
    for (int i = 0; i < 16; ++i) {
      double x = std::cos(pi * (i + 0.75) / 16.5), derivative = 1;
      for (int iteration = 0; iteration < 100; ++iteration) {
        double p0 = 1, p1 = x;
        for (int k = 2; k <= 16; ++k) {
          const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        derivative = 16 * (x * p1 - p0) / (x * x - 1);
        const double step = p1 / derivative;
        x -= step;
        if (std::fabs(step) < 1e-16) break;
      }
      t.node[i] = x;
      t.weight[i] = 2 / ((1 - x * x) * derivative * derivative);
    }
    return t;
  }();
  return table;
}

complex half_disc_spectrum(double radius, double ux, double uy, double kx, double ky) {
  const double phi0 = std::atan2(uy, ux), q = std::hypot(kx, ky);
  const GaussLegendre16& gl = gauss_legendre_16();
  if (q * radius < 0.5) {
    // ∫_0^R ∫ e^{−i ρ (kx cos φ + ky sin φ)} ρ dφ dρ: smooth, one panel each way.
    complex sum = 0;
    for (int i = 0; i < 16; ++i) {
      const double rho = 0.5 * radius * (gl.node[i] + 1), wr = 0.5 * radius * gl.weight[i];
      for (int j = 0; j < 16; ++j) {
        const double phi = phi0 + 0.5 * pi * gl.node[j], wp = 0.5 * pi * gl.weight[j];
        const double phase = -rho * (kx * std::cos(phi) + ky * std::sin(phi));
        sum += wr * wp * rho * complex(std::cos(phase), std::sin(phase));
      }
    }
    return sum;
  }
  // The diameter, from the arc's end at φ0 + π/2 back through the centre to its start:
  // Δ = 2R (sin φ0, −cos φ0), midpoint the centre.
  const double dx = 2 * radius * std::sin(phi0), dy = -2 * radius * std::cos(phi0);
  const double half = 0.5 * (kx * dx + ky * dy);
  complex boundary = (kx * dy - ky * dx) * (half == 0 ? 1.0 : std::sin(half) / half);
  // The arc, counter-clockwise from φ0 − π/2 to φ0 + π/2, in panels turning at most 2 rad.
  const int panels = 1 + static_cast<int>(std::ceil(q * radius * 2 / 2));
  const double width = pi / panels;
  for (int p = 0; p < panels; ++p) {
    const double centre = phi0 - 0.5 * pi + (p + 0.5) * width;
    for (int i = 0; i < 16; ++i) {
      const double phi = centre + 0.5 * width * gl.node[i];
      const double kn = kx * std::cos(phi) + ky * std::sin(phi);
      boundary += 0.5 * width * gl.weight[i] * radius * kn * complex(std::cos(-radius * kn), std::sin(-radius * kn));
    }
  }
  return complex(0, 1) * boundary / (q * q);
}

}  // namespace proxsim::mask

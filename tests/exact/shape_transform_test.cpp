// The closed-form spectra of the exact model against direct integrals of e^{−ik·r} over the
// shapes, by tensor Gauss–Legendre quadrature written here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "mask/mask_content.h"
#include "mask/shape_transforms.h"

namespace {

using proxsim::Point;
using complex = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

// ∫_a^b f by composite 20-point Gauss–Legendre on `panels` panels.
template <class F>
double gauss(F f, double a, double b, int panels = 40) {
  static const double x[10] = {0.0765265211334973, 0.2277858511416451, 0.3737060887154195, 0.5108670019508271,
                               0.6360536807265150, 0.7463319064601508, 0.8391169718222188, 0.9122344282513259,
                               0.9639719272779138, 0.9931285991850949};
  static const double w[10] = {0.1527533871307258, 0.1491729864726037, 0.1420961093183820, 0.1316886384491766,
                               0.1181945319615184, 0.1019301198172404, 0.0832767415767048, 0.0626720483341091,
                               0.0406014298003869, 0.0176140071391521};
  double sum = 0, h = (b - a) / panels;
  for (int p = 0; p < panels; ++p) {
    const double c = a + (p + 0.5) * h;
    for (int i = 0; i < 10; ++i) sum += 0.5 * h * w[i] * (f(c + 0.5 * h * x[i]) + f(c - 0.5 * h * x[i]));
  }
  return sum;
}

// ∫∫ over the triangle fan of a convex polygon of e^{−i k·r}: each triangle (c, a, b) mapped
// from the unit square (Duffy), real and imaginary parts separately.
complex polygon_quadrature(const std::vector<Point>& p, double kx, double ky) {
  Point c{0, 0};
  for (const Point& q : p) c = {c.x + q.x / static_cast<double>(p.size()), c.y + q.y / static_cast<double>(p.size())};
  complex total = 0;
  for (std::size_t v = 0; v < p.size(); ++v) {
    const Point a = p[v], b = p[(v + 1) % p.size()];
    const double jac = std::fabs((a.x - c.x) * (b.y - c.y) - (b.x - c.x) * (a.y - c.y));
    for (int component = 0; component < 2; ++component) {
      const double value = gauss(
          [&](double u) {
            return gauss(
                [&](double t) {
                  const double x = c.x + u * ((a.x - c.x) + t * (b.x - a.x)), y = c.y + u * ((a.y - c.y) + t * (b.y - a.y));
                  const double phase = -(kx * x + ky * y);
                  return u * jac * (component == 0 ? std::cos(phase) : std::sin(phase));
                },
                0, 1, 8);
          },
          0, 1, 8);
      total += component == 0 ? complex(value, 0) : complex(0, value);
    }
  }
  return total;
}

TEST(ShapeTransforms, PolygonEdgeSumMatchesAreaQuadrature) {
  // An oblique quadrilateral, far from the origin, either way round, at wavevectors from 0
  // to beyond the propagating band.
  std::vector<Point> quad = {{100.2, 50.1}, {103.7, 49.3}, {104.9, 53.0}, {101.0, 54.2}};
  for (double kx : {0.0, 1e-7, 0.3, 7.0, -19.0})
    for (double ky : {0.0, 2.5, -11.0}) {
      const complex expected = polygon_quadrature(quad, kx, ky);
      const complex ccw = proxsim::mask::polygon_spectrum(quad, kx, ky);
      std::vector<Point> cw(quad.rbegin(), quad.rend());
      const complex reversed = proxsim::mask::polygon_spectrum(cw, kx, ky);
      EXPECT_NEAR(std::abs(ccw - expected), 0.0, 1e-10 * std::max(1.0, std::abs(expected))) << kx << " " << ky;
      EXPECT_NEAR(std::abs(reversed - expected), 0.0, 1e-10 * std::max(1.0, std::abs(expected))) << kx << " " << ky;
    }
}

TEST(ShapeTransforms, DiscBesselFormMatchesRadialQuadrature) {
  // S(k) = ∫_0^R ∫_0^2π e^{−i k r cos φ} r dφ dr = 2π ∫_0^R J0(k r) r dr.
  for (double radius : {0.3, 2.0, 7.5})
    for (double k : {0.0, 1e-6, 0.9, 17.2, 40.0}) {
      const double expected = gauss([&](double r) { return 2 * pi * std::cyl_bessel_j(0.0, k * r) * r; }, 0, radius, 60);
      EXPECT_NEAR(proxsim::mask::disc_spectrum(radius, k), expected, 1e-11 * radius * radius) << radius << " " << k;
    }
}

TEST(ShapeTransforms, HalfDiscOfARoundPathEndMatchesPolarQuadrature) {
  // ∫_0^R ∫_{φ0−π/2}^{φ0+π/2} e^{−i k·r} r dφ dr by composite Gauss–Legendre, for caps facing
  // several ways, at wavevectors from 0 through the switch between the two forms to beyond k0.
  for (double facing : {0.0, 0.7, 2.0, -2.9})
    for (auto [kx, ky] : {std::pair{0.0, 0.0}, std::pair{0.05, -0.1}, std::pair{0.3, 0.2}, std::pair{4.0, -9.0},
                          std::pair{-25.0, 3.0}}) {
      const double radius = 1.3, ux = std::cos(facing), uy = std::sin(facing);
      complex expected = 0;
      for (int component = 0; component < 2; ++component) {
        const double value = gauss(
            [&](double r) {
              return gauss(
                  [&](double phi) {
                    const double phase = -r * (kx * std::cos(phi) + ky * std::sin(phi));
                    return r * (component == 0 ? std::cos(phase) : std::sin(phase));
                  },
                  facing - pi / 2, facing + pi / 2, 20);
            },
            0, radius, 20);
        expected += component == 0 ? complex(value, 0) : complex(0, value);
      }
      const complex got = proxsim::mask::half_disc_spectrum(radius, ux, uy, kx, ky);
      EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-12 * std::max(1.0, std::abs(expected))) << facing << " " << kx << " " << ky;
    }
}

TEST(ShapeTransforms, CornerFormOfPaintedRectanglesMatchesTheirPolygons) {
  // Two rectangles painted (the second over the first) against the same region as polygons
  // of the edge-sum form: the painted union is an L plus a notch of another transmission.
  using proxsim::Rectangle;
  std::vector<proxsim::Shape> shapes = {Rectangle{-1.0, 3.0, -2.0, 1.0, {1, 0}}, Rectangle{2.0, 5.0, 0.0, 4.0, {-1, 0}}};
  const proxsim::mask::MaskContent content =
      proxsim::mask::build_mask_content(shapes, 0.0, proxsim::Stacking::paint, std::nullopt, {0, 0});
  const std::vector<Point> first_visible = {{-1, -2}, {3, -2}, {3, 0}, {2, 0}, {2, 1}, {-1, 1}};
  const std::vector<Point> second = {{2, 0}, {5, 0}, {5, 4}, {2, 4}};
  std::vector<double> kx = {0.0, 0.4, -3.1, 12.0}, ky = {0.0, 1.7, -8.2};
  std::vector<complex> s(kx.size() * ky.size());
  proxsim::mask::mask_spectrum(content, kx, ky, s.data());
  for (std::size_t n = 0; n < ky.size(); ++n)
    for (std::size_t m = 0; m < kx.size(); ++m) {
      // The L is not convex: the edge-sum form (checked above) stands for it.
      const complex expected = proxsim::mask::polygon_spectrum(first_visible, kx[m], ky[n]) -
                               proxsim::mask::polygon_spectrum(second, kx[m], ky[n]);
      EXPECT_NEAR(std::abs(s[n * kx.size() + m] - expected), 0.0, 1e-12 * 20) << kx[m] << " " << ky[n];
    }
}

TEST(ShapeTransforms, FreeShapesOverlappingUnderPaintAreRefusedByNumber) {
  using proxsim::Circle;
  using proxsim::Rectangle;
  const std::vector<proxsim::Shape> overlapping = {Rectangle{0, 4, 0, 4, {1, 0}}, Circle{{5, 2}, 1.5, {1, 0}}};
  try {
    proxsim::mask::build_mask_content(overlapping, 0.0, proxsim::Stacking::paint, std::nullopt, {0, 0});
    FAIL() << "overlap accepted";
  } catch (const proxsim::StudyError& e) {
    EXPECT_NE(std::string(e.what()).find("shape 2 (a circle) overlaps shape 1 (a rectangle)"), std::string::npos) << e.what();
  }
  // Touching is no overlap, and under "add" overlaps simply add.
  const std::vector<proxsim::Shape> touching = {Rectangle{0, 4, 0, 4, {1, 0}}, Circle{{5.5, 2}, 1.5, {1, 0}}};
  EXPECT_NO_THROW(proxsim::mask::build_mask_content(touching, 0.0, proxsim::Stacking::paint, std::nullopt, {0, 0}));
  EXPECT_NO_THROW(proxsim::mask::build_mask_content(overlapping, 0.0, proxsim::Stacking::add, std::nullopt, {0, 0}));
}

}  // namespace

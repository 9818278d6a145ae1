// The film stack's plane-wave optics against closed forms and against methods written here:
// the two-interface Airy formula (with the H-field Fresnel coefficients for TM, where the
// code solves for the tangential E), the characteristic matrices of Abelès propagating
// (E, H) up from the substrate, and the absorbed power as a volume integral of
// Im(ε) |E|² (where the code takes differences of the flux).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <array>
#include <string>
#include <vector>

#include "stack/film_stack.h"

namespace proxsim::stack {
namespace {

using c64 = std::complex<double>;
constexpr double pi = 3.14159265358979323846;
const c64 i1(0, 1);

c64 kz_of(c64 n, double k0, double k_rho) {
  c64 kz = std::sqrt(n * n * k0 * k0 - k_rho * k_rho);
  if (kz.imag() < 0 || (kz.imag() == 0 && kz.real() < 0)) kz = -kz;
  return kz;
}

RefractiveIndex constant(c64 n) { return RefractiveIndex{"", {IndexAt{0, n}}}; }

FilmStack one_film(c64 film, double thickness, c64 substrate, Polarisation p = Polarisation::unpolarised) {
  FilmStack s;
  s.layers = {StackLayer{"resist", thickness, constant(film)}};
  s.substrate = constant(substrate);
  s.polarisation = p;
  return s;
}

// The field in one film (air | film of index n1, thickness d | substrate n2) at depth z,
// relative to the incident amplitude, by the two-interface Airy formula:
//   U(z) = t01 exp(i kz1 z) (1 + r12 exp(2 i kz1 (d − z))) / (1 + r01 r12 exp(2 i kz1 d)),
// for TE with E's Fresnel coefficients r = (kz_i − kz_j)/(kz_i + kz_j), t = 2 kz_i/(kz_i + kz_j),
// for TM with H's: r = (n_j² kz_i − n_i² kz_j)/(n_j² kz_i + n_i² kz_j), t = 2 n_j² kz_i/(…).
struct AiryField {
  c64 te, tm_tangential, tm_normal;
};

AiryField airy(c64 n1, double d, c64 n2, double k0, double k_rho, double z) {
  const c64 kz0 = kz_of(1.0, k0, k_rho), kz1 = kz_of(n1, k0, k_rho), kz2 = kz_of(n2, k0, k_rho);
  AiryField f;
  {
    const c64 r01 = (kz0 - kz1) / (kz0 + kz1), t01 = 2.0 * kz0 / (kz0 + kz1), r12 = (kz1 - kz2) / (kz1 + kz2);
    f.te = t01 * std::exp(i1 * kz1 * z) * (1.0 + r12 * std::exp(2.0 * i1 * kz1 * (d - z))) /
           (1.0 + r01 * r12 * std::exp(2.0 * i1 * kz1 * d));
  }
  {
    const c64 e0 = 1.0, e1 = n1 * n1, e2 = n2 * n2;
    const c64 r01 = (e1 * kz0 - e0 * kz1) / (e1 * kz0 + e0 * kz1), t01 = 2.0 * e1 * kz0 / (e1 * kz0 + e0 * kz1);
    const c64 r12 = (e2 * kz1 - e1 * kz2) / (e2 * kz1 + e1 * kz2);
    const c64 denominator = 1.0 + r01 * r12 * std::exp(2.0 * i1 * kz1 * d);
    const c64 h_plus = t01 * std::exp(i1 * kz1 * z) / denominator;
    const c64 h_minus = t01 * r12 * std::exp(i1 * kz1 * (2.0 * d - z)) / denominator;
    // From ∇×H = −iωε E for H = ŷ H exp(i(kx x ± kz z)): E_x = ±kz H / (ω ε), E_z = −kx H / (ω ε);
    // the incident wave's E_x in air is kz0 / ω ε0 per unit H.
    f.tm_tangential = (kz1 / e1) * (h_plus - h_minus) / kz0;
    f.tm_normal = -(k_rho / e1) * (h_plus + h_minus) / kz0;
  }
  return f;
}

void expect_near(c64 got, c64 want, double tolerance, const std::string& what) {
  EXPECT_LE(std::abs(got - want), tolerance * std::max(1.0, std::abs(want)))
      << what << ": got " << got << ", want " << want;
}

// ---- The standing wave in one film -------------------------------------------------------

TEST(FilmStack, StandingWaveInOneFilmIsTheAiryFormula) {
  const double wavelength = 0.365, k0 = 2 * pi / wavelength;
  struct Case {
    const char* name;
    c64 film, substrate;
    double thickness, k_rho_over_k0;
  };
  const Case cases[] = {
      {"resist on silicon, normal", {1.72, 0.02}, {6.522, 2.705}, 1.5, 0.0},
      {"resist on silicon, 20 degrees", {1.72, 0.02}, {6.522, 2.705}, 1.5, std::sin(20 * pi / 180)},
      {"resist on silicon, 60 degrees", {1.72, 0.02}, {6.522, 2.705}, 1.2, std::sin(60 * pi / 180)},
      {"lossless film on glass, 35 degrees", {1.65, 0.0}, {1.4746, 0.0}, 0.9, std::sin(35 * pi / 180)},
      {"absorbing film on chromium, 10 degrees", {1.9, 0.4}, {1.87, 2.69}, 0.3, std::sin(10 * pi / 180)},
      {"evanescent in air, through resist", {1.72, 0.02}, {6.522, 2.705}, 0.4, 1.3},
      {"evanescent in the film too", {1.72, 0.02}, {6.522, 2.705}, 0.2, 2.1},
  };
  for (const Case& c : cases) {
    const FilmStack stack = one_film(c.film, c.thickness, c.substrate);
    const StackOptics optics = stack_optics(stack, wavelength, "");
    const double k_rho = c.k_rho_over_k0 * k0;
    for (double z : {0.0, 0.1 * c.thickness, 0.37 * c.thickness, 0.5 * c.thickness, c.thickness}) {
      const PlaneWaveField f = plane_wave_field(optics, k_rho, 0, z);
      const AiryField a = airy(c.film, c.thickness, c.substrate, k0, k_rho, z);
      const std::string where = std::string(c.name) + " at z = " + std::to_string(z);
      expect_near(f.te, a.te, 1e-12, where + " (TE)");
      expect_near(f.tm_tangential, a.tm_tangential, 1e-12, where + " (TM tangential)");
      expect_near(f.tm_normal, a.tm_normal, 1e-12, where + " (TM normal)");
    }
  }
}

// The standing wave's period in a lossless film over a reflector is λ / (2 n cos θ_film):
// the nodes of |E|² sit that far apart.
TEST(FilmStack, StandingWaveNodesAreHalfAWavelengthInTheFilmApart) {
  const double wavelength = 0.365, k0 = 2 * pi / wavelength, n = 1.7;
  const FilmStack stack = one_film(n, 3.0, {6.522, 2.705});
  const StackOptics optics = stack_optics(stack, wavelength, "");
  for (double theta : {0.0, 0.3}) {
    const double k_rho = k0 * std::sin(theta);
    const double period = wavelength / (2 * n * std::sqrt(1 - std::pow(std::sin(theta) / n, 2)));
    // The minima of |E_TE|² found by golden-section search near successive guesses.
    std::vector<double> minima;
    const auto intensity = [&](double z) { return std::norm(plane_wave_field(optics, k_rho, 0, z).te); };
    for (double start = 0.5; start < 2.5; start += period / 4) {
      double a = start, b = start + period / 4;
      for (int it = 0; it < 200; ++it) {
        const double m1 = a + (b - a) * 0.381966, m2 = b - (b - a) * 0.381966;
        (intensity(m1) < intensity(m2) ? b : a) = intensity(m1) < intensity(m2) ? m2 : m1;
      }
      const double z = 0.5 * (a + b);
      if (z > start + 1e-6 && z < start + period / 4 - 1e-6 &&
          (minima.empty() || z - minima.back() > period / 2))
        minima.push_back(z);
    }
    ASSERT_GE(minima.size(), 3u);
    for (std::size_t k = 1; k < minima.size(); ++k)
      EXPECT_NEAR(minima[k] - minima[k - 1], period, 1e-6 * period) << "theta " << theta;
  }
}

// ---- The power balance -------------------------------------------------------------------

// (E, H) of the tangential fields through a stack by the characteristic matrices of Abelès,
// from (1, Y_substrate) at the substrate's top up, then normalised by the incident wave.
struct AbelesStack {
  std::vector<c64> index;
  std::vector<double> thickness;
  c64 substrate;
};

// Y = kz (TE) or n² / kz (TM); returns E_t and H_t at depth z below the top of the stack.
void abeles_fields(const AbelesStack& s, double k0, double k_rho, bool te, double z, c64& e, c64& h, c64& incident) {
  const auto y_of = [&](c64 n) { const c64 kz = kz_of(n, k0, k_rho); return te ? kz : n * n / kz; };
  // Bottom-up to the top of each film, storing its bottom values.
  const std::size_t n = s.index.size();
  std::vector<c64> e_bottom(n), h_bottom(n);
  c64 eb = 1.0, hb = y_of(s.substrate);
  for (std::size_t j = n; j-- > 0;) {
    e_bottom[j] = eb, h_bottom[j] = hb;
    const c64 y = y_of(s.index[j]), phi = kz_of(s.index[j], k0, k_rho) * s.thickness[j];
    const c64 et = eb * std::cos(phi) - i1 * hb / y * std::sin(phi);
    const c64 ht = hb * std::cos(phi) - i1 * y * eb * std::sin(phi);
    eb = et, hb = ht;
  }
  incident = 0.5 * (eb + hb / y_of(1.0));
  // The film holding z, and the fields there from its bottom values.
  double top = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (z <= top + s.thickness[j] || j + 1 == n) {
      const double u = top + s.thickness[j] - z;
      const c64 y = y_of(s.index[j]), phi = kz_of(s.index[j], k0, k_rho) * u;
      e = (e_bottom[j] * std::cos(phi) - i1 * h_bottom[j] / y * std::sin(phi)) / incident;
      h = (h_bottom[j] * std::cos(phi) - i1 * y * e_bottom[j] * std::sin(phi)) / incident;
      return;
    }
    top += s.thickness[j];
  }
}

TEST(FilmStack, ReflectedTransmittedAndAbsorbedPowersSumToOne) {
  const double wavelength = 0.405, k0 = 2 * pi / wavelength;
  AbelesStack a{{{1.70, 0.03}, {1.95, 0.45}, {1.46, 0.0}}, {1.1, 0.09, 0.25}, {5.42, 0.33}};
  FilmStack stack;
  for (std::size_t j = 0; j < a.index.size(); ++j)
    stack.layers.push_back(StackLayer{"film" + std::to_string(j), a.thickness[j], constant(a.index[j])});
  stack.substrate = constant(a.substrate);
  const StackOptics optics = stack_optics(stack, wavelength, "");
  for (double theta : {0.0, 0.25, 0.8}) {
    const double k_rho = k0 * std::sin(theta);
    for (const bool te : {true, false}) {
      const PowerBalance p = power_balance(optics, k_rho, te ? WaveKind::te : WaveKind::tm);
      // Absorbed power by quadrature: A_j = K Im(n_j²) ∫ |E|² dz / Re Y_air, K = k0² for TE,
      // 1 for TM with |E|² = |E_t|² + |E_z|², E_z = −kρ H_t / n².
      const c64 y_air = te ? kz_of(1.0, k0, k_rho) : 1.0 / kz_of(1.0, k0, k_rho);
      double top = 0, total = p.reflected + p.transmitted;
      for (std::size_t j = 0; j < a.index.size(); ++j) {
        const int steps = 4000;
        const double dz = a.thickness[j] / steps;
        double integral = 0;
        for (int k = 0; k <= steps; ++k) {
          c64 e, h, incident;
          abeles_fields(a, k0, k_rho, te, top + k * dz, e, h, incident);
          double e2 = std::norm(e);
          if (!te) e2 += std::norm(k_rho * h / (a.index[j] * a.index[j]));
          integral += (k == 0 || k == steps ? 0.5 : 1.0) * e2 * dz;  // trapezoid, error ~1e-8 here
        }
        const double absorbed = (te ? k0 * k0 : 1.0) * (a.index[j] * a.index[j]).imag() * integral / y_air.real();
        EXPECT_NEAR(p.absorbed[j], absorbed, 2e-6) << (te ? "TE" : "TM") << " theta " << theta << " film " << j;
        total += absorbed;
        top += a.thickness[j];
      }
      EXPECT_NEAR(total, 1.0, 2e-6) << (te ? "TE" : "TM") << " theta " << theta;
      // The reflectance from the matrices' incident and reflected parts.
      c64 e, h, incident;
      abeles_fields(a, k0, k_rho, te, 0.0, e, h, incident);
      const c64 reflected = e - 1.0;  // E_t at the top = incident (1) + reflected
      EXPECT_NEAR(p.reflected, std::norm(reflected), 1e-12);
    }
  }
}

// Silicon at the i-line reflects about 60 % of normally incident light in air.
TEST(FilmStack, BareSiliconReflectsAboutSixtyPercentAtTheILine) {
  FilmStack stack;
  stack.layers = {StackLayer{"resist", 1.0, constant(1.0)}};
  stack.substrate = index_preset("silicon", "um");
  const StackOptics optics = stack_optics(stack, 0.365, "");
  const double r = power_balance(optics, 0, WaveKind::te).reflected;
  const c64 n = optics.substrate;
  EXPECT_NEAR(r, std::norm((1.0 - n) / (1.0 + n)), 1e-12);
  EXPECT_NEAR(r, 0.6, 0.03);
}

// ---- The swing curve ---------------------------------------------------------------------

TEST(FilmStack, SwingPeriodIsHalfAWavelengthInTheResist) {
  const double wavelength = 0.365, n = 1.72;
  const double period = wavelength / (2 * n);
  std::vector<SpectralLine> lines = {{wavelength, 1}};
  std::vector<SourcePoint> normal = {{0, 0, 1}};
  // Lossless resist: the reflectance is periodic in the thickness, exactly.
  {
    const FilmStack stack = one_film(n, 1.0, {6.522, 2.705});
    SwingCurve curve{1.0, 1.0 + 2 * period, 3};
    const std::vector<SwingPoint> points = swing_curve(stack, lines, normal, curve, "");
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[1].reflected, points[0].reflected, 1e-12);
    EXPECT_NEAR(points[2].reflected, points[0].reflected, 1e-12);
  }
  // Absorbing resist: the maxima of the absorbed energy are a period apart.
  {
    const FilmStack stack = one_film({n, 0.02}, 1.0, {6.522, 2.705});
    SwingCurve curve{1.0, 1.0 + 3 * period, 601};
    const std::vector<SwingPoint> points = swing_curve(stack, lines, normal, curve, "");
    std::vector<double> maxima;
    for (std::size_t k = 1; k + 1 < points.size(); ++k) {
      const double a = points[k - 1].absorbed, b = points[k].absorbed, c = points[k + 1].absorbed;
      if (b > a && b >= c) {
        // The vertex of the parabola through the three points.
        const double h = points[k].thickness - points[k - 1].thickness;
        maxima.push_back(points[k].thickness + 0.5 * h * (a - c) / (a - 2 * b + c));
      }
    }
    ASSERT_GE(maxima.size(), 2u);
    for (std::size_t k = 1; k < maxima.size(); ++k) EXPECT_NEAR(maxima[k] - maxima[k - 1], period, 2e-3 * period);
  }
}

// The depth average's Gauss–Legendre nodes against the closed-form mean of |E|² through one
// film: for E = A exp(iκz) + B exp(−iκz), κ = β + iγ,
//   ∫₀ᵈ |E|² = |A|² (1 − e^{−2γd}) / 2γ + |B|² (e^{2γd} − 1) / 2γ + 2 Re(A B* (e^{2iβd} − 1) / 2iβ).
TEST(FilmStack, DepthAverageNodesIntegrateTheStandingWave) {
  for (const double thickness : {0.3, 1.5, 6.0}) {
    for (const double wavelength : {0.365, 0.436}) {
      const c64 n1(1.72, 0.02), n2(6.522, 2.705);
      FilmStack stack = one_film(n1, thickness, n2, Polarisation::te);
      const std::vector<SpectralLine> lines = {{wavelength, 1}};
      std::vector<double> depths, weights;
      depth_average_nodes(stack, lines, depths, weights, "");
      double quadrature = 0;
      for (std::size_t k = 0; k < depths.size(); ++k)
        quadrature += weights[k] * clear_field_intensity(stack, lines, {{0, 0, 1}}, depths[k], "");
      const double k0 = 2 * pi / wavelength;
      const c64 kz1 = kz_of(n1, k0, 0), kz2 = kz_of(n2, k0, 0);
      const c64 r01 = (k0 - kz1) / (k0 + kz1), t01 = 2.0 * k0 / (k0 + kz1), r12 = (kz1 - kz2) / (kz1 + kz2);
      const c64 den = 1.0 + r01 * r12 * std::exp(2.0 * i1 * kz1 * thickness);
      const c64 A = t01 / den, B = t01 * r12 * std::exp(2.0 * i1 * kz1 * thickness) / den;
      const double beta = kz1.real(), gamma = kz1.imag(), d = thickness;
      const double exact = (std::norm(A) * (1 - std::exp(-2 * gamma * d)) / (2 * gamma) +
                            std::norm(B) * (std::exp(2 * gamma * d) - 1) / (2 * gamma) +
                            2 * (A * std::conj(B) * (std::exp(2.0 * i1 * beta * d) - 1.0) / (2.0 * i1 * beta)).real()) /
                           d;
      EXPECT_NEAR(quadrature, exact, 1e-12 * exact) << "thickness " << thickness << " wavelength " << wavelength;
    }
  }
}

// ---- The channels of the medium ----------------------------------------------------------

// Σ_c w_c conj(h_c(k)) h_c(k'): what the channels make of the interference of two plane
// waves k and k'.
c64 channel_form(const waves::Medium& medium, double wavelength, const double kx[2], const double ky[2]) {
  c64 sum = 0;
  for (const waves::TransferChannel& c : medium) {
    c64 h[2];
    c.fill(wavelength, 0.0, 0.0, kx, ky, 2, h);
    sum += c.weight * std::conj(h[0]) * h[1];
  }
  return sum;
}

// The vector field in the resist of plane wave k for a lamp polarised along e (at the mask
// the tangential field is e): E = t ŝ (ŝ·e) + (τ ρ̂ + ζ ẑ)(ρ̂·e), with t, τ, ζ from Airy.
std::array<c64, 3> vector_field(const AiryField& a, double kx, double ky, const double e[2]) {
  const double k_rho = std::hypot(kx, ky);
  const double c = k_rho > 0 ? kx / k_rho : 1, s = k_rho > 0 ? ky / k_rho : 0;
  const double s_dot = -s * e[0] + c * e[1], r_dot = c * e[0] + s * e[1];
  return {a.te * (-s) * s_dot + a.tm_tangential * c * r_dot, a.te * c * s_dot + a.tm_tangential * s * r_dot,
          a.tm_normal * r_dot};
}

TEST(FilmStack, ChannelsAddTheVectorFieldsOfEachPolarisation) {
  const double wavelength = 0.365, k0 = 2 * pi / wavelength, d = 1.2, z = 0.45;
  const c64 n1(1.72, 0.02), n2(6.522, 2.705);
  const std::vector<SpectralLine> lines = {{wavelength, 1}};
  // Pairs of plane waves: propagating, at different azimuths, one evanescent, one at kρ = 0.
  const double pairs[][4] = {{0.3, 0.1, -0.2, 0.25}, {0.0, 0.0, 0.5, -0.4}, {0.7, 0.0, -0.7, 0.0},
                             {0.1, 0.9, 1.3, 0.2}, {0.2, -0.3, 0.2, -0.3}};
  const double x_axis[2] = {1, 0}, y_axis[2] = {0, 1};
  for (const Polarisation p : {Polarisation::x, Polarisation::y, Polarisation::unpolarised}) {
    const waves::Medium medium = stack_medium(one_film(n1, d, n2, p), lines, z, "", false);
    for (const auto& pair : pairs) {
      const double kx[2] = {pair[0] * k0, pair[2] * k0}, ky[2] = {pair[1] * k0, pair[3] * k0};
      const AiryField a0 = airy(n1, d, n2, k0, std::hypot(kx[0], ky[0]), z);
      const AiryField a1 = airy(n1, d, n2, k0, std::hypot(kx[1], ky[1]), z);
      const auto form = [&](const double e[2]) {
        const auto f0 = vector_field(a0, kx[0], ky[0], e), f1 = vector_field(a1, kx[1], ky[1], e);
        return std::conj(f0[0]) * f1[0] + std::conj(f0[1]) * f1[1] + std::conj(f0[2]) * f1[2];
      };
      const c64 want = p == Polarisation::x   ? form(x_axis)
                       : p == Polarisation::y ? form(y_axis)
                                              : 0.5 * (form(x_axis) + form(y_axis));
      expect_near(channel_form(medium, wavelength, kx, ky), want, 1e-12,
                  "polarisation " + std::to_string(int(p)) + " pair " + std::to_string(pair[0]));
    }
  }
}

// TE and TM: one plane wave's intensity is the TE |t|², or TM's |τ|² + |ζ|²; and a film of
// index 1 over a substrate of index 1 is air: the field at depth z is exp(i kz z), the
// exact model's plane wave propagated on by z.
TEST(FilmStack, IndexOneStackIsAirShiftedByTheDepth) {
  const double wavelength = 0.4, k0 = 2 * pi / wavelength, z = 0.7;
  const std::vector<SpectralLine> lines = {{wavelength, 1}};
  const waves::Medium te = stack_medium(one_film(1.0, 1.5, 1.0, Polarisation::te), lines, z, "", false);
  const waves::Medium tm = stack_medium(one_film(1.0, 1.5, 1.0, Polarisation::tm), lines, z, "", false);
  ASSERT_EQ(te.size(), 1u);
  const double kx[] = {0, 0.3 * k0, 0.9 * k0, 1.5 * k0, 4 * k0}, ky[] = {0, -0.2 * k0, 0.1 * k0, 0.4 * k0, 0};
  c64 h[5], tangential[5];
  te[0].fill(wavelength, 0.0, 0.0, kx, ky, 5, h);
  tm[0].fill(wavelength, 0.0, 0.0, kx, ky, 5, tangential);
  for (int k = 0; k < 5; ++k) {
    const c64 shift = std::exp(i1 * kz_of(1.0, k0, std::hypot(kx[k], ky[k])) * z);
    expect_near(h[k], shift, 1e-14, "TE plane wave " + std::to_string(k));
    expect_near(tangential[k], shift, 1e-14, "TM tangential plane wave " + std::to_string(k));
  }
}

// Deeply evanescent waves through thick absorbing films stay finite and vanish smoothly.
TEST(FilmStack, EvanescentWavesThroughThickFilmsStayFinite) {
  FilmStack stack;
  stack.layers = {StackLayer{"resist", 10.0, constant({1.72, 0.02})}, StackLayer{"barc", 0.08, constant({1.9, 0.4})}};
  stack.substrate = index_preset("silicon", "um");
  const StackOptics optics = stack_optics(stack, 0.365, "");
  const double k0 = 2 * pi / 0.365;
  for (double k_rho : {0.999999 * k0, k0, 1.000001 * k0, 1.72 * k0, 5 * k0, 50 * k0, 1e4 * k0}) {
    for (double z : {0.0, 0.01, 5.0, 10.0}) {
      const PlaneWaveField f = plane_wave_field(optics, k_rho, 0, z);
      for (const c64 v : {f.te, f.tm_tangential, f.tm_normal}) {
        EXPECT_TRUE(std::isfinite(v.real()) && std::isfinite(v.imag())) << k_rho / k0 << " " << z;
        EXPECT_LT(std::abs(v), 10.0);
      }
    }
  }
}

// ---- Indices ------------------------------------------------------------------------------

TEST(FilmStack, PresetsHoldThePublishedValues) {
  struct Case {
    const char* preset;
    double wavelength_um;
    c64 index;
    double tolerance;
  };
  const Case cases[] = {
      {"silicon", 0.3647, {6.522, 2.705}, 1e-12},   // Aspnes and Studna's row
      {"silicon", 0.4133, {5.222, 0.269}, 1e-12},
      {"chromium", 0.413, {2.08, 2.93}, 1e-12},     // Johnson and Christy's row
      {"glass", 0.36502, {1.47454, 0}, 2e-5},       // Malitson's fused silica at the i-line
      {"glass", 0.5893, {1.45843, 0}, 2e-5},        // and at the sodium D line
  };
  for (const Case& c : cases) {
    for (const char* unit : {"um", "nm"}) {
      const RefractiveIndex index = index_preset(c.preset, unit);
      c64 value;
      const double scale = std::string(unit) == "nm" ? 1000 : 1;
      ASSERT_TRUE(index_at(index, c.wavelength_um * scale, value)) << c.preset;
      expect_near(value, c.index, c.tolerance, std::string(c.preset) + " in " + unit);
    }
  }
  EXPECT_THROW(index_preset("gold"), StudyError);
  // Outside a table's range the index is refused, naming the layer.
  FilmStack stack = one_film(1.7, 1, 1);
  stack.substrate = index_preset("silicon");
  try {
    stack_optics(stack, 0.9, "study.toml");
    ADD_FAILURE() << "no refusal";
  } catch (const StudyError& e) {
    EXPECT_NE(std::string(e.what()).find("substrate"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace proxsim::stack

namespace proxsim::stack {
namespace {

// The table of the propagating waves' fields against solving each plane wave directly:
// rows at random across kρ = 0 to 2.5 k0 (both sides of the branch point at k0), at two
// lines, for each polarisation's channels, on a resist over a BARC on silicon; and a stack
// the table cannot follow (a lossless film of index 0.8, whose kz vanishes at kρ = 0.8 k0),
// which then solves every wave directly.
TEST(FilmStack, TabulatedFieldsMatchTheDirectSolution) {
  FilmStack stack;
  stack.layers = {StackLayer{"resist", 1.3, constant({1.72, 0.02})}, StackLayer{"barc", 0.08, constant({1.9, 0.4})}};
  stack.substrate = index_preset("silicon");
  const std::vector<SpectralLine> lines = {{0.365, 1}, {0.405, 1}};
  const double k0 = 2 * pi / 0.365;
  std::mt19937_64 random(20261220);
  std::uniform_real_distribution<double> uniform(-1.8 * k0, 1.8 * k0);
  std::vector<double> kx(4000), ky(4000);
  for (double& v : kx) v = uniform(random);
  for (double& v : ky) v = uniform(random);
  kx[0] = ky[0] = 0;                   // the axis
  kx[1] = k0 * (1 - 1e-12), ky[1] = 0;  // grazing
  for (const Polarisation p : {Polarisation::unpolarised, Polarisation::te, Polarisation::tm, Polarisation::y}) {
    stack.polarisation = p;
    for (const double depth : {0.0, 0.61, 1.3}) {
      const waves::Medium fast = stack_medium(stack, lines, depth, "", true);
      const waves::Medium twin = stack_medium(stack, lines, depth, "", false);
      for (const SpectralLine& line : lines)
        for (std::size_t c = 0; c < fast.size(); ++c) {
          std::vector<c64> h_fast(kx.size()), h_twin(kx.size());
          fast[c].fill(line.wavelength, 0.0, 0.0, kx.data(), ky.data(), kx.size(), h_fast.data());
          twin[c].fill(line.wavelength, 0.0, 0.0, kx.data(), ky.data(), kx.size(), h_twin.data());
          double worst = 0;
          for (std::size_t k = 0; k < kx.size(); ++k) worst = std::max(worst, std::abs(h_fast[k] - h_twin[k]));
          EXPECT_LT(worst, 1e-9) << "polarisation " << int(p) << " depth " << depth << " channel " << c;
        }
    }
  }
  FilmStack odd = one_film(0.8, 0.5, 1.5, Polarisation::te);
  const waves::Medium fast = stack_medium(odd, lines, 0.2, "", true);
  const waves::Medium twin = stack_medium(odd, lines, 0.2, "", false);
  std::vector<c64> h_fast(kx.size()), h_twin(kx.size());
  fast[0].fill(0.365, 0.0, 0.0, kx.data(), ky.data(), kx.size(), h_fast.data());
  twin[0].fill(0.365, 0.0, 0.0, kx.data(), ky.data(), kx.size(), h_twin.data());
  EXPECT_EQ(std::memcmp(h_fast.data(), h_twin.data(), kx.size() * sizeof(c64)), 0);
}

// Every channel's factor at once (fill_all, which solves each plane wave's fields once for
// all of them) is each channel's own fill bit for bit: every polarisation, tabulated and
// solved directly, a tilted incident wave, a line between the stack's own (resolved when
// asked), waves on the axis, at grazing and evanescent.
TEST(FilmStack, AllChannelsAtOnceAreEachChannelsOwnFill) {
  FilmStack stack;
  stack.layers = {StackLayer{"resist", 1.3, constant({1.72, 0.02})}, StackLayer{"barc", 0.08, constant({1.9, 0.4})}};
  stack.substrate = index_preset("silicon");
  const std::vector<SpectralLine> lines = {{0.365, 1}, {0.405, 1}};
  const double k0 = 2 * pi / 0.365;
  std::mt19937_64 random(20270127);
  std::uniform_real_distribution<double> uniform(-1.4 * k0, 1.4 * k0);
  std::vector<double> kx(3000), ky(3000);
  for (double& v : kx) v = uniform(random);
  for (double& v : ky) v = uniform(random);
  kx[0] = ky[0] = 0;
  kx[1] = k0 * (1 - 1e-12), ky[1] = 0;
  for (const Polarisation p : {Polarisation::unpolarised, Polarisation::te, Polarisation::tm, Polarisation::x,
                               Polarisation::y}) {
    stack.polarisation = p;
    for (const bool tabulated : {true, false}) {
      const waves::Medium medium = stack_medium(stack, lines, 0.61, "", tabulated);
      ASSERT_TRUE(static_cast<bool>(medium.front().fill_all));
      for (const double wavelength : {0.365, 0.39}) {
        std::vector<std::vector<c64>> own(medium.size(), std::vector<c64>(kx.size()));
        std::vector<std::vector<c64>> all(medium.size(), std::vector<c64>(kx.size()));
        std::vector<c64*> out;
        for (std::size_t c = 0; c < medium.size(); ++c) {
          medium[c].fill(wavelength, 0.2, -0.1, kx.data(), ky.data(), kx.size(), own[c].data());
          out.push_back(all[c].data());
        }
        medium.front().fill_all(wavelength, 0.2, -0.1, kx.data(), ky.data(), kx.size(), out.data());
        for (std::size_t c = 0; c < medium.size(); ++c)
          EXPECT_EQ(std::memcmp(own[c].data(), all[c].data(), kx.size() * sizeof(c64)), 0)
              << "polarisation " << int(p) << (tabulated ? " tabulated" : " direct") << " line " << wavelength
              << " channel " << c;
      }
    }
  }
}

// An index of one line given at a wavelength holds at that wavelength alone; one of no
// wavelength (index = n) at every wavelength. A stack asked at another line is refused,
// naming the layer and where its index is given.
TEST(FilmStack, AnIndexOfOneLineHoldsAtItsWavelengthAlone) {
  FilmStack stack;
  stack.layers = {StackLayer{"resist", 1.0, {"", {{0.44, {1.7, 0.01}}}}}};
  stack.substrate = index_preset("glass");
  c64 n;
  EXPECT_TRUE(index_at(stack.layers[0].index, 0.44, n));
  EXPECT_EQ(n, c64(1.7, 0.01));
  EXPECT_FALSE(index_at(stack.layers[0].index, 0.365, n));
  try {
    stack_optics(stack, 0.365, "s.toml");
    ADD_FAILURE() << "an index given at 0.44 alone was used at 0.365";
  } catch (const StudyError& e) {
    EXPECT_NE(std::string(e.what()).find("s.toml: the layer resist has no index at the wavelength 0.365 (its index is "
                                         "given at 0.44 alone"),
              std::string::npos)
        << e.what();
  }
  stack.layers[0].index.table = {{0, {1.7, 0.01}}};
  EXPECT_TRUE(index_at(stack.layers[0].index, 0.365, n));
}

}  // namespace
}  // namespace proxsim::stack

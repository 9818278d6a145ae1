// The exact scalar model against textbook closed forms and computations written here,
// which share no code with the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "proxsim/study.hpp"

namespace {

using namespace proxsim;
using cplx = std::complex<double>;
constexpr double pi = 3.14159265358979323846;
constexpr double lambda = 0.365;

StudyDefinition exact_study(std::vector<Shape> shapes, complex background, std::vector<double> gaps, Grid grid) {
  StudyDefinition s;
  s.model = Model::exact;
  s.mask.shapes = std::move(shapes);
  s.mask.background = background;
  s.spectrum.lines = {{lambda, 1}};
  s.gaps = std::move(gaps);
  s.grid = grid;
  return s;
}

Grid line_grid(double from, double to, int points, double y = 0) { return {{from, to, points}, {y, y, 1}}; }

double at_point(const StudyPlan& plan, std::size_t gap, double x, double y) {
  double value = 0;
  plan.intensity_at(gap, &x, &y, 1, &value);
  return value;
}

TEST(ExactModel, OnAxisBehindACircularOpeningMatchesTheClosedForm) {
  // Rayleigh–Sommerfeld on the axis of a circular opening of radius R in a dark screen:
  // U = 1 − (z / √(z² + R²)) e^{ik(√(z² + R²) − z)}, relative to the incident wave.
  const double radius = 2.0, k = 2 * pi / lambda;
  const std::vector<double> gaps = {0.5, 2, 5, 20, 50};
  const StudyPlan plan =
      StudyPlan::prepare(exact_study({Circle{{0, 0}, radius, {1, 0}}}, 0.0, gaps, line_grid(0, 0, 1)));
  for (std::size_t g = 0; g < gaps.size(); ++g) {
    const double z = gaps[g], r = std::hypot(z, radius);
    const double expected = std::norm(1.0 - (z / r) * std::polar(1.0, k * (r - z)));
    EXPECT_NEAR(at_point(plan, g, 0, 0), expected, 1e-9) << "gap " << z;
    EXPECT_NEAR(plan.run().at(g, 0, 0), expected, 1e-9) << "gap " << z << " (map)";
  }
}

// A grating of lines of width w and pitch p (transmission 1 on a dark field), its exact field
// as the Fourier series Σ c_m e^{i(G_m x + kz_m z)}, c_m = (w/p) sinc(π m w / p), evanescent
// orders decaying with |kz|.
double grating_intensity(double width, double pitch, double z, double x, int orders = 400) {
  const double k0 = 2 * pi / lambda;
  cplx u = 0;
  for (int m = -orders; m <= orders; ++m) {
    const double g = 2 * pi * m / pitch;
    const double c = m == 0 ? width / pitch : std::sin(pi * m * width / pitch) / (pi * m);
    const cplx kz = std::sqrt(cplx(k0 * k0 - g * g, 0));
    u += c * std::exp(cplx(0, 1) * (g * x + kz * z));
  }
  return std::norm(u);
}

StudyDefinition grating(double width, double pitch, std::vector<double> gaps, Grid grid) {
  StudyDefinition s = exact_study({Rectangle{-width / 2, width / 2, -0.5, 0.5, {1, 0}}}, 0.0, std::move(gaps), grid);
  s.mask.lattice = Lattice{{pitch, 0}, {0, 1.0}};
  return s;
}

TEST(ExactModel, PeriodicGratingIsItsFourierSeriesEvanescentOrdersIncluded) {
  // At 0.3 µm the evanescent orders are still there; at 20 µm the 5 µm grating's high
  // propagating orders make the map far from the paraxial one.
  for (auto [width, pitch, z] : {std::tuple{2.0, 5.0, 20.0}, std::tuple{0.3, 0.8, 0.3}, std::tuple{1.0, 2.0, 3.0}}) {
    const StudyPlan plan = StudyPlan::prepare(grating(width, pitch, {z}, line_grid(-pitch, pitch, 41, 0.123)));
    const StudyResult r = plan.run();
    for (std::size_t i = 0; i < r.nx(); ++i)
      EXPECT_NEAR(r.at(0, 0, i), grating_intensity(width, pitch, z, r.x[i]), 1e-9) << width << "/" << pitch << " at " << r.x[i];
  }
}

TEST(ExactModel, GratingRepeatsAfterTheExactTalbotLength) {
  // With only the orders 0 and ±1 propagating, the pattern repeats after
  // z_T = λ / (1 − √(1 − λ²/p²)), not the paraxial 2p²/λ.
  const double pitch = 0.6, talbot = lambda / (1 - std::sqrt(1 - lambda * lambda / (pitch * pitch)));
  const double z = 8.0;
  const StudyPlan plan = StudyPlan::prepare(grating(0.25, pitch, {z, z + talbot, z + 2 * pitch * pitch / lambda},
                                                    line_grid(-pitch, pitch, 31)));
  const StudyResult r = plan.run();
  double paraxial_difference = 0;
  for (std::size_t i = 0; i < r.nx(); ++i) {
    EXPECT_NEAR(r.at(1, 0, i), r.at(0, 0, i), 1e-11) << r.x[i];
    paraxial_difference = std::max(paraxial_difference, std::fabs(r.at(2, 0, i) - r.at(0, 0, i)));
  }
  EXPECT_GT(paraxial_difference, 0.05);  // the paraxial length is far off at this pitch
}

TEST(ExactModel, MeanIntensityOverACellIsThePowerOfThePropagatingOrders) {
  // Parseval over one cell of a 2-D array of 1.2 µm holes at 3 µm pitch, 10 µm behind the mask:
  // the cell's mean intensity is Σ |c_mn|² over the propagating orders (the evanescent ones
  // have died), and over all orders Σ |c_mn|² is the open fraction, the mask's own power.
  const double pitch = 3.0, hole = 1.2, k0 = 2 * pi / lambda;
  StudyDefinition s = exact_study({Rectangle{-hole / 2, hole / 2, -hole / 2, hole / 2, {1, 0}}}, 0.0, {10.0},
                                  {{0, pitch * 63 / 64, 64}, {0, pitch * 63 / 64, 64}});
  s.mask.lattice = Lattice{{pitch, 0}, {0, pitch}};
  const StudyResult r = StudyPlan::prepare(s).run();
  double mean = 0;
  for (double v : r.intensity) mean += v / static_cast<double>(r.intensity.size());
  auto c = [&](int m) { return m == 0 ? hole / pitch : std::sin(pi * m * hole / pitch) / (pi * m); };
  double propagating = 0, all = 0;
  for (int m = -2000; m <= 2000; ++m)
    for (int n = -60; n <= 60; ++n) {
      const double power = c(m) * c(m) * c(n) * c(n);
      if (std::hypot(m, n) * 2 * pi / pitch < k0) propagating += power;
      if (std::abs(m) <= 60) all += power;
    }
  EXPECT_NEAR(mean, propagating, 1e-11);
  EXPECT_NEAR(all, (hole / pitch) * (hole / pitch), 2e-3);  // the series' tail, ~ 1/(π² 60)
  EXPECT_LT(propagating, all - 0.005);  // what the evanescent orders hold
}

TEST(ExactModel, BabinetComplementsAddToTheUnobstructedWave) {
  // An opening A in a dark screen, its complement B (a dark disc on a clear field) and the
  // opening as a phase shifter C (transmission −1 on a clear field): U_B = 1 − U_A and
  // U_C = 1 − 2 U_A, so I_C − 2 I_B + 1 = 2 I_A everywhere. Under a tilted direction too.
  const Grid grid{{-3, 3, 13}, {-1, 2, 4}};
  for (double tilt : {0.0, 0.05}) {
    auto map = [&](complex background, complex t) {
      StudyDefinition s = exact_study({Circle{{0.3, 0.2}, 1.5, t}, Polygon{{{2, 1}, {3, 1.5}, {2.2, 2.6}}, t}}, background,
                                      {4.0}, grid);
      s.source.shape = SourceShape::points;
      s.source.points = {{tilt, -tilt / 2, 1.0}};
      return StudyPlan::prepare(s).run().intensity;
    };
    const std::vector<double> a = map(0.0, 1.0), b = map(1.0, 0.0), c = map(1.0, -1.0);
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(c[k] - 2 * b[k] + 1, 2 * a[k], 1e-10) << k;
  }
}

TEST(ExactModel, TiltedClearFieldGivesOne) {
  // Nothing but the background, or shapes of the background's transmission: the tilted
  // plane wave passes unchanged, |U|² = 1 relative to itself.
  StudyDefinition s = exact_study({Rectangle{-5, 5, -5, 5, {1, 0}}}, 1.0, {0.5, 30.0}, {{-20, 20, 41}, {-20, 20, 41}});
  s.source.shape = SourceShape::disc;
  s.source.half_angle = 0.04;
  const StudyResult r = StudyPlan::prepare(s).run();
  for (double v : r.intensity) EXPECT_NEAR(v, 1.0, 1e-12);
}

TEST(ExactModel, PolygonOf256SidesConvergesToTheCircle) {
  // An inscribed regular n-gon misses the disc by an area ~ (2π³/3n²) R²: its map must close
  // in on the circle's as 1/n².
  const double radius = 3.0;
  auto gon = [&](int n) {
    Polygon p;
    for (int v = 0; v < n; ++v) p.points.push_back({radius * std::cos(2 * pi * v / n), radius * std::sin(2 * pi * v / n)});
    return p;
  };
  const Grid grid = line_grid(-5, 5, 21, 0.4);
  auto map = [&](Shape shape) { return StudyPlan::prepare(exact_study({shape}, 0.0, {15.0}, grid)).run().intensity; };
  const std::vector<double> circle = map(Circle{{0, 0}, radius, {1, 0}}), fine = map(gon(256)), coarse = map(gon(64));
  double fine_error = 0, coarse_error = 0;
  for (std::size_t k = 0; k < circle.size(); ++k) {
    fine_error = std::max(fine_error, std::fabs(fine[k] - circle[k]));
    coarse_error = std::max(coarse_error, std::fabs(coarse[k] - circle[k]));
  }
  EXPECT_LT(fine_error, 2e-3);
  EXPECT_NEAR(coarse_error / fine_error, 16.0, 3.0);
}

TEST(ExactModel, GapZeroIsTheMask) {
  const Grid grid = line_grid(-3, 3, 7, 0.25);
  const StudyResult r = StudyPlan::prepare(exact_study({Rectangle{-1.5, 1.5, -1, 1, {0.5, 0.5}}, Circle{{2.9, 0.2}, 0.4, {-1, 0}}},
                                                       0.2, {0.0}, grid))
                            .run();
  const double expected[7] = {0.04, 0.04, 0.5, 0.5, 0.5, 0.04, 1.0};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(r.at(0, 0, i), expected[i], 1e-15) << r.x[i];
}

TEST(ExactModel, CentreOfALargeFiniteGratingMatchesThePeriodicOneWithinTheTolerance) {
  // 2 µm lines at 5.3 µm pitch, 800 µm long, over ±424 µm, against the endless grating at 20 µm
  // under one direction: the default margin (cut well inside the array) must hold the map to
  // the tolerance. Loose tolerances keep the margin, and the test, small.
  std::vector<Shape> lines;
  for (int k = -80; k <= 80; ++k) lines.push_back(Rectangle{5.3 * k - 1, 5.3 * k + 1, -400, 400, {1, 0}});
  for (double tolerance : {1e-2, 3e-3}) {
    StudyDefinition finite = exact_study(lines, 0.0, {20.0}, {{-5, 5, 41}, {-2, 2, 5}});
    finite.source.tolerance = tolerance;
    const StudyResult f = StudyPlan::prepare(finite).run();
    double worst = 0;
    for (std::size_t row = 0; row < f.ny(); ++row)
      for (std::size_t i = 0; i < f.nx(); ++i)
        worst = std::max(worst, std::fabs(f.at(0, row, i) - grating_intensity(2.0, 5.3, 20.0, f.x[i])));
    EXPECT_LT(worst, tolerance);
  }
}

TEST(ExactModel, MeetsTheFresnelModelWhereTheParaxialErrorIsSmall) {
  // A 2 µm slit, endless in y, at 100 µm: the paraxial phase is right to a few 1e-4 over
  // its fringes (the far edges' waves meet at angles below 0.05 rad).
  auto slit = [](Model model) {
    StudyDefinition s;
    s.model = model;
    s.mask.shapes = {Rectangle{-1, 1, -1e5, 1e5, {1, 0}}};
    s.spectrum.lines = {{lambda, 1}};
    // What is cut in y joins its periodic copy; in x the margin of the default tolerance.
    s.gaps = {100.0};
    s.grid = line_grid(-8, 8, 33);
    return StudyPlan::prepare(s).run().intensity;
  };
  const std::vector<double> exact = slit(Model::exact), fresnel = slit(Model::fresnel);
  double worst = 0;
  for (std::size_t k = 0; k < exact.size(); ++k) worst = std::max(worst, std::fabs(exact[k] - fresnel[k]));
  EXPECT_LT(worst, 1e-3);
  EXPECT_GT(worst, 1e-5);  // the models do differ
}

}  // namespace

namespace {

using namespace proxsim;

TEST(FresnelPeriodic, SelfImagesAtTheParaxialTalbotLength) {
  // Under the paraxial propagator each order m gains e^{−i z G_m² / 2k0}, which at
  // z = 2p²/λ is e^{−2πi m²} = 1: the pattern there is the grating's own Fourier series
  // over the orders the model carries (|G| ≤ 2 k0), summed here.
  const double pitch = 3.0, width = 1.2, talbot = 2 * pitch * pitch / lambda;
  StudyDefinition s;
  s.mask.shapes = {Rectangle{-width / 2, width / 2, -0.5, 0.5, {1, 0}}};
  s.mask.lattice = Lattice{{pitch, 0}, {0, 1.0}};
  s.spectrum.lines = {{lambda, 1}};
  s.gaps = {talbot};
  s.grid = {{-pitch / 2, pitch / 2, 25}, {0.2, 0.2, 1}};
  const StudyResult r = StudyPlan::prepare(s).run();
  const int top = static_cast<int>(std::floor(2 * (2 * pi / lambda) * pitch / (2 * pi)));
  for (std::size_t i = 0; i < r.nx(); ++i) {
    cplx u = 0;
    for (int m = -top; m <= top; ++m)
      u += (m == 0 ? width / pitch : std::sin(pi * m * width / pitch) / (pi * m)) * std::polar(1.0, 2 * pi * m * r.x[i] / pitch);
    EXPECT_NEAR(r.at(0, 0, i), std::norm(u), 1e-10) << r.x[i];
  }
}

TEST(FresnelPeriodic, IsTheParaxialSeriesAndShiftsLikeTheFresnelEngine) {
  // At any gap the carpet is Σ c_m e^{i(G_m x − z G_m² / 2k0)} over the orders it carries
  // (|G| ≤ 2 k0), summed here; a tilted direction moves it by gap × θ toward smaller x, as
  // the Fresnel engine's shift does: U_θ(x) = U_0(x + z θ), here two grid steps.
  const double pitch = 4.0, width = 1.5, z = 25, k0 = 2 * pi / lambda;
  auto carpet = [&](double theta) {
    StudyDefinition s;
    s.mask.shapes = {Rectangle{-width / 2, width / 2, -0.5, 0.5, {1, 0}}};
    s.mask.lattice = Lattice{{pitch, 0}, {0, 1.0}};
    s.spectrum.lines = {{lambda, 1}};
    s.source.shape = SourceShape::points;
    s.source.points = {{theta, 0, 1}};
    s.gaps = {z};
    s.grid = {{-pitch, pitch, 33}, {0, 0, 1}};
    return StudyPlan::prepare(s).run();
  };
  const StudyResult flat = carpet(0.0), tilted = carpet(0.5 / z);
  const int top = static_cast<int>(std::floor(2 * k0 * pitch / (2 * pi)));
  for (std::size_t i = 0; i < flat.nx(); ++i) {
    cplx u = 0;
    for (int m = -top; m <= top; ++m) {
      const double g = 2 * pi * m / pitch;
      u += (m == 0 ? width / pitch : std::sin(pi * m * width / pitch) / (pi * m)) * std::polar(1.0, g * flat.x[i] - z * g * g / (2 * k0));
    }
    EXPECT_NEAR(flat.at(0, 0, i), std::norm(u), 1e-10) << flat.x[i];
    if (i + 2 < flat.nx()) {
      EXPECT_NEAR(tilted.at(0, 0, i), flat.at(0, 0, i + 2), 1e-10) << flat.x[i];
    }
  }
}

}  // namespace

#include "resist/resist.h"

namespace {

using namespace proxsim;

TEST(ExactResist, HoleDiameterOnTheMapMeetsARootOfTheExactIntensity) {
  // A 4 µm circular opening at 10 µm: the measured hole (placed on the map by cubic
  // interpolation) against bisection on the exact intensity at single points along x.
  StudyDefinition s;
  s.model = Model::exact;
  s.mask.shapes = {Circle{{0, 0}, 2.0, {1, 0}}};
  s.spectrum.lines = {{lambda, 1}};
  s.gaps = {10.0};
  s.grid = {{-4, 4, 81}, {-4, 4, 81}};
  Resist resist;
  resist.threshold = 0.5;
  resist.doses = {1.0};
  s.resist = resist;
  Measurement hole;
  hole.name = "hole";
  hole.feature = Feature::hole;
  hole.at = Point{0, 0};
  s.measurements = {hole};
  const StudyPlan plan = StudyPlan::prepare(s);
  const StudyResult maps = plan.run();
  const ResistResults measured = measure_study(plan, maps);
  ASSERT_EQ(measured.cd.rows.size(), 1u);
  // The edge on the +x axis, where I = 0.5, from the inside (bright) outward.
  double inside = 0.5, outside = 3.5;
  for (int k = 0; k < 50; ++k) {
    const double middle = 0.5 * (inside + outside), y = 0;
    double value = 0;
    plan.intensity_at(0, &middle, &y, 1, &value);
    (value >= 0.5 ? inside : outside) = middle;
  }
  EXPECT_NEAR(measured.cd.rows[0].diameter_x, 2 * inside, 2e-3);
}

}  // namespace

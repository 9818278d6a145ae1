// The exact model's plane-wave kernel: the AVX2 kernel held to its portable twin bit for bit,
// the twin against the propagator written with the library's functions, the kernels' cosine
// and sine against std::cos and std::sin, and finite maps the same to the bit whatever the
// number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "exact/plane_wave_kernel.h"
#include "proxsim/study.hpp"

namespace {

using cplx = std::complex<double>;
using proxsim::exact::plane_wave_kernel;
constexpr double pi = 3.14159265358979323846;

// The distance in units in the last place between two doubles of the same sign.
std::int64_t ulps(double a, double b) {
  std::int64_t ia, ib;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  if (ia < 0) ia = std::numeric_limits<std::int64_t>::min() - ia;
  if (ib < 0) ib = std::numeric_limits<std::int64_t>::min() - ib;
  return ia > ib ? ia - ib : ib - ia;
}

TEST(PlaneWaveSinCos, WithinTwoUlpAndTwoPointThreeEMinusSixteenOfTheLibrary) {
  // Seeded arguments spread evenly in log over the reduction's range, and the points where
  // it is hardest: near multiples of π/4 (the polynomial's ends) and π/2 (the quadrants' seams).
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> exponent(-30.0, std::log2(0x1p20 * pi / 2)), unit(-1.0, 1.0);
  std::vector<double> phis = {0.0, -0.0, 1e-300, pi / 4, pi / 2, pi, 0x1p20 * pi / 2};
  for (int k = 0; k < 400000; ++k) phis.push_back(std::exp2(exponent(random)) * (k % 7 == 0 ? -1 : 1));
  for (int j = 1; j < 20000; ++j) {
    const double seam = j * (pi / 4) * (1 + 37 * (j % 5));
    for (int step = -3; step <= 3; ++step) phis.push_back(std::nextafter(seam, seam + step) + step * 1e-9 * unit(random));
  }
  std::int64_t worst_ulps = 0;
  double worst_absolute = 0;
  for (double phi : phis) {
    double c, s;
    proxsim::exact::propagator_sincos(phi, c, s);
    const double cl = std::cos(phi), sl = std::sin(phi);
    worst_absolute = std::max({worst_absolute, std::fabs(c - cl), std::fabs(s - sl)});
    // In ulp where the value is not a rounding of a zero crossing, whose relative error only
    // says how well the argument itself is known.
    if (std::fabs(cl) > 1e-6) worst_ulps = std::max(worst_ulps, ulps(c, cl));
    if (std::fabs(sl) > 1e-6) worst_ulps = std::max(worst_ulps, ulps(s, sl));
  }
  EXPECT_LE(worst_ulps, 2);
  EXPECT_LE(worst_absolute, 2.3e-16);
  // Beyond the reduction and for what is not a number: the library's own values.
  for (double phi : {0x1p21 * pi, 1e300, -1e30, std::numeric_limits<double>::infinity(), std::nan("")}) {
    double c, s;
    proxsim::exact::propagator_sincos(phi, c, s);
    const double cl = std::cos(phi), sl = std::sin(phi);
    EXPECT_EQ(0, std::memcmp(&c, &cl, sizeof c)) << phi;
    EXPECT_EQ(0, std::memcmp(&s, &sl, sizeof s)) << phi;
  }
}

// A row of the series as the engine meets it: wavevectors through the propagating disc, its
// rim and the evanescent ring beyond, with boundary values planted among them.
struct Row {
  std::vector<cplx> s, factor, out;
  std::vector<double> kx;
  double ky_squared, k0_squared, gap;
};

Row random_row(std::mt19937_64& random, std::size_t count) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double k0 = 2 * pi / (0.3 + 0.2 * (unit(random) + 1));
  const double gaps[] = {30.0, 0.5, 2e3, 0.0, 5e4, -3.0};
  Row row;
  row.gap = gaps[random() % 6];
  const double ky = k0 * unit(random) * (random() % 4 == 0 ? 1.2 : 0.9);
  row.ky_squared = ky * ky;
  row.k0_squared = k0 * k0;
  for (std::size_t e = 0; e < count; ++e) {
    row.s.push_back({unit(random), unit(random)});
    row.factor.push_back({unit(random), unit(random)});
    row.out.push_back({unit(random), unit(random)});
    double kx = 1.3 * k0 * unit(random);
    switch (random() % 16) {
      case 0: kx = std::sqrt(std::fabs(row.k0_squared - row.ky_squared)); break;  // on the rim
      case 1: kx = k0; break;
      case 2: kx = 0; break;
      case 3: kx = std::nan(""); break;
      case 4: kx = std::numeric_limits<double>::infinity(); break;
      case 5: kx = -0.0; break;
      default: break;
    }
    row.kx.push_back(kx);
  }
  return row;
}

bool same_bits(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  // memcmp of no bytes is fine, but not with the null pointer an empty vector may give.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0);
}

TEST(PlaneWaveKernel, Avx2GivesThePortableBits) {
  const plane_wave_kernel avx2 = proxsim::exact::plane_wave_kernel_named("avx2");
  if (!avx2) GTEST_SKIP() << "this CPU has no AVX2";
  const plane_wave_kernel portable = proxsim::exact::plane_wave_kernel_named("portable");
  std::mt19937_64 random(77);
  for (int trial = 0; trial < 3000; ++trial) {
    // Lengths across the four-wide steps and their tails.
    const Row row = random_row(random, static_cast<std::size_t>(trial % 41) + (trial % 97 == 0 ? 4000 : 0));
    for (bool with_factor : {false, true}) {
      std::vector<cplx> a = row.out, b = row.out;
      const cplx* factor = with_factor ? row.factor.data() : nullptr;
      portable(row.s.data(), row.kx.data(), factor, row.kx.size(), row.ky_squared, row.k0_squared, row.gap, a.data());
      avx2(row.s.data(), row.kx.data(), factor, row.kx.size(), row.ky_squared, row.k0_squared, row.gap, b.data());
      ASSERT_TRUE(same_bits(a, b)) << "trial " << trial << (with_factor ? " with a factor" : "");
    }
  }
}

TEST(PlaneWaveKernel, AddsEachPlaneWaveCarriedByTheExactPropagator) {
  // out + s exp(i z √(k0² − q²)) f, or s exp(−z √(q² − k0²)) f past the rim, from std::polar
  // and std::exp: the kernel's sums differ from it by roundings only.
  std::mt19937_64 random(5);
  for (int trial = 0; trial < 200; ++trial) {
    Row row = random_row(random, 64);
    for (double& kx : row.kx)
      if (!std::isfinite(kx)) kx = 0.5;
    std::vector<cplx> out = row.out;
    proxsim::exact::fastest_plane_wave_kernel()(row.s.data(), row.kx.data(), row.factor.data(), row.kx.size(),
                                                row.ky_squared, row.k0_squared, row.gap, out.data());
    for (std::size_t e = 0; e < out.size(); ++e) {
      const double q2 = row.kx[e] * row.kx[e] + row.ky_squared;
      const cplx h = q2 <= row.k0_squared ? std::polar(1.0, row.gap * std::sqrt(row.k0_squared - q2))
                                          : cplx(std::exp(-row.gap * std::sqrt(q2 - row.k0_squared)), 0.0);
      const cplx expected = row.out[e] + row.s[e] * h * row.factor[e];
      const double scale = 1 + std::abs(row.s[e] * h * row.factor[e]);
      EXPECT_NEAR(out[e].real(), expected.real(), 1e-15 * scale) << trial << " " << e;
      EXPECT_NEAR(out[e].imag(), expected.imag(), 1e-15 * scale) << trial << " " << e;
    }
  }
}

TEST(ExactFiniteMap, SameBitsOnAnyNumberOfThreads) {
  // Holes and a ring of an oblique polygon under a tilted disc, two lines and two gaps, large
  // enough to go through the transforms: the directions' maps add in one order.
  proxsim::StudyDefinition s;
  s.model = proxsim::Model::exact;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) s.mask.shapes.push_back(proxsim::Rectangle{4.0 * i - 1, 4.0 * i + 1, 4.0 * j - 1, 4.0 * j + 1, {1, 0}});
  s.mask.shapes.push_back(proxsim::Circle{{11, 3}, 1.5, {1, 0}});
  s.spectrum.lines = {{0.365, 1}, {0.405, 0.5}};
  s.source.shape = proxsim::SourceShape::disc;
  s.source.half_angle = 0.02;
  s.source.tolerance = 1e-2;  // a small margin, so that the test stays quick
  s.gaps = {3.0, 6.0};
  s.grid.x = {-12, 14, 131};
  s.grid.y = {-10, 10, 101};
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(s);
  ASSERT_NE(plan.summary().find("transforms"), std::string::npos) << plan.summary();
  std::vector<double> first;
  for (int threads : {1, 3, 8}) {
    proxsim::RunOptions options;
    options.threads = threads;
    const std::vector<double> map = plan.run(options).intensity;
    if (first.empty()) {
      first = map;
      continue;
    }
    ASSERT_EQ(map.size(), first.size());
    EXPECT_EQ(0, std::memcmp(map.data(), first.data(), map.size() * sizeof(double))) << threads << " threads";
  }
}

}  // namespace

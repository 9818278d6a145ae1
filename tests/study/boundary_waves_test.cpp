// The paraxial estimate's boundary waves read from their tables against the same waves from
// the Fresnel integrals, over the whole reach, on both sides of the corner and across it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "fresnel_model/boundary_waves.h"

namespace {

using proxsim::study::BoundaryWaves;

struct Factors {
  std::vector<double> fresnel_re, fresnel_im, exact_re, exact_im;
};

Factors read(const BoundaryWaves& waves, const std::vector<double>& d) {
  Factors f{std::vector<double>(d.size()), std::vector<double>(d.size()), std::vector<double>(d.size()),
            std::vector<double>(d.size())};
  waves.factors(d.data(), d.size(), f.fresnel_re.data(), f.fresnel_im.data(), f.exact_re.data(), f.exact_im.data());
  return f;
}

TEST(BoundaryWaves, TablesReadTheFresnelIntegralsWithinTheirStatedError) {
  for (double z : {1.0, 30.0, 100.0}) {
    const double wavelength = 0.365;
    const BoundaryWaves direct(wavelength, z, 0, BoundaryWaves::Reading::direct);
    const BoundaryWaves tables(wavelength, z, 0, BoundaryWaves::Reading::tables);
    ASSERT_TRUE(tables.tabulated());
    ASSERT_FALSE(direct.tabulated());
    // Distances that fall anywhere between nodes, over both sides and past the reach.
    std::vector<double> d;
    for (int k = -40000; k <= 40000; ++k) d.push_back(3.2 * z * k / 40000.0 + 1e-7 * z * std::sin(k));
    d.push_back(0.0);
    const Factors a = read(direct, d), b = read(tables, d);
    double worst = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
      // Against the boundary wave's own size, |factor − ℓ| (ℓ = ±(1 + i)/2), with the
      // wave's 1/(π s r) tail bounded below by its value at the reach.
      const double lit = d[i] > 0 ? 0.5 : d[i] < 0 ? -0.5 : 0.0;
      const double size = std::max(std::hypot(a.fresnel_re[i] - lit, a.fresnel_im[i] - lit), 1e-3);
      worst = std::max({worst, std::hypot(a.fresnel_re[i] - b.fresnel_re[i], a.fresnel_im[i] - b.fresnel_im[i]) / size,
                        std::hypot(a.exact_re[i] - b.exact_re[i], a.exact_im[i] - b.exact_im[i]) / size});
    }
    EXPECT_LT(worst, 2e-5) << "gap " << z;
  }
}

TEST(BoundaryWaves, AreOddAndCarryNothingPastTheReachOrOnTheEdge) {
  const double z = 20, wavelength = 0.365;
  for (auto reading : {BoundaryWaves::Reading::direct, BoundaryWaves::Reading::tables}) {
    const BoundaryWaves waves(wavelength, z, 0, reading);
    const std::vector<double> d = {0.0, 1.3, -1.3, 17.0, -17.0, 3.5 * z, -3.5 * z};
    const Factors f = read(waves, d);
    EXPECT_EQ(f.fresnel_re[0], 0.0);
    EXPECT_EQ(f.exact_im[0], 0.0);
    for (std::size_t i : {1u, 3u}) {
      EXPECT_DOUBLE_EQ(f.fresnel_re[i], -f.fresnel_re[i + 1]);
      EXPECT_DOUBLE_EQ(f.exact_im[i], -f.exact_im[i + 1]);
    }
    // Past the reach the factor is the quadrant's geometric part alone, ±(1 + i)/2.
    EXPECT_EQ(f.fresnel_re[5], 0.5);
    EXPECT_EQ(f.exact_im[6], -0.5);
    // Close to the edge the exact wave is the Fresnel one: g(r) = 1 − O(r²/z²).
    EXPECT_NEAR(f.exact_re[1], f.fresnel_re[1], 5e-3);
  }
}

}  // namespace

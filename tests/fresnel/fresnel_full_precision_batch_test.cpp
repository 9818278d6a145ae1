// The vector kernels of fresnel_full_precision_batch against the scalar fresnel_full_precision, bit for
// bit, for every kernel this build and CPU offer: a seeded sweep over all magnitudes and
// both signs, and the places where a lane's path changes (range joints, node midpoints,
// the quarter turns of the phase, special values), in batches of every awkward length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fresnel/fresnel_full_precision.h"
#include "fresnel/fresnel_full_precision_kernels.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// x and its neighbours a few ulps either way.
void add_with_neighbours(std::vector<double>* xs, double x) {
  double below = x, above = x;
  xs->push_back(x);
  for (int i = 0; i < 3; ++i) {
    below = std::nextafter(below, -inf);
    above = std::nextafter(above, inf);
    xs->push_back(below);
    xs->push_back(above);
  }
}

std::vector<double> joint_arguments() {
  std::vector<double> xs;
  const double joints[] = {0.5625, 6.0, 67108864.0 /* 2^26, end of the vector large path */,
                           18014398509481984.0 /* 2^54 */, 20.0, 60.0};
  for (double j : joints) add_with_neighbours(&xs, j);
  // Taylor nodes k/8 and the midpoints where the nearest node changes.
  for (int k = 5; k <= 48; ++k) {
    add_with_neighbours(&xs, k / 8.0);
    add_with_neighbours(&xs, (k + 0.5) / 8.0);
  }
  // Large arguments whose phase x^2 / 2 (mod 2) lies on a quarter turn boundary, where
  // the reduction's floor and the swap of sine and cosine change: x^2 = 4m + j / 2.
  for (int m = 9; m < 400; m += 37)
    for (int j = 0; j < 8; ++j) add_with_neighbours(&xs, std::sqrt(4.0 * m + j * 0.5));
  const double specials[] = {0.0,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             0x1p-200,
                             std::numeric_limits<double>::max(),
                             inf,
                             std::numeric_limits<double>::quiet_NaN()};
  for (double v : specials) xs.push_back(v);
  const std::size_t n = xs.size();
  for (std::size_t i = 0; i < n; ++i) xs.push_back(-xs[i]);
  return xs;
}

// Log-uniform magnitudes over the whole double range, uniform ones over 0..60 (a run's
// offsets), both signs, shuffled so that every batch mixes the ranges.
std::vector<double> sweep_arguments() {
  std::mt19937_64 rng(88);
  std::uniform_real_distribution<double> exponent(-1074.0, 1023.0);
  std::uniform_real_distribution<double> offset(0.0, 60.0);
  std::bernoulli_distribution negative(0.5);
  std::vector<double> xs;
  for (int i = 0; i < 3000; ++i) {
    const double x = i % 2 ? std::exp2(exponent(rng)) : offset(rng);
    xs.push_back(negative(rng) ? -x : x);
  }
  return xs;
}

class FresnelExactBatch : public ::testing::TestWithParam<fresnel_full_precision_kernel> {};

typedef std::function<void(const double*, int, double*, double*)> batch_function;

// Runs the arguments through the batch function in consecutive batches of the given
// lengths (cycling) and compares every result with the scalar function's bits.
void expect_scalar_bits(const batch_function& batch, const std::vector<double>& xs,
                        const std::vector<int>& lengths) {
  std::vector<double> c(xs.size()), s(xs.size());
  std::size_t start = 0;
  for (std::size_t b = 0; start < xs.size(); ++b) {
    const int want = lengths[b % lengths.size()];
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(want), xs.size() - start));
    batch(xs.data() + start, n, c.data() + start, s.data() + start);
    start += static_cast<std::size_t>(n);
  }
  for (std::size_t k = 0; k < xs.size(); ++k) {
    double ce, se;
    fresnel_full_precision(xs[k], &ce, &se);
    ASSERT_EQ(bits_of(c[k]), bits_of(ce)) << "C(" << xs[k] << ") at " << k;
    ASSERT_EQ(bits_of(s[k]), bits_of(se)) << "S(" << xs[k] << ") at " << k;
  }
}

const std::vector<int> batch_lengths = {64, 1, 3, 63, 65, 7, 200, 2, 64, 5};

batch_function through(fresnel_full_precision_kernel kernel) {
  return [kernel](const double* x, int count, double* c, double* s) {
    fresnel_full_precision_batch_with(kernel, x, count, c, s);
  };
}

TEST_P(FresnelExactBatch, GivesTheScalarBitsAtEveryJoint) {
  if (!fresnel_full_precision_kernel_available(GetParam())) GTEST_SKIP() << "kernel not available here";
  expect_scalar_bits(through(GetParam()), joint_arguments(), batch_lengths);
}

TEST_P(FresnelExactBatch, GivesTheScalarBitsOverASeededSweep) {
  if (!fresnel_full_precision_kernel_available(GetParam())) GTEST_SKIP() << "kernel not available here";
  expect_scalar_bits(through(GetParam()), sweep_arguments(), batch_lengths);
}

std::string kernel_name(const ::testing::TestParamInfo<fresnel_full_precision_kernel>& kernel) {
  static const char* const names[] = {"portable", "avx2", "avx512"};
  return names[kernel.param];
}

INSTANTIATE_TEST_SUITE_P(Kernels, FresnelExactBatch,
                         ::testing::Values(fresnel_full_precision_kernel_portable, fresnel_full_precision_kernel_avx2,
                                           fresnel_full_precision_kernel_avx512),
                         kernel_name);

// The dispatching entry point, whichever kernel it picks; a zero-length batch writes
// nothing.
TEST(FresnelExactBatchDispatch, GivesTheScalarBits) {
  std::vector<double> xs = joint_arguments();
  const std::vector<double> sweep = sweep_arguments();
  xs.insert(xs.end(), sweep.begin(), sweep.end());
  expect_scalar_bits(fresnel_full_precision_batch, xs, batch_lengths);
  double c = 7.0, s = 7.0;
  fresnel_full_precision_batch(nullptr, 0, &c, &s);
  EXPECT_EQ(c, 7.0);
  EXPECT_EQ(s, 7.0);
}

}  // namespace

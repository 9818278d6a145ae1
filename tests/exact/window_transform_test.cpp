// The window of a transform made of P transforms of Q points and P products per output
// (window_transform.h), held to the direct sum over every point of the period, for windows
// within one of the Q-point pieces, across the period's end, longer than Q and than the
// period itself, and of one point.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <random>
#include <vector>

#include "exact/window_transform.h"
#include "waves/fft_plans.h"

namespace {

using proxsim::exact::WindowLength;
using proxsim::exact::WindowTransform;
using complex = std::complex<double>;

TEST(WindowTransform, GivesTheDirectSumOverThePeriod) {
  const struct {
    std::size_t at_least, count;
    long first;
  } cases[] = {
      {6059, 412, -200},  // the line/space example's rows: 3 × 2048
      {1043, 530, -265},  // a window of half the period
      {3000, 700, 2990},  // across the period's end
      {100, 300, 7},      // longer than the period: every output again and again
      {64, 1, 0},         // one transform, one output
  };
  std::mt19937 random(27);
  std::normal_distribution<double> normal;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_least);
    const WindowLength length = WindowTransform::length_for(c.at_least, c.count);
    ASSERT_GE(length.n(), c.at_least);
    ASSERT_LE(length.q, 2048u);
    const std::size_t n = length.n();
    proxsim::waves::FftBuffer x = proxsim::waves::fft_buffer(n), scratch = proxsim::waves::fft_buffer(n);
    for (std::size_t m = 0; m < n; ++m) x[m] = {normal(random), normal(random)};
    const std::vector<complex> kept(x.get(), x.get() + n);
    std::vector<complex> got(c.count), want(c.count);
    WindowTransform(length, c.first, c.count).execute(x.get(), scratch.get(), got.data());
    proxsim::exact::window_transform_direct(x.get(), n, c.first, c.count, want.data());
    double scale = 0;
    for (const complex& w : want) scale = std::max(scale, std::abs(w));
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_LE(std::abs(got[i] - want[i]), 1e-13 * scale) << "output " << i;
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), x.get())) << "the input changed";
  }
}

}  // namespace

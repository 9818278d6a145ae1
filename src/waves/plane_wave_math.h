// The constants of the exact model's inner loop (plane_wave_kernel.h), shared by its kernels;
// the twin (plane_wave_kernel_portable.cpp) writes out the arithmetic they all follow.
//
// The phase's cosine and sine: Cody–Waite reduction φ = j π/2 + r, |r| ≤ π/4 (π/2 split into
// C1 + C2 + C3, C1 and C2 of 30 significant bits, so that j C1 and j C2 are exact for
// |j| < 2^23 and the reduction keeps 113 bits of π/2), then the Taylor series
//   sin r = r + r³ Σ_{k=1..7} (−1)^k r^{2k−2} / (2k+1)!,   cos r = 1 + Σ_{k=1..8} (−1)^k r^{2k} / (2k)!,
// whose first omitted terms, r^19/19! and r^18/18!, stay below 2e-18 for |r| ≤ π/4: the
// error is the rounding of the Horner sums, within 2 ulp of the result and 2.3e-16
// absolutely (tests/exact/plane_wave_kernel_test.cpp measures both against std::sin and
// std::cos). The quadrant j mod 4 swaps and negates the two. Beyond |φ| = 2^20 π/2 (a gap
// of 10⁵ wavelengths) and for NaN the library's std::cos and std::sin are used instead.
#pragma once

#include "platform/numbers.h"

namespace proxsim::waves {
namespace {

constexpr double half_pi_1 = 0x1.921fb54p+0;        // π/2, its first 30 bits
constexpr double half_pi_2 = 0x1.10b46118p-30;      // the next 30
constexpr double half_pi_3 = 0x1.313198a2e037p-61;  // the rest, rounded
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;
// Adding 1.5 · 2^52 rounds to the nearest integer (ties to even) and leaves it, two's
// complement, in the low bits of the mantissa: the quadrant is those bits' last two.
constexpr double round_shift = 0x1.8p52;
constexpr double reduction_limit = 0x1p20 * (pi / 2);

// The Taylor coefficients, (−1)^k / n!, rounded once at compile time.
constexpr double sin_3 = -1.0 / 6, sin_5 = 1.0 / 120, sin_7 = -1.0 / 5040, sin_9 = 1.0 / 362880,
                 sin_11 = -1.0 / 39916800, sin_13 = 1.0 / 6227020800.0, sin_15 = -1.0 / 1307674368000.0,
                 sin_17 = 1.0 / 355687428096000.0;
constexpr double cos_2 = -1.0 / 2, cos_4 = 1.0 / 24, cos_6 = -1.0 / 720, cos_8 = 1.0 / 40320,
                 cos_10 = -1.0 / 3628800, cos_12 = 1.0 / 479001600, cos_14 = -1.0 / 87178291200.0,
                 cos_16 = 1.0 / 20922789888000.0;

}  // namespace
}  // namespace proxsim::waves

// The AVX2 plane-wave kernel: four plane waves per step, every operation of the twin's
// (plane_wave_math.h) done lane by lane in the same order with separate multiplies and adds
// (no fused ones, which would round differently), so the bits are the twin's. A group of four
// with an evanescent wave, an argument beyond the reduction or a NaN goes to the twin itself,
// as does the tail.
#include <cstddef>

#include "plane_wave_kernel.h"

#if defined(PROXSIM_HAVE_X86_KERNELS)
#include <immintrin.h>

#include "waves/plane_wave_math.h"

namespace proxsim::exact {

using namespace waves;

namespace {

inline __m256d horner(__m256d z, __m256d p, double c) { return _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(c)); }

// (re, im) pairs times the complex numbers whose real parts are in c and imaginary parts in
// n, both already laid out as (c0, c0, c1, c1): (a c − b n, b c + a n).
inline __m256d times(__m256d pairs, __m256d c, __m256d n) {
  const __m256d swapped = _mm256_permute_pd(pairs, 0x5);
  return _mm256_addsub_pd(_mm256_mul_pd(pairs, c), _mm256_mul_pd(swapped, n));
}

// cos φ and sin φ of four phases, as reduced_sincos in the twin.
inline void sincos4(__m256d phi, __m256d& cosine, __m256d& sine) {
  const __m256d shift = _mm256_set1_pd(round_shift);
  const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(phi, _mm256_set1_pd(two_over_pi)), shift);
  const __m256d j = _mm256_sub_pd(shifted, shift);
  const __m256d r = _mm256_sub_pd(
      _mm256_sub_pd(_mm256_sub_pd(phi, _mm256_mul_pd(j, _mm256_set1_pd(half_pi_1))), _mm256_mul_pd(j, _mm256_set1_pd(half_pi_2))),
      _mm256_mul_pd(j, _mm256_set1_pd(half_pi_3)));
  const __m256d z = _mm256_mul_pd(r, r);
  __m256d ps = _mm256_set1_pd(sin_17);
  ps = horner(z, ps, sin_15);
  ps = horner(z, ps, sin_13);
  ps = horner(z, ps, sin_11);
  ps = horner(z, ps, sin_9);
  ps = horner(z, ps, sin_7);
  ps = horner(z, ps, sin_5);
  ps = horner(z, ps, sin_3);
  const __m256d sin_r = _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, z), ps));
  __m256d pc = _mm256_set1_pd(cos_16);
  pc = horner(z, pc, cos_14);
  pc = horner(z, pc, cos_12);
  pc = horner(z, pc, cos_10);
  pc = horner(z, pc, cos_8);
  pc = horner(z, pc, cos_6);
  pc = horner(z, pc, cos_4);
  pc = horner(z, pc, cos_2);
  const __m256d cos_r = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(z, pc));
  // The quadrant from the low bits of the shifted argument: bit 0 swaps, bit 1 negates
  // the sine, bit 1 of j + 1 the cosine (sign flips, exact as the twin's unary minus).
  const __m256i one = _mm256_set1_epi64x(1), two = _mm256_set1_epi64x(2);
  const __m256i quadrant = _mm256_castpd_si256(shifted);
  const __m256d swap = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(quadrant, one), one));
  const __m256d sine_sign = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(quadrant, two), 62));
  const __m256d cosine_sign = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(_mm256_add_epi64(quadrant, one), two), 62));
  sine = _mm256_xor_pd(_mm256_blendv_pd(sin_r, cos_r, swap), sine_sign);
  cosine = _mm256_xor_pd(_mm256_blendv_pd(cos_r, sin_r, swap), cosine_sign);
}

// The four plane waves from e on, whose phases the caller has found in range.
template <bool with_factor>
inline void add_four(const double* sp, const double* fp, __m256d phi, std::size_t e, double* o) {
  __m256d cosine, sine;
  sincos4(phi, cosine, sine);
  // Lanes (0, 1) and (2, 3) against the interleaved complex numbers.
  const __m256d c01 = _mm256_permute4x64_pd(cosine, 0x50), c23 = _mm256_permute4x64_pd(cosine, 0xFA);
  const __m256d n01 = _mm256_permute4x64_pd(sine, 0x50), n23 = _mm256_permute4x64_pd(sine, 0xFA);
  __m256d v01 = times(_mm256_loadu_pd(sp + 2 * e), c01, n01);
  __m256d v23 = times(_mm256_loadu_pd(sp + 2 * e + 4), c23, n23);
  if (with_factor) {
    const __m256d f01 = _mm256_loadu_pd(fp + 2 * e), f23 = _mm256_loadu_pd(fp + 2 * e + 4);
    v01 = times(v01, _mm256_movedup_pd(f01), _mm256_permute_pd(f01, 0xF));
    v23 = times(v23, _mm256_movedup_pd(f23), _mm256_permute_pd(f23, 0xF));
  }
  _mm256_storeu_pd(o + 2 * e, _mm256_add_pd(_mm256_loadu_pd(o + 2 * e), v01));
  _mm256_storeu_pd(o + 2 * e + 4, _mm256_add_pd(_mm256_loadu_pd(o + 2 * e + 4), v23));
}

template <bool with_factor>
void plane_waves(const std::complex<double>* s, const double* kx, const std::complex<double>* factor, std::size_t count,
                 double ky_squared, double k0_squared, double gap, std::complex<double>* out) {
  const __m256d ky2 = _mm256_set1_pd(ky_squared), k02 = _mm256_set1_pd(k0_squared), z_gap = _mm256_set1_pd(gap);
  const __m256d limit = _mm256_set1_pd(reduction_limit), magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  double* o = reinterpret_cast<double*>(out);
  const double* sp = reinterpret_cast<const double*>(s);
  const double* fp = reinterpret_cast<const double*>(factor);
  // The phases of four plane waves, and whether all four are propagating and in range.
  auto phases = [&](std::size_t e, __m256d& phi) {
    const __m256d k = _mm256_loadu_pd(kx + e);
    const __m256d q2 = _mm256_add_pd(_mm256_mul_pd(k, k), ky2);
    phi = _mm256_mul_pd(z_gap, _mm256_sqrt_pd(_mm256_sub_pd(k02, q2)));
    const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(q2, k02, _CMP_LE_OQ),
                                     _mm256_cmp_pd(_mm256_and_pd(phi, magnitude), limit, _CMP_LE_OQ));
    return _mm256_movemask_pd(ok) == 0xF;
  };
  auto out_of_line = [&](std::size_t e) {
    plane_waves_portable(s + e, kx + e, with_factor ? factor + e : nullptr, 4, ky_squared, k0_squared, gap, out + e);
  };
  std::size_t e = 0;
  // Eight at a time, two independent groups of four, so that the core has two chains of
  // the polynomials in flight; the groups' sums touch different elements.
  for (; e + 8 <= count; e += 8) {
    __m256d phi0, phi1;
    const bool ok0 = phases(e, phi0), ok1 = phases(e + 4, phi1);
    if (__builtin_expect(ok0 && ok1, 1)) {
      add_four<with_factor>(sp, fp, phi0, e, o);
      add_four<with_factor>(sp, fp, phi1, e + 4, o);
      continue;
    }
    if (ok0) add_four<with_factor>(sp, fp, phi0, e, o); else out_of_line(e);
    if (ok1) add_four<with_factor>(sp, fp, phi1, e + 4, o); else out_of_line(e + 4);
  }
  for (; e + 4 <= count; e += 4) {
    __m256d phi;
    if (phases(e, phi))
      add_four<with_factor>(sp, fp, phi, e, o);
    else
      out_of_line(e);
  }
  if (e < count)
    plane_waves_portable(s + e, kx + e, with_factor ? factor + e : nullptr, count - e, ky_squared, k0_squared, gap, out + e);
}

}  // namespace

void plane_waves_avx2(const std::complex<double>* s, const double* kx, const std::complex<double>* factor,
                      std::size_t count, double ky_squared, double k0_squared, double gap, std::complex<double>* out) {
  if (factor)
    plane_waves<true>(s, kx, factor, count, ky_squared, k0_squared, gap, out);
  else
    plane_waves<false>(s, kx, factor, count, ky_squared, k0_squared, gap, out);
}

}  // namespace proxsim::exact
#endif

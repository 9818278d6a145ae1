// The AVX2 kernel: the 2 × 8 block as eight accumulators (two rows, two vectors of four
// columns, real and imaginary), each fed one fused multiply-add per real product in the
// twin's order, so the sums round exactly as the portable kernel's.
#include <cstddef>

#include "fresnel_model/intensity_kernel.h"

#if defined(PROXSIM_HAVE_X86_KERNELS)
#include <immintrin.h>

#define CORNER_SUMS_NAME corner_sums_avx2
#include "fresnel_model/corner_sums_body.h"
#undef CORNER_SUMS_NAME

namespace proxsim::study {

void intensity_block_avx2(const double* p_re, const double* p_im, const double* q_re, const double* q_im,
                          std::size_t depth, double background_re, double background_im, double* out) {
  const __m256d b_re = _mm256_set1_pd(background_re), b_im = _mm256_set1_pd(background_im);
  __m256d re00 = b_re, re01 = b_re, re10 = b_re, re11 = b_re;
  __m256d im00 = b_im, im01 = b_im, im10 = b_im, im11 = b_im;
  // Unrolled so the out-of-order core sees several k at once: each accumulator's two
  // fused multiply-adds per k are a chain, and eight chains just cover the latency.
#pragma GCC unroll 4
  for (std::size_t k = 0; k < depth; ++k) {
    const __m256d qr0 = _mm256_loadu_pd(q_re + 8 * k), qr1 = _mm256_loadu_pd(q_re + 8 * k + 4);
    const __m256d qi0 = _mm256_loadu_pd(q_im + 8 * k), qi1 = _mm256_loadu_pd(q_im + 8 * k + 4);
    const __m256d pr0 = _mm256_broadcast_sd(p_re + 2 * k), pi0 = _mm256_broadcast_sd(p_im + 2 * k);
    const __m256d pr1 = _mm256_broadcast_sd(p_re + 2 * k + 1), pi1 = _mm256_broadcast_sd(p_im + 2 * k + 1);
    // fnmadd(a, b, c) = −(a b) + c rounds once, exactly as fma(−a, b, c).
    re00 = _mm256_fnmadd_pd(pi0, qi0, _mm256_fmadd_pd(pr0, qr0, re00));
    re01 = _mm256_fnmadd_pd(pi0, qi1, _mm256_fmadd_pd(pr0, qr1, re01));
    re10 = _mm256_fnmadd_pd(pi1, qi0, _mm256_fmadd_pd(pr1, qr0, re10));
    re11 = _mm256_fnmadd_pd(pi1, qi1, _mm256_fmadd_pd(pr1, qr1, re11));
    im00 = _mm256_fmadd_pd(pi0, qr0, _mm256_fmadd_pd(pr0, qi0, im00));
    im01 = _mm256_fmadd_pd(pi0, qr1, _mm256_fmadd_pd(pr0, qi1, im01));
    im10 = _mm256_fmadd_pd(pi1, qr0, _mm256_fmadd_pd(pr1, qi0, im10));
    im11 = _mm256_fmadd_pd(pi1, qr1, _mm256_fmadd_pd(pr1, qi1, im11));
  }
  auto square = [](__m256d re, __m256d im) { return _mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im)); };
  _mm256_storeu_pd(out + 0, square(re00, im00));
  _mm256_storeu_pd(out + 4, square(re01, im01));
  _mm256_storeu_pd(out + 8, square(re10, im10));
  _mm256_storeu_pd(out + 12, square(re11, im11));
}

}  // namespace proxsim::study
#endif

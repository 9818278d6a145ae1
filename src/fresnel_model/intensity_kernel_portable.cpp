/*
 * Computes the 2 × 8 intensity block one element at a time in scalar code, and chooses at run time
 * between the portable and AVX2 kernels. Without PROXSIM_HAVE_X86_KERNELS only the portable ones
 * can be chosen.
 */
#include <cmath>
#include <cstring>

#include "fresnel_model/intensity_kernel.h"

// The AVX2 file includes the same body under its own name, so a change there reaches both builds.
#define CORNER_SUMS_NAME corner_sums_portable
#include "fresnel_model/corner_sums_body.h"
#undef CORNER_SUMS_NAME

namespace proxsim::study {

void intensity_block_portable(const double* p_re, const double* p_im, const double* q_re, const double* q_im,
                              std::size_t depth, double background_re, double background_im, double* out) {
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 8; ++c) {
      // Starting from the background makes a depth of 0 give |b|² everywhere.
      double re = background_re, im = background_im;
      for (std::size_t k = 0; k < depth; ++k) {
        const double pr = p_re[2 * k + r], pi = p_im[2 * k + r];
        const double qr = q_re[8 * k + c], qi = q_im[8 * k + c];
        re = std::fma(pr, qr, re);
        re = std::fma(-pi, qi, re);
        im = std::fma(pr, qi, im);
        im = std::fma(pi, qr, im);
      }
      // For example r = 1, c = 3 lands in out[11].
      out[8 * r + c] = re * re + im * im;
    }
}

corner_sums_kernel fastest_corner_sums() {
#if defined(PROXSIM_HAVE_X86_KERNELS)
  if (__builtin_cpu_supports("avx2")) return corner_sums_avx2;
#endif
  return corner_sums_portable;
}

intensity_kernel fastest_intensity_kernel() {
#if defined(PROXSIM_HAVE_X86_KERNELS)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return intensity_block_avx2;
#endif
  return intensity_block_portable;
}

// The name must not be null; an unknown one gives nullptr, just as an unsupported CPU does.
intensity_kernel intensity_kernel_named(const char* name) {
  if (std::strcmp(name, "portable") == 0) return intensity_block_portable;
#if defined(PROXSIM_HAVE_X86_KERNELS)
  if (std::strcmp(name, "avx2") == 0 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return intensity_block_avx2;
#endif
  return nullptr;
}

}  // namespace proxsim::study

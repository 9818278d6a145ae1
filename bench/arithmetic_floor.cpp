// The arithmetic floor of the field: the per-point step alone (8 multiplications,
// 6 additions and 2 halvings per aperture and point) on operands that stay in registers,
// eight doubles per vector, with as many independent accumulators as the kernel keeps.
typedef double vec8 __attribute__((vector_size(64)));

double arithmetic_floor_loop(long apertures, double seed) {
  vec8 re[4], im[4], cy[2], sy[2];
  for (int k = 0; k < 4; ++k) {
    re[k] = vec8{} + seed * k;
    im[k] = vec8{} - seed * k;
  }
  for (int k = 0; k < 2; ++k) {
    cy[k] = vec8{} + 0.25 * seed + k;
    sy[k] = vec8{} + 0.125 * seed - k;
  }
  vec8 cx0 = vec8{} + 0.5, sx0 = vec8{} + 0.375, cx1 = vec8{} + 0.3, sx1 = vec8{} + 0.2;
  vec8 ar = vec8{} + 0.9, ai = vec8{} + 0.1;
  for (long p = 0; p < apertures; ++p) {
    // Two columns by two row vectors: 32 points per aperture, as the AVX-512 kernel.
    for (int c = 0; c < 2; ++c) {
      const vec8 cx = c ? cx1 : cx0, sx = c ? sx1 : sx0;
      for (int r = 0; r < 2; ++r) {
        const vec8 w_re = (cx * sy[r] + sx * cy[r]) * 0.5;
        const vec8 w_im = (sx * sy[r] - cx * cy[r]) * 0.5;
        re[2 * c + r] = (ar * w_re + re[2 * c + r]) - ai * w_im;
        im[2 * c + r] = (ar * w_im + im[2 * c + r]) + ai * w_re;
      }
    }
    __asm__ volatile("" : "+v"(cx0), "+v"(sx0), "+v"(cx1), "+v"(sx1), "+v"(ar), "+v"(ai));
  }
  double sum = 0;
  for (int k = 0; k < 4; ++k)
    for (int l = 0; l < 8; ++l) sum += re[k][l] + im[k][l];
  return sum;
}

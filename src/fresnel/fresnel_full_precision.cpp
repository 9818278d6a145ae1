#include "fresnel/fresnel_full_precision.h"
#include "fresnel/fresnel_full_precision_kernels.h"

#include <cmath>

// C(x) + i S(x) = E(x), the integral of exp(i pi t^2 / 2) from 0 to x, evaluated for
// x >= 0 in three ranges and extended to x < 0 by oddness:
//
//   x < 9/16        the power series, C = x sum c_n x^(4n), S = x^3 sum s_n x^(4n);
//                   its terms fall by a factor above 40 each, so it is accurate to
//                   an ulp or two, relative, down to the subnormals.
//   9/16 <= x < 6   a Taylor expansion about the nearest node x0 = k/8:
//                   E(x0 + h) = E(x0) + exp(i pi x0^2 / 2) J(h), where
//                   J(h) = integral from 0 to h of exp(i pi (x0 t + t^2 / 2)) dt.
//                   E(x0) is stored as a sum of two doubles; |h| <= 1/16, and the
//                   series of J converges like (pi x0 h)^n / n!: its 21st term is
//                   below 1e-18 of J at every node (18 terms would do).
//   6 <= x < 2^54   the auxiliary functions: C = 1/2 + f sin(pi x^2/2) - g cos(pi x^2/2)
//                   and S = 1/2 - f cos(pi x^2/2) - g sin(pi x^2/2), with f and g from
//                   their asymptotic series, whose truncation error there is below
//                   1e-18 of f. The phase pi x^2 / 2 is reduced exactly: x^2 is split
//                   into two doubles and each half is taken modulo 2 with fmod.
//   x >= 2^54       f < 2e-17, so C and S round to 1/2.
//
// Everything is plain double arithmetic (+ - * /, fabs, fmod), with no call to the
// library's sin or cos, so every platform gives the same bits. The constants come from
// the quadruple-precision evaluation in tests/fresnel (fresnel_full_precision_constants prints
// them); against it the results are within 1.4 ulp (3e-16 relative) everywhere, and
// within an ulp outside [9/16, 0.6].

namespace {

#include "fresnel/fresnel_full_precision_data.h"

template <int N>
double horner(const double (&coefficients)[N], double w) {
  double sum = coefficients[N - 1];
  for (int n = N - 2; n >= 0; --n) sum = sum * w + coefficients[n];
  return sum;
}

// sin(pi r) and cos(pi r) for 0 <= r < 2: r = n/2 + t with |t| <= 1/4, and the
// quarter turns n are exact swaps and sign changes.
void sincos_pi(double r, double* s, double* c) {
  const int n = static_cast<int>(r * 2.0 + 0.5);
  const double t = r - static_cast<double>(n) * 0.5;  // exact: r and n/2 are within a factor 2
  const double t2 = t * t;
  const double st = t * horner(sin_pi, t2);
  const double ct = horner(cos_pi, t2);
  switch (n & 3) {
    case 0: *s = st; *c = ct; break;
    case 1: *s = ct; *c = -st; break;
    case 2: *s = -st; *c = -ct; break;
    default: *s = -ct; *c = st; break;
  }
}

// a b = hi + lo exactly (Dekker's product with Veltkamp's split; no fused multiply-add),
// for products that neither overflow nor underflow.
void two_product(double a, double b, double* hi, double* lo) {
  const double a_split = 134217729.0 * a;  // 2^27 + 1
  const double a_hi = a_split - (a_split - a);
  const double a_lo = a - a_hi;
  const double b_split = 134217729.0 * b;
  const double b_hi = b_split - (b_split - b);
  const double b_lo = b - b_hi;
  *hi = a * b;
  *lo = ((a_hi * b_hi - *hi) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo;
}

void fresnel_small(double x, double* c, double* s) {
  const double xx = x * x;
  const double w = xx * xx;
  // C = x + x w (c_1 + c_2 w + ...): the correction is below 1/40 of x.
  *c = x * horner(small_c, w);
  // S = x^3 (pi/6 + w (s_1 + ...)) with x^3 and its product with pi/6 kept exact to
  // the rounding of the sum, which leaves S within an ulp. Where x^3 would fall below
  // the normal range the exact products fail, so x is scaled up by 2^200 and S down by
  // 2^-600 at the end, in a single rounding.
  double xs = x;
  double scale_back = 1.0;
  if (x < 0x1p-200) {
    xs = x * 0x1p200;
    scale_back = 0x1p-600;
  }
  double x2_hi, x2_lo, x3_hi, x3_lo, lead_hi, lead_lo;
  two_product(xs, xs, &x2_hi, &x2_lo);
  two_product(x2_hi, xs, &x3_hi, &x3_lo);
  x3_lo = x3_lo + x2_lo * xs;
  two_product(x3_hi, small_s[0], &lead_hi, &lead_lo);
  double rest = small_s[small_terms - 1];
  for (int n = small_terms - 2; n >= 1; --n) rest = rest * w + small_s[n];
  *s = (lead_hi + (lead_lo + (x3_lo * small_s[0] + x3_hi * (small_s0_lo + w * rest)))) * scale_back;
}

void fresnel_near_node(double x, double* c, double* s) {
  const int k = static_cast<int>(x * 8.0 + 0.5);
  const double x0 = static_cast<double>(k) * 0.125;
  const double h = x - x0;  // exact, by Sterbenz's lemma
  // Scaled Taylor coefficients b_n = a_n h^n of exp(i pi (x0 t + t^2/2)) = sum a_n t^n.
  // Its derivative is i pi (x0 + t) times itself, so a_(n+1) = i pi (x0 a_n + a_(n-1)) / (n+1),
  // that is b_(n+1) = i (p b_n + q b_(n-1)) / (n+1) with p = pi x0 h and q = pi h^2.
  const double p = (pi * x0) * h;
  const double q = (pi * h) * h;
  double b_re[taylor_terms];
  double b_im[taylor_terms];
  b_re[0] = 1.0;
  b_im[0] = 0.0;
  b_re[1] = 0.0;
  b_im[1] = p;
  for (int n = 1; n + 1 < taylor_terms; ++n) {
    const double t_re = p * b_re[n] + q * b_re[n - 1];
    const double t_im = p * b_im[n] + q * b_im[n - 1];
    b_re[n + 1] = -t_im * reciprocal[n + 1];
    b_im[n + 1] = t_re * reciprocal[n + 1];
  }
  // J(h) = h sum b_n / (n+1), summed from the smallest term up.
  double j_re = 0.0;
  double j_im = 0.0;
  for (int n = taylor_terms - 1; n >= 0; --n) {
    j_re = b_re[n] * reciprocal[n + 1] + j_re;
    j_im = b_im[n] * reciprocal[n + 1] + j_im;
  }
  j_re = j_re * h;
  j_im = j_im * h;
  // exp(i pi x0^2 / 2) = exp(i pi k^2 / 128); k^2 is reduced modulo 256 in integers.
  double sp, cp;
  sincos_pi(static_cast<double>((k * k) & 255) / 128.0, &sp, &cp);
  const double* node = nodes[k - node_first];
  *c = node[0] + (node[1] + (cp * j_re - sp * j_im));
  *s = node[2] + (node[3] + (sp * j_re + cp * j_im));
}

void fresnel_large(double x, double* c, double* s) {
  // x^2 = sq_hi + sq_lo exactly, so that x^2 / 2 mod 2 is known to the last bit of the
  // result however large x is; each part is halved (exactly) and reduced with fmod.
  double sq_hi, sq_lo;
  two_product(x, x, &sq_hi, &sq_lo);
  double r = std::fmod(sq_hi * 0.5, 2.0) + std::fmod(sq_lo * 0.5, 2.0);
  if (r < 0.0) r += 2.0;
  if (r >= 2.0) r -= 2.0;
  double sn, cs;
  sincos_pi(r, &sn, &cs);

  const double px = pi * x;
  const double z = px * x;  // pi x^2
  const double u = 1.0 / (z * z);
  const double f = horner(asymptotic_f, u) / px;
  const double g = horner(asymptotic_g, u) / (px * z);
  *c = 0.5 + (f * sn - g * cs);
  *s = 0.5 - (f * cs + g * sn);
}

}  // namespace

void fresnel_full_precision(double x, double* c, double* s) {
  if (x != x) {  // NaN in, NaN out
    *c = x;
    *s = x;
    return;
  }
  const double ax = std::fabs(x);
  double cv, sv;
  if (ax < small_limit) {
    fresnel_small(ax, &cv, &sv);
  } else if (ax < asymptotic_limit) {
    fresnel_near_node(ax, &cv, &sv);
  } else if (ax < rounds_to_half) {
    fresnel_large(ax, &cv, &sv);
  } else {  // infinities included
    cv = 0.5;
    sv = 0.5;
  }
  // Both integrals are odd; -0 gives -0.
  if (std::signbit(x)) {
    cv = -cv;
    sv = -sv;
  }
  *c = cv;
  *s = sv;
}

bool fresnel_full_precision_kernel_available(fresnel_full_precision_kernel kernel) {
  switch (kernel) {
    case fresnel_full_precision_kernel_portable: return true;
#if defined(PROXSIM_HAVE_X86_KERNELS)
    case fresnel_full_precision_kernel_avx2: return __builtin_cpu_supports("avx2");
    case fresnel_full_precision_kernel_avx512: return __builtin_cpu_supports("avx512f");
#endif
    default: return false;
  }
}

bool fresnel_full_precision_batch_with(fresnel_full_precision_kernel kernel, const double* x, int count, double* c,
                              double* s) {
  if (!fresnel_full_precision_kernel_available(kernel)) return false;
  switch (kernel) {
#if defined(PROXSIM_HAVE_X86_KERNELS)
    case fresnel_full_precision_kernel_avx2: fresnel_full_precision_batch_avx2(x, count, c, s); break;
    case fresnel_full_precision_kernel_avx512: fresnel_full_precision_batch_avx512(x, count, c, s); break;
#endif
    default: fresnel_full_precision_batch_portable(x, count, c, s); break;
  }
  return true;
}

// Every kernel gives the same bits, so the widest the CPU offers is taken.
void fresnel_full_precision_batch(const double* x, int count, double* c, double* s) {
#if defined(PROXSIM_HAVE_X86_KERNELS)
  if (__builtin_cpu_supports("avx512f")) {
    fresnel_full_precision_batch_avx512(x, count, c, s);
    return;
  }
  if (__builtin_cpu_supports("avx2")) {
    fresnel_full_precision_batch_avx2(x, count, c, s);
    return;
  }
#endif
  fresnel_full_precision_batch_portable(x, count, c, s);
}

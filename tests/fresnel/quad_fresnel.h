// An independent evaluation of the Fresnel integrals in quadruple precision (113-bit
// __float128, about 34 digits), to check the double-precision functions against and to
// generate the node values they start from. It shares no formula with them except the
// exact reduction of the phase x^2/2 modulo 2:
//   |x| <= 8: Gauss-Legendre quadrature of exp(i pi t^2 / 2), 16 points on each panel
//             of width 1/16 (the phase turns by at most 1.6 rad across a panel, so the
//             rule is exact to far below 1e-30);
//   |x| >  8: the asymptotic expansion 1/2 + f sin - g cos, 1/2 - f cos - g sin, whose
//             smallest term there is about exp(-pi x^2 / 2) < 1e-43.
// A power series, quad_fresnel_series, checks the quadrature for |x| <= 4.
#ifndef PROXSIM_TESTS_FRESNEL_QUAD_FRESNEL_H
#define PROXSIM_TESTS_FRESNEL_QUAD_FRESNEL_H

#include <cmath>

#if defined(__SIZEOF_FLOAT128__)
#define PROXSIM_HAVE_QUAD 1

__extension__ typedef __float128 quad;

namespace quad_fresnel {

// pi as the sum of three doubles, good to about 1e-49.
inline quad pi() {
  return (static_cast<quad>(3.141592653589793) + static_cast<quad>(1.2246467991473532e-16)) +
         static_cast<quad>(-2.9947698097183397e-33);
}

inline quad abs_q(quad v) { return v < 0 ? -v : v; }

// sin(pi r) and cos(pi r) for 0 <= r < 2 (or slightly outside), by quadrant and Taylor.
inline void sincos_pi(quad r, quad* s, quad* c) {
  const quad q = r * 2 + quad(0.5);
  int n = static_cast<int>(std::floor(static_cast<double>(q)));
  while (quad(n) > q) --n;
  while (quad(n + 1) <= q) ++n;
  const quad t = (r - quad(n) / 2) * pi();  // |t| <= pi / 4
  const quad t2 = t * t;
  quad st = 0, ct = 0, term_s = t, term_c = 1;
  for (int k = 1; k <= 40; k += 2) {
    st += term_s;
    ct += term_c;
    term_s = -term_s * t2 / (quad(k + 1) * quad(k + 2));
    term_c = -term_c * t2 / (quad(k) * quad(k + 1));
  }
  switch (((n % 4) + 4) % 4) {
    case 0: *s = st; *c = ct; break;
    case 1: *s = ct; *c = -st; break;
    case 2: *s = -st; *c = -ct; break;
    default: *s = -ct; *c = st; break;
  }
}

// x^2 / 2 modulo 2, exactly up to the last quad bit: x^2 splits into two doubles
// (Dekker), each is reduced exactly with fmod, and their sum fits in a quad.
inline quad half_square_mod2(double x) {
  const double split = 134217729.0 * x;
  const double hi = split - (split - x);
  const double lo = x - hi;
  const double p = x * x;
  const double e = ((hi * hi - p) + 2.0 * hi * lo) + lo * lo;
  quad r = static_cast<quad>(std::fmod(p / 2.0, 2.0)) + static_cast<quad>(std::fmod(e / 2.0, 2.0));
  while (r >= 2) r -= 2;
  while (r < 0) r += 2;
  return r;
}

// Integral of cos and sin(pi t^2 / 2) over [a, b] by 16-point Gauss-Legendre.
inline void gauss_panel(quad a, quad b, quad* ci, quad* si) {
  static quad nodes[16];
  static quad weights[16];
  static bool ready = false;
  if (!ready) {
    const int n = 16;
    for (int i = 0; i < n; ++i) {
      quad z = static_cast<quad>(std::cos(3.141592653589793 * (i + 0.75) / (n + 0.5)));
      quad dp = 0;
      for (int iter = 0; iter < 100; ++iter) {
        quad p0 = 1, p1 = z;
        for (int k = 2; k <= n; ++k) {
          const quad p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        dp = n * (z * p1 - p0) / (z * z - 1);
        const quad dz = p1 / dp;
        z -= dz;
        if (abs_q(dz) < quad(1e-40)) break;
      }
      nodes[i] = z;
      weights[i] = 2 / ((1 - z * z) * dp * dp);
    }
    ready = true;
  }
  const quad mid = (a + b) / 2;
  const quad half = (b - a) / 2;
  quad sc = 0, ss = 0;
  for (int i = 0; i < 16; ++i) {
    const quad t = mid + half * nodes[i];
    quad r = t * t / 2;
    r -= 2 * quad(static_cast<long long>(static_cast<double>(r / 2)));
    while (r >= 2) r -= 2;
    while (r < 0) r += 2;
    quad s, c;
    sincos_pi(r, &s, &c);
    sc += weights[i] * c;
    ss += weights[i] * s;
  }
  *ci = sc * half;
  *si = ss * half;
}

// C(x) and S(x) by quadrature, for |x| <= 12.
inline void fresnel_gauss(double x, quad* c, quad* s) {
  constexpr int panels = 192;  // of width 1/16, up to 12
  static quad cum_c[panels + 1];
  static quad cum_s[panels + 1];
  static bool ready = false;
  if (!ready) {
    cum_c[0] = cum_s[0] = 0;
    for (int j = 0; j < panels; ++j) {
      quad pc, ps;
      gauss_panel(quad(j) / 16, quad(j + 1) / 16, &pc, &ps);
      cum_c[j + 1] = cum_c[j] + pc;
      cum_s[j + 1] = cum_s[j] + ps;
    }
    ready = true;
  }
  const double ax = std::fabs(x);
  const quad sign = x < 0 ? -1 : 1;
  int j = static_cast<int>(ax * 16.0);
  if (j > panels - 1) j = panels - 1;
  quad pc, ps;
  gauss_panel(quad(j) / 16, static_cast<quad>(ax), &pc, &ps);
  *c = sign * (cum_c[j] + pc);
  *s = sign * (cum_s[j] + ps);
}

// C(x) and S(x) from the asymptotic series of f and g, for |x| >= 8 (any finite x).
inline void fresnel_asymptotic(double x, quad* c, quad* s) {
  const double ax = std::fabs(x);
  const quad sign = x < 0 ? -1 : 1;
  const quad xq = static_cast<quad>(ax);
  const quad z = pi() * xq * xq;
  const quad u = 1 / (z * z);
  quad fsum = 0, gsum = 0, tf = 1, tg = 1;
  for (int n = 0; n < 200; ++n) {
    fsum += tf;
    gsum += tg;
    const quad nf = -tf * u * quad(4 * n + 1) * quad(4 * n + 3);
    const quad ng = -tg * u * quad(4 * n + 3) * quad(4 * n + 5);
    if (abs_q(nf) > abs_q(tf) || abs_q(nf) < quad(1e-40)) break;
    tf = nf;
    tg = ng;
  }
  const quad f = fsum / (pi() * xq);
  const quad g = gsum / (pi() * pi() * xq * xq * xq);
  quad sn, cs;
  sincos_pi(half_square_mod2(ax), &sn, &cs);
  *c = sign * (quad(0.5) + f * sn - g * cs);
  *s = sign * (quad(0.5) - f * cs - g * sn);
}

// C(x) and S(x) in quad for any finite double x.
inline void fresnel(double x, quad* c, quad* s) {
  if (std::fabs(x) <= 8.0)
    fresnel_gauss(x, c, s);
  else
    fresnel_asymptotic(x, c, s);
}

// The power series, accurate to about 1e-23 for |x| <= 4 (its largest term there is
// near 1e10); only used to check the quadrature.
inline void fresnel_series(double x, quad* c, quad* s) {
  const quad xq = static_cast<quad>(x);
  const quad a = pi() / 2 * xq * xq;
  // C = x sum (-1)^n a^(2n) / ((2n)! (4n+1)), S = x sum (-1)^n a^(2n+1) / ((2n+1)! (4n+3))
  quad term = xq;  // x a^m / m!
  quad sc = 0, ss = 0;
  for (int m = 0; m < 400; ++m) {
    const quad contribution = term / quad(2 * m + 1);
    switch (m % 4) {
      case 0: sc += contribution; break;
      case 1: ss += contribution; break;
      case 2: sc -= contribution; break;
      default: ss -= contribution; break;
    }
    term = term * a / quad(m + 1);
  }
  *c = sc;
  *s = ss;
}

}  // namespace quad_fresnel

#endif
#endif

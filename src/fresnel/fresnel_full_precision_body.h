// The batch evaluation of the exact Fresnel integrals with FRESNEL_LANES doubles per
// vector. Each kernel file defines FRESNEL_LANES and includes this inside an anonymous
// namespace, so that every instruction set gets its own copy.
//
// The arguments of a batch are sorted by range: those on the Taylor nodes (9/16 <= |x| < 6)
// and those of the asymptotic form (6 <= |x| < 2^26) are gathered into lanes and
// evaluated a vector at a time; the rest (the power series, huge or special arguments,
// 2 or 3 in a hundred in a run) go to the scalar fresnel_full_precision. Every lane performs the
// same IEEE operations in the same order as the scalar code, with its branches turned
// into selects and its integer conversions into exact floors, so a lane's bits are those
// of fresnel_full_precision whatever the width. The including file provides <cmath>, <cstring>
// and fresnel/fresnel_full_precision.h.
#include "fresnel/fresnel_full_precision_data.h"

typedef double lanes __attribute__((vector_size(8 * FRESNEL_LANES)));

inline lanes splat(double a) {
  lanes v;
  for (int i = 0; i < FRESNEL_LANES; ++i) v[i] = a;
  return v;
}

inline lanes load(const double* p) {
  lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(double* p, lanes v) { std::memcpy(p, &v, sizeof v); }

// floor(y) for 0 <= y < 2^51: adding and removing 2^52 rounds to the nearest integer,
// exactly; a step down where that went up. Equals static_cast<int>(y) there.
inline lanes floor_small(lanes y) {
  const lanes m = (y + 0x1p52) - 0x1p52;
  return m > y ? m - 1.0 : m;
}

template <int N>
lanes horner_lanes(const double (&coefficients)[N], lanes w) {
  lanes sum = splat(coefficients[N - 1]);
  for (int n = N - 2; n >= 0; --n) sum = sum * w + coefficients[n];
  return sum;
}

// sincos_pi of fresnel_full_precision.cpp for 0 <= r < 2: the quarter turn n = floor(2r + 1/2)
// in 0..4 (4 is a whole turn) picks the swap and the signs.
inline void sincos_pi_lanes(lanes r, lanes* s, lanes* c) {
  const lanes n = floor_small(r * 2.0 + 0.5);
  const lanes t = r - n * 0.5;
  const lanes t2 = t * t;
  const lanes st = t * horner_lanes(sin_pi, t2);
  const lanes ct = horner_lanes(cos_pi, t2);
  const lanes q = n - floor_small(n * 0.25) * 4.0;
  const auto swap = (q == 1.0) | (q == 3.0);
  const lanes sv = swap ? ct : st;
  const lanes cv = swap ? st : ct;
  *s = q >= 2.0 ? -sv : sv;
  *c = ((q == 1.0) | (q == 2.0)) ? -cv : cv;
}

// Dekker's exact product, as two_product in fresnel_full_precision.cpp.
inline void two_product_lanes(lanes a, lanes b, lanes* hi, lanes* lo) {
  const lanes a_split = 134217729.0 * a;
  const lanes a_hi = a_split - (a_split - a);
  const lanes a_lo = a - a_hi;
  const lanes b_split = 134217729.0 * b;
  const lanes b_hi = b_split - (b_split - b);
  const lanes b_lo = b - b_hi;
  *hi = a * b;
  *lo = ((a_hi * b_hi - *hi) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo;
}

// fresnel_near_node for a vector: x0 the node k/8, r = (k^2 mod 256) / 128, and the
// node's stored C_hi, C_lo, S_hi, S_lo.
inline void near_node_lanes(lanes x, lanes x0, lanes r, const lanes node[4], lanes* c, lanes* s) {
  const lanes h = x - x0;
  const lanes p = (pi * x0) * h;
  const lanes q = (pi * h) * h;
  lanes b_re[taylor_terms];
  lanes b_im[taylor_terms];
  b_re[0] = splat(1.0);
  b_im[0] = splat(0.0);
  b_re[1] = splat(0.0);
  b_im[1] = p;
  for (int n = 1; n + 1 < taylor_terms; ++n) {
    const lanes t_re = p * b_re[n] + q * b_re[n - 1];
    const lanes t_im = p * b_im[n] + q * b_im[n - 1];
    b_re[n + 1] = -t_im * reciprocal[n + 1];
    b_im[n + 1] = t_re * reciprocal[n + 1];
  }
  lanes j_re = splat(0.0);
  lanes j_im = splat(0.0);
  for (int n = taylor_terms - 1; n >= 0; --n) {
    j_re = b_re[n] * reciprocal[n + 1] + j_re;
    j_im = b_im[n] * reciprocal[n + 1] + j_im;
  }
  j_re = j_re * h;
  j_im = j_im * h;
  lanes sp, cp;
  sincos_pi_lanes(r, &sp, &cp);
  *c = node[0] + (node[1] + (cp * j_re - sp * j_im));
  *s = node[2] + (node[3] + (sp * j_re + cp * j_im));
}

// fresnel_large for a vector of 6 <= x < 2^26. There x^2 < 2^53, so fmod(x^2 / 2, 2)
// is x^2/2 - 2 floor(x^2/4) with an exact floor, and |the low half| / 2 < 2 is its own
// remainder.
inline void large_lanes(lanes x, lanes* c, lanes* s) {
  lanes sq_hi, sq_lo;
  two_product_lanes(x, x, &sq_hi, &sq_lo);
  const lanes v = sq_hi * 0.5;
  lanes r = (v - floor_small(v * 0.5) * 2.0) + sq_lo * 0.5;
  r = r < 0.0 ? r + 2.0 : r;
  r = r >= 2.0 ? r - 2.0 : r;
  lanes sn, cs;
  sincos_pi_lanes(r, &sn, &cs);

  const lanes px = pi * x;
  const lanes z = px * x;
  const lanes u = 1.0 / (z * z);
  const lanes f = horner_lanes(asymptotic_f, u) / px;
  const lanes g = horner_lanes(asymptotic_g, u) / (px * z);
  *c = 0.5 + (f * sn - g * cs);
  *s = 0.5 - (f * cs + g * sn);
}

constexpr double vector_large_limit = 67108864.0;  // 2^26
enum { block = 64 };

// The arguments of one range, gathered: |x| with its place in the batch, and for the
// nodes x0, r and the node values, padded to whole vectors.
struct gathered {
  double x[block + FRESNEL_LANES];
  int at[block];
  int count;
};
struct gathered_nodes {
  gathered g;
  double x0[block + FRESNEL_LANES];
  double r[block + FRESNEL_LANES];
  double value[4][block + FRESNEL_LANES];
};

// Results back to their places, with the sign of the argument (both integrals are odd).
inline void scatter(const gathered& g, int first, lanes cv, lanes sv, const double* x, double* c,
                    double* s) {
  for (int i = 0; i < FRESNEL_LANES && first + i < g.count; ++i) {
    const int k = g.at[first + i];
    const bool negative = std::signbit(x[k]);
    c[k] = negative ? -cv[i] : cv[i];
    s[k] = negative ? -sv[i] : sv[i];
  }
}

void batch_block(const double* x, int count, double* c, double* s) {
  gathered large;
  gathered_nodes near;
  large.count = 0;
  near.g.count = 0;
  for (int k = 0; k < count; ++k) {
    const double ax = std::fabs(x[k]);
    if (ax >= asymptotic_limit && ax < vector_large_limit) {
      large.x[large.count] = ax;
      large.at[large.count++] = k;
    } else if (ax >= small_limit && ax < asymptotic_limit) {
      const int n = near.g.count++;
      const int node = static_cast<int>(ax * 8.0 + 0.5);
      near.g.x[n] = ax;
      near.g.at[n] = k;
      near.x0[n] = static_cast<double>(node) * 0.125;
      near.r[n] = static_cast<double>((node * node) & 255) / 128.0;
      for (int j = 0; j < 4; ++j) near.value[j][n] = nodes[node - node_first][j];
    } else {  // the power series, NaN, and what rounds to 1/2
      fresnel_full_precision(x[k], &c[k], &s[k]);
    }
  }
  // Pad the last vectors with harmless arguments; their lanes are never stored.
  for (int i = 0; i < FRESNEL_LANES; ++i) {
    large.x[large.count + i] = asymptotic_limit;
    const int n = near.g.count + i;
    near.g.x[n] = 1.0;
    near.x0[n] = 1.0;
    near.r[n] = 0.0;
    for (int j = 0; j < 4; ++j) near.value[j][n] = 0.0;
  }
  for (int first = 0; first < large.count; first += FRESNEL_LANES) {
    lanes cv, sv;
    large_lanes(load(large.x + first), &cv, &sv);
    scatter(large, first, cv, sv, x, c, s);
  }
  for (int first = 0; first < near.g.count; first += FRESNEL_LANES) {
    const lanes value[4] = {load(near.value[0] + first), load(near.value[1] + first),
                            load(near.value[2] + first), load(near.value[3] + first)};
    lanes cv, sv;
    near_node_lanes(load(near.g.x + first), load(near.x0 + first), load(near.r + first), value, &cv,
                    &sv);
    scatter(near.g, first, cv, sv, x, c, s);
  }
}

void batch_lanes(const double* x, int count, double* c, double* s) {
  for (int start = 0; start < count; start += block) {
    const int n = count - start < block ? count - start : block;
    batch_block(x + start, n, c + start, s + start);
  }
}

#include "fresnel/fresnel_tables.h"

#include <cmath>

#include "run/sim_state.h"

void build_fresnel_tables() {
  sim_state.fresnel_step = 0.02;
  const double d = sim_state.fresnel_step / 2.0;
  double sc = 0.0;
  double ss = 0.0;
  sim_state.fresnel_c[0] = 0.0;
  sim_state.fresnel_s[0] = 0.0;
  // Panel i covers [2i d, (2i + 2) d]. Its nodes are formed by additions, so the last
  // node of one panel and the first of the next may differ in the last bit.
  for (int i = 0; i <= fresnel_panels; ++i) {
    const double t0 = static_cast<double>(2 * i) * d;
    const double t1 = t0 + d;
    const double t2 = t1 + d;
    const double phase0 = ((fresnel_pi * t0) * t0) / 2.0;
    const double phase1 = ((fresnel_pi * t1) * t1) / 2.0;
    const double phase2 = ((fresnel_pi * t2) * t2) / 2.0;
    const double c0 = std::cos(phase0);
    const double c1 = std::cos(phase1);
    const double c2 = std::cos(phase2);
    const double s0 = std::sin(phase0);
    const double s1 = std::sin(phase1);
    const double s2 = std::sin(phase2);
    // Simpson: (f0 + 4 f1 + f2) d / 3, grouped as the tables are defined.
    sc = ((((4.0 * c1) + c0) + c2) * d) / 3.0 + sc;
    ss = ((((4.0 * s1) + s0) + s2) * d) / 3.0 + ss;
    sim_state.fresnel_c[i + 1] = sc;
    sim_state.fresnel_s[i + 1] = ss;
  }
}

double fresnel_table_value(const double* table, double step, double v) {
  double sign;
  double m;
  if (v < 0) {  // -0.0 is not below zero and reads as +0.0
    sign = -1.0;
    m = std::fabs(v);
  } else {
    sign = 1.0;
    m = v;
  }
  const double q = m / step;
  // From 20 on (q >= 1000) the value is the limit 1/2; this also catches quotients far
  // beyond any integer range and infinities, which are never used as an index.
  if (q >= 1000.0) return sign * 0.5;
  if (q != q) return q;  // NaN propagates; it must not index the table
  double whole;
  const double f = std::modf(q, &whole);
  const int k = static_cast<int>(q);
  return sign * (((table[k + 1] - table[k]) * f) + table[k]);
}

double fresnel_c_diff(const double* a, const double* b) {
  const double h = sim_state.fresnel_step;
  const double fa = fresnel_table_value(sim_state.fresnel_c, h, *a);
  const double fb = fresnel_table_value(sim_state.fresnel_c, h, *b);
  return fb - fa;
}

double fresnel_s_diff(const double* a, const double* b) {
  const double h = sim_state.fresnel_step;
  const double fa = fresnel_table_value(sim_state.fresnel_s, h, *a);
  const double fb = fresnel_table_value(sim_state.fresnel_s, h, *b);
  return fb - fa;
}

namespace {

// F(v) on both tables, by the steps of fresnel_table_value.
inline void table_values(double v, double step, double* c, double* s) {
  double sign;
  double m;
  if (v < 0) {
    sign = -1.0;
    m = std::fabs(v);
  } else {
    sign = 1.0;
    m = v;
  }
  const double q = m / step;
  if (q >= 1000.0) {
    *c = sign * 0.5;
    *s = sign * 0.5;
    return;
  }
  if (q != q) {
    *c = q;
    *s = q;
    return;
  }
  double whole;
  const double f = std::modf(q, &whole);
  const int k = static_cast<int>(q);
  const double* C = sim_state.fresnel_c;
  const double* S = sim_state.fresnel_s;
  *c = sign * (((C[k + 1] - C[k]) * f) + C[k]);
  *s = sign * (((S[k + 1] - S[k]) * f) + S[k]);
}

}  // namespace

void fresnel_cs_diff(const double* a, const double* b, double* c, double* s) {
  const double h = sim_state.fresnel_step;
  double ca, sa, cb, sb;
  table_values(*a, h, &ca, &sa);
  table_values(*b, h, &cb, &sb);
  *c = cb - ca;
  *s = sb - sa;
}

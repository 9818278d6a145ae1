#include "fresnel/fresnel_tables.h"

#include <cmath>

#include "state/sim_state.h"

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

namespace {

// Where an operand falls in the tables: its sign (+1 for -0.0 too), and the quotient of
// its magnitude by the step. From 20 on (q >= 1000) the value is the limit 1/2, which
// also catches quotients beyond any integer range and infinities; a NaN must not index
// the table.
enum operand_place { at_limit, not_a_number, in_table };

inline operand_place locate(double v, double step, double* sign, double* q) {
  double m;
  if (v < 0) {  // -0.0 is not below zero and reads as +0.0
    *sign = -1.0;
    m = std::fabs(v);
  } else {
    *sign = 1.0;
    m = v;
  }
  *q = m / step;
  if (*q >= 1000.0) return at_limit;
  if (*q != *q) return not_a_number;
  return in_table;
}

// sign x ((T[k + 1] - T[k]) f + T[k]) with k and f the whole and fractional parts of q.
inline double interpolate(const double* table, double sign, int k, double f) {
  return sign * (((table[k + 1] - table[k]) * f) + table[k]);
}

}  // namespace

double fresnel_table_value(const double* table, double step, double v) {
  double sign, q;
  switch (locate(v, step, &sign, &q)) {
    case at_limit:
      return sign * 0.5;
    case not_a_number:
      return q;  // the operand's NaN propagates
    case in_table:
      break;
  }
  double whole;
  const double f = std::modf(q, &whole);
  return interpolate(table, sign, static_cast<int>(q), f);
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
  double sign, q;
  switch (locate(v, step, &sign, &q)) {
    case at_limit:
      *c = *s = sign * 0.5;
      return;
    case not_a_number:
      *c = *s = q;
      return;
    case in_table:
      break;
  }
  double whole;
  const double f = std::modf(q, &whole);
  const int k = static_cast<int>(q);
  *c = interpolate(sim_state.fresnel_c, sign, k, f);
  *s = interpolate(sim_state.fresnel_s, sign, k, f);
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

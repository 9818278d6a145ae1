// Fresnel cosine and sine integrals, C(x) and S(x) = integral from 0 to x of
// cos(pi t^2 / 2) and sin(pi t^2 / 2) dt, tabulated once per run and answered as
// interpolated differences.
#ifndef PROXSIM_FRESNEL_FRESNEL_TABLES_H
#define PROXSIM_FRESNEL_FRESNEL_TABLES_H

// pi to 15 significant digits (about 3.1e-15 below the double nearest pi). The tables,
// and so every map, are defined with this value.
constexpr double fresnel_pi = 3.14159265358979;

// Fills fresnel_step (0.02) and entries 0..1001 of fresnel_c and fresnel_s of sim_state
// by the composite Simpson rule; every build writes the same values.
void build_fresnel_tables();

// C(*b) - C(*a) and S(*b) - S(*a) from the tables: linear interpolation between
// neighbouring entries, odd symmetry for negative operands, and the limit +-1/2 for
// operands of magnitude 20 or more. A NaN operand gives NaN.
double fresnel_c_diff(const double* a, const double* b);
double fresnel_s_diff(const double* a, const double* b);

// Both differences at once, *c = fresnel_c_diff(a, b) and *s = fresnel_s_diff(a, b) to
// the bit: the two tables share the operands' sign, quotient and fraction.
void fresnel_cs_diff(const double* a, const double* b, double* c, double* s);

// The table value of one operand, F(v), on table `table` with step `step`; the two
// difference functions are F(b) - F(a) on their tables.
double fresnel_table_value(const double* table, double step, double v);

#endif

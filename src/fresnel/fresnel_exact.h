// The Fresnel integrals C(x) and S(x) to full double precision, for the exact mode of a
// run (the default mode uses the tables of fresnel_tables.h).
#ifndef PROXSIM_FRESNEL_FRESNEL_EXACT_H
#define PROXSIM_FRESNEL_FRESNEL_EXACT_H

// C(x) and S(x) for any double x: odd, tending to +-1/2 as x goes to +-infinity; NaN
// for a NaN argument.
void fresnel_exact(double x, double* c, double* s);

#endif

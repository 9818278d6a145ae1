// The Fresnel integrals C(x) and S(x) to full double precision, for the exact mode of a
// run (the default mode uses the tables of fresnel_tables.h).
#ifndef PROXSIM_FRESNEL_FRESNEL_EXACT_H
#define PROXSIM_FRESNEL_FRESNEL_EXACT_H

// C(x) and S(x) for any double x, within 1.5 ulp (absolute-accurate where subnormal):
// odd bit for bit, tending to +-1/2 without a jump, +-1/2 for +-infinity and NaN for a
// NaN argument. Plain double arithmetic only, so the bits are the same on every
// platform; about 100 ns at most per call.
void fresnel_full_precision(double x, double* c, double* s);

// fresnel_full_precision for count arguments at once: c[k] and s[k] for x[k], the same bits as
// one call each, on any CPU. Evaluated several at a time in vector kernels
// (fresnel_full_precision_kernels.h), a few times cheaper per argument than one call each.
void fresnel_full_precision_batch(const double* x, int count, double* c, double* s);

#endif

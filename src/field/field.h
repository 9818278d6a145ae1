// The complex field of all apertures over the observation grid, for one direction of
// the illumination: the sum over apertures of A (Cx + i Sx)(Cy + i Sy) / (2i), the
// paraxial Fresnel field of a rectangle without its common unit-modulus phase.
#ifndef PROXSIM_FIELD_FIELD_H
#define PROXSIM_FIELD_FIELD_H

// Leaves in field_re and field_im (i = 0..x_steps, j = 0..y_steps) the field for the
// image shift (*Ox, *Oy). Every grid point sums its apertures in table order, so the
// result is bit for bit that of compute_field_reference.
void compute_field(const double* Ox, const double* Oy);

// The straightforward evaluation, four difference calls per aperture and grid point;
// the reference that every faster evaluation must match bit for bit.
void compute_field_reference(const double* Ox, const double* Oy);

// Starts a run's field computations: sets how the Fresnel integrals are evaluated
// (fresnel_mode_tables or fresnel_mode_exact of run/run.h) and how many threads share
// the grid columns (1 or less: the caller's thread alone). end_field_run releases the
// threads; the map is the same for any thread count.
void begin_field_run(int fresnel_mode, int threads);
void end_field_run();

// The SIMD kernels a build offers, for the tests and benchmarks that hold each of them
// to the reference; selecting one that the CPU lacks is refused.
enum field_kernel_kind : int {
  field_kernel_automatic = 0,  // the widest the CPU has
  field_kernel_portable = 1,   // two doubles per vector; any target
  field_kernel_avx2 = 2,
  field_kernel_avx512 = 3,
};
bool field_kernel_available(field_kernel_kind kind);
bool select_field_kernel(field_kernel_kind kind);
field_kernel_kind selected_field_kernel();

#endif

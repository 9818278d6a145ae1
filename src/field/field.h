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

// Adds the squared magnitude of the field for each shift (Ox[s], Oy[s]), s = 0 ..
// shift_count - 1 in that order, into intensity: bit for bit what compute_field followed
// by accumulate_intensity gives for each shift in turn. The tables of every distinct
// shift (at most 11 per axis, as on the illumination disc; more are taken one field
// after another) are made up front, and then each thread takes whole pieces of the grid
// through all the shifts, so a run hands work to its threads three times in all.
// progress, if given, is called on the calling thread with 1, 2, .. shift_count as the
// work of that many shifts is done; when it returns false the computation stops, and
// the function returns false with intensity incomplete. field_re and field_im are left
// as they were.
typedef bool (*field_progress_fn)(int shifts_done, int shift_count, void* context);
enum : int { field_max_shifts = 256 };
bool accumulate_field_intensity(const double* Ox, const double* Oy, int shift_count,
                                field_progress_fn progress, void* context);

// The pieces that threads share in a grid of x_steps x y_steps intervals: no more
// threads than that can work at once.
int field_pieces(int x_steps, int y_steps);

// The threads worth starting for a run of x_steps x y_steps intervals and aperture_count
// apertures with up to `available` (the cores): at most one per piece, and only as many
// as have a few milliseconds of work each. The map is the same for any number.
int useful_field_threads(int available, int x_steps, int y_steps, int aperture_count);

// Starts a run's field computations: sets how the Fresnel integrals are evaluated
// (fresnel_mode_tables or fresnel_mode_full_precision of fresnel/fresnel_mode.h) and how many threads share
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

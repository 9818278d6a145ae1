// The complex field of all apertures over the observation grid, for one direction of
// the illumination: the sum over apertures of A (Cx + i Sx)(Cy + i Sy) / (2i), the
// paraxial Fresnel field of a rectangle without its common unit-modulus phase.
#ifndef PROXSIM_FIELD_FIELD_H
#define PROXSIM_FIELD_FIELD_H

// Leaves in field_re and field_im (i = 0..x_steps, j = 0..y_steps) the field for the
// image shift (*Ox, *Oy). Every grid point sums its apertures in table order.
void compute_field(const double* Ox, const double* Oy);

// The straightforward evaluation, four difference calls per aperture and grid point;
// the reference that every faster evaluation must match bit for bit.
void compute_field_reference(const double* Ox, const double* Oy);

#endif

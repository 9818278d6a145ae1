// Shared by the field's two evaluations; not offered outside the subsystem.
#ifndef PROXSIM_FIELD_FIELD_INTERNAL_H
#define PROXSIM_FIELD_FIELD_INTERNAL_H

// The two Fresnel differences along one axis between the scaled edge offsets *v1 (first
// edge) and *v2 (second edge): C(v2) - C(v1) into *c, S(v2) - S(v1) into *s, from the
// tables or, in exact mode, from the exact integrals.
void edge_differences(double* v1, double* v2, double* c, double* s);

#endif

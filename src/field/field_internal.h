// Shared by the field's two evaluations; not offered outside the subsystem.
#ifndef PROXSIM_FIELD_FIELD_INTERNAL_H
#define PROXSIM_FIELD_FIELD_INTERNAL_H

// How the current run evaluates the Fresnel integrals: fresnel_mode_tables or
// fresnel_mode_full_precision (fresnel/fresnel_mode.h).
int field_fresnel_mode();

#endif

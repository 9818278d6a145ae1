// How a run evaluates the Fresnel integrals. The tables are what every map is defined with;
// full precision evaluates C and S to double precision instead (`proxsim run
// --full-precision`), which is still the Fresnel model: it has nothing to do with the exact
// scalar model of a study.
#ifndef PROXSIM_FRESNEL_FRESNEL_MODE_H
#define PROXSIM_FRESNEL_FRESNEL_MODE_H

enum : int {
  fresnel_mode_tables = 0,          // the tabulated, interpolated integrals every map is defined with
  fresnel_mode_full_precision = 1,  // C and S to full double precision
};

#endif

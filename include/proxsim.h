/* proxsim: proximity-exposure simulation by scalar Fresnel diffraction.
 *
 * The public C interface of libproxsim. Only what this header declares is exported.
 */
#ifndef PROXSIM_H
#define PROXSIM_H

#if defined(PROXSIM_STATIC)
#  define PROXSIM_API
#elif defined(_WIN32)
#  if defined(PROXSIM_BUILDING_LIBRARY)
#    define PROXSIM_API __declspec(dllexport)
#  else
#    define PROXSIM_API __declspec(dllimport)
#  endif
#else
#  define PROXSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Runs one complete simulation in the current working directory: reads "IN_FM.txt",
 * writes "OUT_M.xls". Reports nothing; a refused sheet leaves no "OUT_M.xls". Not
 * reentrant: calls must not overlap. */
PROXSIM_API void main3(void);

#ifdef __cplusplus
}
#endif

#endif /* PROXSIM_H */

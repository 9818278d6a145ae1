// The vector kernels behind fresnel_full_precision_batch, one per instruction set, each giving
// the bits of fresnel_full_precision lane by lane.
#ifndef PROXSIM_FRESNEL_FRESNEL_EXACT_KERNELS_H
#define PROXSIM_FRESNEL_FRESNEL_EXACT_KERNELS_H

enum fresnel_full_precision_kernel {
  fresnel_full_precision_kernel_portable,  // two doubles per vector: SSE2 on x86, any target
  fresnel_full_precision_kernel_avx2,      // four, on x86-64 CPUs with AVX2 (not on Windows)
  fresnel_full_precision_kernel_avx512,    // eight, on x86-64 CPUs with AVX-512F (not on Windows)
};

// Whether this build and this CPU offer the kernel.
bool fresnel_full_precision_kernel_available(fresnel_full_precision_kernel kernel);

// fresnel_full_precision_batch through one kernel; false, with nothing written, when it is not
// available.
bool fresnel_full_precision_batch_with(fresnel_full_precision_kernel kernel, const double* x, int count, double* c,
                              double* s);

void fresnel_full_precision_batch_portable(const double* x, int count, double* c, double* s);
#if defined(PROXSIM_HAVE_X86_KERNELS)
void fresnel_full_precision_batch_avx2(const double* x, int count, double* c, double* s);
void fresnel_full_precision_batch_avx512(const double* x, int count, double* c, double* s);
#endif

#endif

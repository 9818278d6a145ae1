// The vector kernels behind fresnel_exact_batch, one per instruction set, each giving
// the bits of fresnel_exact lane by lane.
#ifndef PROXSIM_FRESNEL_FRESNEL_EXACT_KERNELS_H
#define PROXSIM_FRESNEL_FRESNEL_EXACT_KERNELS_H

enum fresnel_exact_kernel {
  fresnel_exact_kernel_portable,  // two doubles per vector: SSE2 on x86, any target
  fresnel_exact_kernel_avx2,      // four, on x86-64 CPUs with AVX2 (not on Windows)
  fresnel_exact_kernel_avx512,    // eight, on x86-64 CPUs with AVX-512F (not on Windows)
};

// Whether this build and this CPU offer the kernel.
bool fresnel_exact_kernel_available(fresnel_exact_kernel kernel);

// fresnel_exact_batch through one kernel; false, with nothing written, when it is not
// available.
bool fresnel_exact_batch_with(fresnel_exact_kernel kernel, const double* x, int count, double* c,
                              double* s);

void fresnel_exact_batch_portable(const double* x, int count, double* c, double* s);
#if defined(PROXSIM_HAVE_X86_KERNELS)
void fresnel_exact_batch_avx2(const double* x, int count, double* c, double* s);
void fresnel_exact_batch_avx512(const double* x, int count, double* c, double* s);
#endif

#endif

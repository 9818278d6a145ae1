// The exact model's inner loop: a run of plane waves of one row of the series, each carried
// across the gap by the exact propagator and added into the transform's buffer.
//
//   out[e] += (s[e] · H(kx[e]² + ky²)) · f[e],   e = 0 … count − 1,
//   H(q²) = exp(i z √(k0² − q²))   for q² ≤ k0²  (propagating: a phase),
//         = exp(−z √(q² − k0²))    beyond         (evanescent: a decay),
// with f[e] = 1 where factor is null. Complex products are (a c − b d) + (a d + b c) i, in
// that order, and the phase's cosine and sine come from propagator_sincos below, so that
// every kernel gives the same bits on every CPU: the AVX2 kernel is held to the portable
// twin by a test over seeded random and boundary inputs.
#pragma once

#include <complex>
#include <cstddef>

namespace proxsim::exact {



using plane_wave_kernel = void (*)(const std::complex<double>* s, const double* kx, const std::complex<double>* factor,
                                   std::size_t count, double ky_squared, double k0_squared, double gap,
                                   std::complex<double>* out);

// The straightforward twin, for every CPU.
void plane_waves_portable(const std::complex<double>* s, const double* kx, const std::complex<double>* factor,
                          std::size_t count, double ky_squared, double k0_squared, double gap,
                          std::complex<double>* out);
// AVX2, four plane waves at a time (x86-64 only; call only where the CPU has AVX2).
void plane_waves_avx2(const std::complex<double>* s, const double* kx, const std::complex<double>* factor,
                      std::size_t count, double ky_squared, double k0_squared, double gap, std::complex<double>* out);

// The fastest kernel this CPU runs.
plane_wave_kernel fastest_plane_wave_kernel();
// The kernel by name ("portable", "avx2"), or nullptr where the CPU cannot run it: for the
// tests that hold them to each other and the benchmarks.
plane_wave_kernel plane_wave_kernel_named(const char* name);

// cos φ and sin φ as the kernels evaluate them, for the tests. Within 2 ulp of the correctly
// rounded values, and within 2.3e-16 absolutely, for 0 ≤ |φ| ≤ 2^20 π/2
// (plane_wave_math.h); std::cos and std::sin beyond.
void propagator_sincos(double phi, double& cosine, double& sine);

}  // namespace proxsim::exact

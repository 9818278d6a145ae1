// The straightforward twin of the plane-wave kernels: one plane wave at a time, in the order
// the vector kernels follow lane by lane (plane_wave_math.h gives the method and its error).
// The vector kernels call it for what they leave out of line, so it must stay built for the
// baseline CPU: a file built with FMA may have its scalar complex products fused by the
// compiler's vectoriser, which would round them differently.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "plane_wave_kernel.h"
#include "waves/plane_wave_math.h"

namespace proxsim::exact {

using namespace waves;

namespace {

// Out of line: the arguments the reduction does not take.
[[gnu::noinline]] void library_sincos(double phi, double& cosine, double& sine) {
  cosine = std::cos(phi);
  sine = std::sin(phi);
}

inline void reduced_sincos(double phi, double& cosine, double& sine) {
  if (!(std::abs(phi) <= reduction_limit)) return library_sincos(phi, cosine, sine);
  const double shifted = phi * two_over_pi + round_shift;
  const double j = shifted - round_shift;
  std::uint64_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  const double r = ((phi - j * half_pi_1) - j * half_pi_2) - j * half_pi_3;
  const double z = r * r;
  double ps = sin_17;
  ps = ps * z + sin_15;
  ps = ps * z + sin_13;
  ps = ps * z + sin_11;
  ps = ps * z + sin_9;
  ps = ps * z + sin_7;
  ps = ps * z + sin_5;
  ps = ps * z + sin_3;
  const double sin_r = r + (r * z) * ps;
  double pc = cos_16;
  pc = pc * z + cos_14;
  pc = pc * z + cos_12;
  pc = pc * z + cos_10;
  pc = pc * z + cos_8;
  pc = pc * z + cos_6;
  pc = pc * z + cos_4;
  pc = pc * z + cos_2;
  const double cos_r = 1.0 + z * pc;
  // φ = j π/2 + r: quadrant 1 turns (cos, sin) into (−sin, cos), 2 into (−cos, −sin), 3 into (sin, −cos).
  const bool swap = (bits & 1) != 0;
  sine = swap ? cos_r : sin_r;
  cosine = swap ? sin_r : cos_r;
  if (bits & 2) sine = -sine;
  if ((bits + 1) & 2) cosine = -cosine;
}

// out += (s · H(kx² + ky²)) · f, f = 1 for a null factor.
inline void add_plane_wave(const std::complex<double>& s, double kx, const std::complex<double>* factor,
                           double ky_squared, double k0_squared, double gap, std::complex<double>& out) {
  const double q2 = kx * kx + ky_squared;
  double c, sn;
  if (q2 <= k0_squared) {
    reduced_sincos(gap * std::sqrt(k0_squared - q2), c, sn);
  } else {
    c = std::exp(-gap * std::sqrt(q2 - k0_squared));
    sn = 0;
  }
  double re = s.real() * c - s.imag() * sn, im = s.real() * sn + s.imag() * c;
  if (factor) {
    const double fr = factor->real(), fi = factor->imag();
    const double product_re = re * fr - im * fi;
    im = re * fi + im * fr;
    re = product_re;
  }
  out = {out.real() + re, out.imag() + im};
}

}  // namespace

void plane_waves_portable(const std::complex<double>* s, const double* kx, const std::complex<double>* factor,
                          std::size_t count, double ky_squared, double k0_squared, double gap,
                          std::complex<double>* out) {
  for (std::size_t e = 0; e < count; ++e)
    add_plane_wave(s[e], kx[e], factor ? factor + e : nullptr, ky_squared, k0_squared, gap, out[e]);
}

void propagator_sincos(double phi, double& cosine, double& sine) { reduced_sincos(phi, cosine, sine); }

plane_wave_kernel fastest_plane_wave_kernel() {
#if defined(PROXSIM_HAVE_X86_KERNELS)
  if (__builtin_cpu_supports("avx2")) return plane_waves_avx2;
#endif
  return plane_waves_portable;
}

plane_wave_kernel plane_wave_kernel_named(const char* name) {
  if (std::strcmp(name, "portable") == 0) return plane_waves_portable;
#if defined(PROXSIM_HAVE_X86_KERNELS)
  if (std::strcmp(name, "avx2") == 0 && __builtin_cpu_supports("avx2")) return plane_waves_avx2;
#endif
  return nullptr;
}

}  // namespace proxsim::exact

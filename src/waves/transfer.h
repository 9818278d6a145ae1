// What happens to each plane wave of the exact model between the mask and the plane where
// the intensity is taken.
//
// The exact scalar model writes the field just behind the mask as its angular spectrum,
// a sum of plane waves exp(i (kx x + ky y)) with transverse wavevectors (kx, ky) in
// radians per study unit. Across the gap each plane wave gains exp(i kz gap), kz =
// sqrt(k0² − kx² − ky²), imaginary and decaying for the evanescent ones (k0 = 2π / λ);
// the engine applies that itself. Below the gap a medium (air, or a film stack with the
// resist) may change every plane wave once more by a factor that depends on (kx, ky):
// refraction, transmission into the stack, the standing wave of its reflections.
//
// A medium is one or more channels. Each channel is a scalar field: the engine forms
//   U_c(x, y) = Σ_k S(k) exp(i kz gap) h_c(k) exp(i k·r)
// and the intensity is Σ_c weight_c |U_c|². Air is one channel of weight 1 and h = 1.
// Two polarisations averaged for an unpolarised lamp are two channels of weight 1/2, and
// the field components of one polarisation may be channels of their own.
#pragma once

#include <complex>
#include <cstddef>
#include <algorithm>
#include <functional>
#include <vector>

namespace proxsim::waves {

using complex = std::complex<double>;

struct TransferChannel {
  double weight = 1;
  // Fills h[n] for the transverse wavevectors (kx[n], ky[n]) (radians per unit) of the plane
  // waves of the given vacuum wavelength (in the unit) that a source direction of transverse
  // wavevector (incident_kx, incident_ky) gives behind the mask. The lamp's plane wave has
  // |E| = 1 and the thin mask transmits its tangential field, so a medium that tells the
  // polarisations apart takes the incident wave's own tilt into its factor (a TM wave tilted
  // by θ carries cos θ of its field along the mask). Empty: h = 1. Called from many threads
  // at once; it must not keep state between calls.
  std::function<void(double wavelength, double incident_kx, double incident_ky, const double* kx, const double* ky,
                     std::size_t n, complex* h)>
      fill;
  // Bytes the fill keeps (a film stack's tables of fields), for planning memory: channels
  // sharing what they keep count it once, on the first of them.
  std::size_t held_bytes = 0;
  // On a medium's first channel, where its channels read the same fields of each plane wave
  // (a film stack's polarisation channels): every channel's factor at once, h[c][n] for
  // channel c, the fields solved once for all of them. The same values, bit for bit, as
  // each channel's own fill, which stays the straightforward twin. Empty: fill by fill.
  std::function<void(double wavelength, double incident_kx, double incident_ky, const double* kx, const double* ky,
                     std::size_t n, complex* const* h)>
      fill_all;
};

// The channels of one observation plane. Empty means air: one channel, h = 1.
using Medium = std::vector<TransferChannel>;

// Bytes a medium keeps beside its channels' own few.
inline std::size_t medium_bytes(const Medium& medium) {
  std::size_t bytes = medium.size() * sizeof(TransferChannel);
  for (const TransferChannel& channel : medium) bytes += channel.held_bytes;
  return bytes;
}

// Every channel's factor of medium (not empty) at once: by its fill_all, else fill by fill
// (h[c] = 1 where a channel has no fill).
inline void fill_channels(const Medium& medium, double wavelength, double incident_kx, double incident_ky,
                          const double* kx, const double* ky, std::size_t n, complex* const* h) {
  if (medium.front().fill_all) return medium.front().fill_all(wavelength, incident_kx, incident_ky, kx, ky, n, h);
  for (std::size_t c = 0; c < medium.size(); ++c) {
    if (medium[c].fill) medium[c].fill(wavelength, incident_kx, incident_ky, kx, ky, n, h[c]);
    else std::fill(h[c], h[c] + n, complex(1.0, 0.0));
  }
}

}  // namespace proxsim::waves

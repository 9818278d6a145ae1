// Plane waves as both spectral engines carry them.
#pragma once

#include "source/source_sampling.h"

namespace proxsim::waves {

// The tilt of a direction as the transverse wavevector of its plane wave, radians per unit:
// −k0 sin|θ| θ/|θ|, so that across the gap it moves the pattern toward smaller
// coordinates, as the Fresnel model's shift gap × θ does for small angles.
void tilt_wavevector(const study::Direction& d, double k0, double& kx, double& ky);

}  // namespace proxsim::waves

/*
 * Turns a source direction into a transverse wavevector, with zero tilt split off because the
 * scale divides by theta.
 */
#include "waves/plane_waves.h"

#include <cmath>

namespace proxsim::waves {

void tilt_wavevector(const study::Direction& d, double k0, double& kx, double& ky) {
  const double theta = std::hypot(d.theta_x, d.theta_y);
  if (theta == 0) {
    kx = ky = 0;
    return;
  }
  const double s = k0 * std::sin(theta) / theta;
  kx = -s * d.theta_x;
  ky = -s * d.theta_y;
}

}  // namespace proxsim::waves

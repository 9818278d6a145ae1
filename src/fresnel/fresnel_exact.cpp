#include "fresnel/fresnel_exact.h"

#include <cmath>
#include <limits>

// Placeholder until the exact evaluation lands: not yet exact.
void fresnel_exact(double x, double* c, double* s) {
  *c = std::numeric_limits<double>::quiet_NaN() + x;
  *s = *c;
}

// Two doubles per vector: SSE2 on x86 (the baseline of x86-64 and of the 32-bit
// Windows build), whatever the compiler makes of it elsewhere.
#include <cmath>
#include <cstring>

#include "fresnel/fresnel_full_precision.h"
#include "fresnel/fresnel_full_precision_kernels.h"

namespace {
#define FRESNEL_LANES 2
#include "fresnel/fresnel_full_precision_body.h"
}  // namespace

void fresnel_full_precision_batch_portable(const double* x, int count, double* c, double* s) {
  batch_lanes(x, count, c, s);
}

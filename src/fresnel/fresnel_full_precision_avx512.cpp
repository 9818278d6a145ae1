// Eight doubles per vector; built with -mavx512f and entered only on CPUs that have
// AVX-512F. FMA stays off: -ffp-contract=off keeps every product rounded.
#include <cmath>
#include <cstring>

#include "fresnel/fresnel_full_precision.h"
#include "fresnel/fresnel_full_precision_kernels.h"

#if defined(PROXSIM_HAVE_X86_KERNELS)
namespace {
#define FRESNEL_LANES 8
#include "fresnel/fresnel_full_precision_body.h"
}  // namespace

void fresnel_full_precision_batch_avx512(const double* x, int count, double* c, double* s) {
  batch_lanes(x, count, c, s);
}
#endif

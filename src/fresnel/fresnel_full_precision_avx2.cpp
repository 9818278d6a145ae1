// Four doubles per vector; built with -mavx2 and entered only on CPUs that have AVX2.
// FMA stays off: -ffp-contract=off keeps every product rounded, as in the scalar code.
#include <cmath>
#include <cstring>

#include "fresnel/fresnel_full_precision.h"
#include "fresnel/fresnel_full_precision_kernels.h"

#if defined(PROXSIM_HAVE_X86_KERNELS)
namespace {
#define FRESNEL_LANES 4
#include "fresnel/fresnel_full_precision_body.h"
}  // namespace

void fresnel_full_precision_batch_avx2(const double* x, int count, double* c, double* s) {
  batch_lanes(x, count, c, s);
}
#endif

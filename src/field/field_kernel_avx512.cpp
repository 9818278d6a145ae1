// The kernel with eight doubles per vector; built with -mavx512f and entered only on
// CPUs that have AVX-512F.
#include "field/field_kernel.h"

#if defined(PROXSIM_HAVE_X86_KERNELS)
namespace {
#define KERNEL_LANES 8
#define KERNEL_COLUMNS 2
#define KERNEL_ROW_VECTORS 2
#include "field/field_kernel_body.h"
}  // namespace

void field_piece_avx512(const field_tables* tables, const field_piece* piece, double* field_re,
                        double* field_im, double* intensity) {
  run_piece(tables, piece, field_re, field_im, intensity);
}
#endif

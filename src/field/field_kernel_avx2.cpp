// The kernel with four doubles per vector; built with -mavx2 and entered only on CPUs
// that have AVX2. FMA stays off: -ffp-contract=off keeps every product rounded.
#include "field/field_kernel.h"

#if defined(PROXSIM_HAVE_X86_KERNELS)
namespace {
// Two columns by two vectors of rows: eight accumulators, so that the two dependent
// additions per aperture of each point no longer bound the loop (the y values are
// taken from memory as operands where the 16 registers run out); 15 % faster than one
// vector of rows on an AVX2-only EPYC.
#define KERNEL_LANES 4
#define KERNEL_COLUMNS 2
#define KERNEL_ROW_VECTORS 2
#include "field/field_kernel_body.h"
}  // namespace

void field_piece_avx2(const field_tables* tables, const field_piece* piece, double* field_re,
                      double* field_im, double* intensity) {
  run_piece(tables, piece, field_re, field_im, intensity);
}
#endif

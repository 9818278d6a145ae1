// The kernel with two doubles per vector: SSE2 on x86 (the baseline of x86-64 and of
// the 32-bit Windows build), whatever the compiler makes of it elsewhere.
#include "field/field_kernel.h"

namespace {
#define KERNEL_LANES 2
#define KERNEL_COLUMNS 2
#define KERNEL_ROW_VECTORS 2
#include "field/field_kernel_body.h"
}  // namespace

void field_piece_portable(const field_tables* tables, const field_piece* piece, double* field_re,
                          double* field_im, double* intensity) {
  run_piece(tables, piece, field_re, field_im, intensity);
}

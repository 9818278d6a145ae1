// The study's inner kernel: a 2 × 8 block of the complex product P · Q, with the background
// added, squared into intensity without the field ever going to memory.
//
//   out[8 r + c] = | b + Σ_k P[r][k] Q[k][c] |²,  r = 0, 1;  c = 0 … 7
//
// Operands are packed and split into real and imaginary parts: the row panel holds
// P[r][k] at p_re[2 k + r], p_im[2 k + r]; the column panel Q[k][c] at q_re[8 k + c],
// q_im[8 k + c]. Every kernel evaluates each sum in the order of k with one fused
// multiply-add per real product, in this order:
//   re = fma(p_re, q_re, re); re = fma(−p_im, q_im, re); im = fma(p_re, q_im, im); im = fma(p_im, q_re, im)
// and then out = re·re + im·im, so all kernels give the same bits on every CPU.
#pragma once

#include <cstddef>

namespace proxsim::study {

using intensity_kernel = void (*)(const double* p_re, const double* p_im, const double* q_re, const double* q_im,
                                  std::size_t depth, double background_re, double background_im, double* out);

// The straightforward twin, for every CPU.
void intensity_block_portable(const double* p_re, const double* p_im, const double* q_re, const double* q_im,
                              std::size_t depth, double background_re, double background_im, double* out);
// AVX2 with FMA (x86-64 only; call only where the CPU has both).
void intensity_block_avx2(const double* p_re, const double* p_im, const double* q_re, const double* q_im,
                          std::size_t depth, double background_re, double background_im, double* out);

// The sparse sums that make the broadcast tables, for eight grid lines at once:
// out[8 a + lane] = Σ over row a of the corner matrix of M_e E[8 column_e + lane]. The
// portable and AVX2 builds give the same bits (plain multiplies and adds, one order).
using corner_sums_kernel = void (*)(const std::size_t* row_start, const int* column, const double* value_re,
                                    const double* value_im, std::size_t rows, const double* e_re,
                                    const double* e_im, double* out_re, double* out_im);
void corner_sums_portable(const std::size_t* row_start, const int* column, const double* value_re,
                          const double* value_im, std::size_t rows, const double* e_re, const double* e_im,
                          double* out_re, double* out_im);
void corner_sums_avx2(const std::size_t* row_start, const int* column, const double* value_re,
                      const double* value_im, std::size_t rows, const double* e_re, const double* e_im,
                      double* out_re, double* out_im);
corner_sums_kernel fastest_corner_sums();

// The fastest kernel this CPU runs.
intensity_kernel fastest_intensity_kernel();
// The kernel by name ("portable", "avx2"), or nullptr where the CPU cannot run it: for
// the tests that hold them to each other and the benchmarks.
intensity_kernel intensity_kernel_named(const char* name);

}  // namespace proxsim::study

// The body of the sparse corner sums, compiled once per instruction set (the kernels'
// files include it with CORNER_SUMS_NAME set). Plain multiplies and adds in one order per
// lane, so that every build gives the same bits whatever width the compiler vectorises to.
//
//   out[a][lane] = Σ_e M_e E[column_e][lane],  e over row a of the corner matrix,
// for eight grid lines (lanes) at once, complex, E and out split into real and imaginary.
#include <cstddef>

namespace proxsim::study {

void CORNER_SUMS_NAME(const std::size_t* row_start, const int* column, const double* value_re,
                      const double* value_im, std::size_t rows, const double* e_re, const double* e_im,
                      double* out_re, double* out_im) {
  for (std::size_t a = 0; a < rows; ++a) {
    double sum_re[8] = {0, 0, 0, 0, 0, 0, 0, 0}, sum_im[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t e = row_start[a]; e < row_start[a + 1]; ++e) {
      const double m_re = value_re[e], m_im = value_im[e];
      const double* er = e_re + static_cast<std::size_t>(column[e]) * 8;
      const double* ei = e_im + static_cast<std::size_t>(column[e]) * 8;
      for (int lane = 0; lane < 8; ++lane) {
        sum_re[lane] += m_re * er[lane] - m_im * ei[lane];
        sum_im[lane] += m_re * ei[lane] + m_im * er[lane];
      }
    }
    for (int lane = 0; lane < 8; ++lane) {
      out_re[8 * a + lane] = sum_re[lane];
      out_im[8 * a + lane] = sum_im[lane];
    }
  }
}

}  // namespace proxsim::study

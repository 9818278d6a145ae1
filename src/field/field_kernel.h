// The inner loop of the field: the per-point complex products of the superposition for a block of
// grid points, with the Fresnel differences of every aperture tabulated beforehand.
#ifndef PROXSIM_FIELD_FIELD_KERNEL_H
#define PROXSIM_FIELD_FIELD_KERNEL_H

// Tables of one compute_field call, laid out for the kernels:
//   x_c, x_s: Cx and Sx of aperture p at column i, at [i * x_stride + p];
//   y_c, y_s: Cy and Sy of aperture p at row j, at [p * y_stride + j] for the rows of
//             the piece, padded to whole blocks (padding lanes are computed and dropped).
// When x_halved is set, x_c and x_s hold Cx / 2 and Sx / 2, which is exact for the
// values tabulated (see compute_field.cpp) and saves the two halvings per point.
struct field_tables {
  const double* x_c;
  const double* x_s;
  const double* y_c;
  const double* y_s;
  const double* amp_re;
  const double* amp_im;
  int x_stride;
  int y_stride;
  int aperture_count;
  int rows;        // y_steps + 1
  bool x_halved;   // x tables hold halved values
  bool real_amps;  // every amp_im is +0 or -0 and every table value is a number
};

// A piece of the grid: columns first_column .. first_column + column_count - 1 and rows
// first_row .. first_row + row_count - 1 (first_row a multiple of 16). A kernel writes
// the piece's field into field_re / field_im (the 141 x 141 grids of the state) or, given
// an intensity grid, adds its squared magnitude there as accumulate_intensity does,
// (re^2 + I) + im^2, `repeat` times over (for consecutive source points with the same
// shift), and leaves the field grids alone.
struct field_piece {
  int first_column;
  int column_count;
  int first_row;
  int row_count;
  int repeat;  // with an intensity grid: how many times the squared field is added
};

typedef void (*field_piece_kernel)(const field_tables* tables, const field_piece* piece,
                                   double* field_re, double* field_im, double* intensity);

void field_piece_portable(const field_tables* tables, const field_piece* piece, double* field_re,
                          double* field_im, double* intensity);
#if defined(PROXSIM_HAVE_X86_KERNELS)
void field_piece_avx2(const field_tables* tables, const field_piece* piece, double* field_re,
                      double* field_im, double* intensity);
void field_piece_avx512(const field_tables* tables, const field_piece* piece, double* field_re,
                        double* field_im, double* intensity);
#endif

#endif

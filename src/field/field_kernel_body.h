// The field kernel, written once over GCC vector types and compiled per instruction set
// (portable, AVX2, AVX-512). Include inside an anonymous namespace after defining
// KERNEL_LANES (doubles per vector), KERNEL_COLUMNS and KERNEL_ROW_VECTORS (the block of
// grid points held in registers across all apertures).
//
// Per point and aperture, in the order of the reference:
//   w_re = (Cx Sy + Sx Cy) / 2,  w_im = (Sx Sy - Cx Cy) / 2
//   re   = (ar w_re + re) - ai w_im,  im = (ar w_im + im) + ai w_re
// Each point is one lane of one accumulator and receives its apertures in table order,
// starting from +0.0, so every sum rounds exactly as in the reference. x / 2 and
// x * 0.5 are the same correctly rounded value for every double.

typedef double vec __attribute__((vector_size(KERNEL_LANES * sizeof(double))));

// s - (+0) is s for every double, -0 and NaN included: a plain broadcast.
inline vec broadcast(double s) { return s - vec{}; }

inline vec load(const double* p) {
  vec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

enum { block_rows = KERNEL_LANES * KERNEL_ROW_VECTORS };

// One block: KERNEL_COLUMNS columns from column i0 (all valid), rows j0 .. j0 + block_rows.
// kind 0: full complex step; 1: x tables halved; 2: x tables halved and real transmissions.
template <int kind>
inline void block(const field_tables* t, int i0, int j0,
                  vec (&re)[KERNEL_COLUMNS][KERNEL_ROW_VECTORS],
                  vec (&im)[KERNEL_COLUMNS][KERNEL_ROW_VECTORS]) {
  for (int c = 0; c < KERNEL_COLUMNS; ++c)
    for (int r = 0; r < KERNEL_ROW_VECTORS; ++r) {
      re[c][r] = broadcast(0.0);
      im[c][r] = broadcast(0.0);
    }
  const double* x_c = t->x_c + static_cast<long>(i0) * t->x_stride;
  const double* x_s = t->x_s + static_cast<long>(i0) * t->x_stride;
  const double* y_c = t->y_c + j0;
  const double* y_s = t->y_s + j0;
  for (int p = 0; p < t->aperture_count; ++p) {
    vec cy[KERNEL_ROW_VECTORS], sy[KERNEL_ROW_VECTORS];
    for (int r = 0; r < KERNEL_ROW_VECTORS; ++r) {
      cy[r] = load(y_c + static_cast<long>(p) * t->y_stride + r * KERNEL_LANES);
      sy[r] = load(y_s + static_cast<long>(p) * t->y_stride + r * KERNEL_LANES);
    }
    const vec ar = broadcast(t->amp_re[p]);
    const vec ai = broadcast(t->amp_im[p]);
    for (int c = 0; c < KERNEL_COLUMNS; ++c) {
      const vec cx = broadcast(x_c[static_cast<long>(c) * t->x_stride + p]);
      const vec sx = broadcast(x_s[static_cast<long>(c) * t->x_stride + p]);
      for (int r = 0; r < KERNEL_ROW_VECTORS; ++r) {
        vec w_re, w_im;
        if (kind == 0) {
          w_re = (cx * sy[r] + sx * cy[r]) * 0.5;
          w_im = (sx * sy[r] - cx * cy[r]) * 0.5;
        } else {
          // (Cx/2) Sy + (Sx/2) Cy rounds to the same value as (Cx Sy + Sx Cy) / 2.
          w_re = cx * sy[r] + sx * cy[r];
          w_im = sx * sy[r] - cx * cy[r];
        }
        if (kind == 2) {
          // ai is a zero and w a number: ai w is a zero, which adds or subtracts
          // nothing but perhaps the sign of a zero sum, and |field|^2 squares that away.
          re[c][r] = ar * w_re + re[c][r];
          im[c][r] = ar * w_im + im[c][r];
        } else {
          re[c][r] = (ar * w_re + re[c][r]) - ai * w_im;
          im[c][r] = (ar * w_im + im[c][r]) + ai * w_re;
        }
      }
    }
  }
}

template <int kind>
void piece_blocks(const field_tables* t, const field_piece* piece, double* field_re,
                  double* field_im, double* intensity) {
  const int grid = 141;
  const int column_end = piece->first_column + piece->column_count;
  const int row_end = piece->first_row + piece->row_count;
  for (int i0 = piece->first_column; i0 < column_end; i0 += KERNEL_COLUMNS) {
    for (int j0 = piece->first_row; j0 < row_end; j0 += block_rows) {
      vec re[KERNEL_COLUMNS][KERNEL_ROW_VECTORS], im[KERNEL_COLUMNS][KERNEL_ROW_VECTORS];
      // Columns and rows past the piece read table padding; their lanes are dropped.
      block<kind>(t, i0, j0, re, im);
      for (int c = 0; c < KERNEL_COLUMNS && i0 + c < column_end; ++c) {
        const long at = static_cast<long>(i0 + c) * grid;
        for (int r = 0; r < KERNEL_ROW_VECTORS; ++r)
          for (int k = 0; k < KERNEL_LANES; ++k) {
            const int j = j0 + r * KERNEL_LANES + k;
            if (j >= row_end) continue;
            const double point_re = re[c][r][k], point_im = im[c][r][k];
            if (intensity) {
              // accumulate_intensity's sum, (re^2 + I) + im^2, for this point.
              for (int n = 0; n < piece->repeat; ++n)
                intensity[at + j] = (point_re * point_re + intensity[at + j]) + point_im * point_im;
            } else {
              field_re[at + j] = point_re;
              field_im[at + j] = point_im;
            }
          }
      }
    }
  }
}

void run_piece(const field_tables* t, const field_piece* piece, double* field_re,
               double* field_im, double* intensity) {
  if (!t->x_halved)
    piece_blocks<0>(t, piece, field_re, field_im, intensity);
  else if (!t->real_amps)
    piece_blocks<1>(t, piece, field_re, field_im, intensity);
  else
    piece_blocks<2>(t, piece, field_re, field_im, intensity);
}

// The backward transform of a tile's folded series, pruned to the points the tile needs.
//
// The fold leaves an nx × ny grid of coefficients whose 2-D transform gives the field at
// every q-th point of the tile, of which only the first `columns` × `rows` are map points.
// The transform runs as its two passes: each of the ny rows along x (all are needed, since
// every row feeds every column), one at a time so that a row is transformed while the fold
// still has it in cache, then only the first `columns` columns along y. Against the full
// 2-D transform this saves the other nx − columns column transforms. Plans are FFTW_ESTIMATE,
// whose choice does not depend on timing, made once and executed from any thread.
#pragma once

#include <complex>
#include <cstddef>

namespace proxsim::exact {

class TileTransform {
 public:
  TileTransform(std::size_t nx, std::size_t ny, std::size_t columns);
  ~TileTransform();
  TileTransform(const TileTransform&) = delete;
  TileTransform& operator=(const TileTransform&) = delete;
  // In place, unnormalised, e^{+i…}: one row of nx points, anywhere in a buffer from
  // fft_buffer (rows need not share the buffer's alignment).
  void row(std::complex<double>* data) const;
  // The first `columns` columns of the whole buffer (from fft_buffer), ny points each.
  void columns(std::complex<double>* data) const;

 private:
  std::size_t nx_, ny_, columns_;
  void* row_plan_;
  void* column_plan_;
};

}  // namespace proxsim::exact

// The backward transform of a tile's folded series, pruned to the points the tile needs.
//
// The fold leaves an nx × ny grid of coefficients whose 2-D transform gives the field at
// every q-th point of the tile, of which only the first columns and rows are map points.
// The transform runs as its two passes: each of the ny rows along x (all are needed, since
// every row feeds every column), one at a time so that a row is transformed while the fold
// still has it in cache, then only the map's columns along y, a few at a time gathered into
// a contiguous block (FFTW's estimated plans for strided columns run several times slower
// than on contiguous ones). Against the full 2-D transform this saves the other columns'
// transforms, and a run keeps of each row only the map's columns. Plans are FFTW_ESTIMATE, whose choice does not depend on timing, so the bits
// are the same from run to run; made once, executed from any thread.
#pragma once

#include <complex>
#include <cstddef>

namespace proxsim::exact {



class TileTransform {
 public:
  // Columns gathered at a time: eight of 4096 points take 512 KiB, within a core's cache.
  static constexpr std::size_t block_columns = 8;

  TileTransform(std::size_t nx, std::size_t ny);
  ~TileTransform();
  TileTransform(const TileTransform&) = delete;
  TileTransform& operator=(const TileTransform&) = delete;
  // In place, unnormalised, e^{+i…}: one row of nx points, anywhere in a buffer from
  // fft_buffer (rows need not share the buffer's alignment).
  void row(std::complex<double>* data) const;
  // Columns first … first + count − 1 (count ≤ block_columns) of data, the ny rows each
  // transformed along x and kept `stride` points apart (their first stride points: a run
  // keeps only the map's columns), copied into block (block_columns × ny, from fft_buffer)
  // as rows of ny and transformed there along y: block[c ny + j] is the field at row j of
  // column first + c.
  void columns(const std::complex<double>* data, std::size_t stride, std::size_t first, std::size_t count,
               std::complex<double>* block) const;

 private:
  std::size_t nx_, ny_;
  void* row_plan_;
  void* column_plan_;
};

}  // namespace proxsim::exact

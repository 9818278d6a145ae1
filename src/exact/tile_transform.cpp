#include "tile_transform.h"

#include <fftw3.h>

#include <algorithm>
#include <new>

#include "waves/fft_plans.h"

namespace proxsim::exact {

using namespace waves;


namespace {
// Rows of n points start every n points: unless that keeps the buffer's alignment (each a
// multiple of 64 bytes from its start), a plan for one row must take any alignment.
unsigned row_flags(std::size_t n) { return FFTW_ESTIMATE | (n % 4 == 0 ? 0u : static_cast<unsigned>(FFTW_UNALIGNED)); }
}  // namespace

TileTransform::TileTransform(std::size_t nx, std::size_t ny)
    : nx_(nx), ny_(ny), row_plan_(nullptr), column_plan_(nullptr) {
  FftBuffer scratch = fft_buffer(std::max(nx, ny));
  auto* data = reinterpret_cast<fftw_complex*>(scratch.get());
  std::lock_guard<std::mutex> guard(planner_lock());
  row_plan_ = fftw_plan_dft_1d(static_cast<int>(nx), data, data, FFTW_BACKWARD, row_flags(nx));
  column_plan_ = fftw_plan_dft_1d(static_cast<int>(ny), data, data, FFTW_BACKWARD, row_flags(ny));
  if (!row_plan_ || !column_plan_) {
    if (row_plan_) fftw_destroy_plan(static_cast<fftw_plan>(row_plan_));
    if (column_plan_) fftw_destroy_plan(static_cast<fftw_plan>(column_plan_));
    throw std::bad_alloc();
  }
}

TileTransform::~TileTransform() {
  std::lock_guard<std::mutex> guard(planner_lock());
  fftw_destroy_plan(static_cast<fftw_plan>(row_plan_));
  fftw_destroy_plan(static_cast<fftw_plan>(column_plan_));
}

void TileTransform::row(std::complex<double>* data) const {
  auto* d = reinterpret_cast<fftw_complex*>(data);
  fftw_execute_dft(static_cast<fftw_plan>(row_plan_), d, d);
}

void TileTransform::columns(const std::complex<double>* data, std::size_t stride, std::size_t first, std::size_t count,
                            std::complex<double>* block) const {
  // Row by row of the buffer, its count neighbours to their rows of the block: each row's
  // piece is one or two cache lines, read once.
  for (std::size_t j = 0; j < ny_; ++j) {
    const std::complex<double>* from = data + j * stride + first;
    for (std::size_t c = 0; c < count; ++c) block[c * ny_ + j] = from[c];
  }
  for (std::size_t c = 0; c < count; ++c) {
    auto* d = reinterpret_cast<fftw_complex*>(block + c * ny_);
    fftw_execute_dft(static_cast<fftw_plan>(column_plan_), d, d);
  }
}

}  // namespace proxsim::exact

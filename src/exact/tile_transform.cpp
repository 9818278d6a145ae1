#include "tile_transform.h"

#include <fftw3.h>

#include <new>

#include "fft_plans.h"

namespace proxsim::exact {

TileTransform::TileTransform(std::size_t nx, std::size_t ny, std::size_t columns)
    : nx_(nx), ny_(ny), columns_(columns), row_plan_(nullptr), column_plan_(nullptr) {
  FftBuffer scratch = fft_buffer(nx * ny);
  auto* data = reinterpret_cast<fftw_complex*>(scratch.get());
  const int n_x = static_cast<int>(nx), n_y = static_cast<int>(ny);
  // Rows start every nx points: unless that keeps the buffer's alignment (every row a
  // multiple of 64 bytes from its start), the row plan must take any alignment.
  const unsigned row_flags = FFTW_ESTIMATE | (nx % 4 == 0 ? 0u : static_cast<unsigned>(FFTW_UNALIGNED));
  std::lock_guard<std::mutex> guard(planner_lock());
  row_plan_ = fftw_plan_dft_1d(n_x, data, data, FFTW_BACKWARD, row_flags);
  column_plan_ = fftw_plan_many_dft(1, &n_y, static_cast<int>(columns), data, nullptr, n_x, 1, data, nullptr, n_x, 1,
                                    FFTW_BACKWARD, FFTW_ESTIMATE);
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

void TileTransform::columns(std::complex<double>* data) const {
  auto* d = reinterpret_cast<fftw_complex*>(data);
  fftw_execute_dft(static_cast<fftw_plan>(column_plan_), d, d);
}

}  // namespace proxsim::exact

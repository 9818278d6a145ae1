/*
 * Wraps FFTW's in-place 2D transforms: the constructor plans on a scratch buffer freed on return,
 * execute() runs that plan on the caller's buffer without a lock, and making and destroying plans
 * share one mutex.
 */
#include "waves/fft_plans.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace proxsim::waves {

std::mutex& planner_lock() {
  static std::mutex lock;
  return lock;
}

Transform2d::Transform2d(std::size_t nx, std::size_t ny, bool forward) : nx_(nx), ny_(ny), plan_(nullptr) {
  FftBuffer scratch = fft_buffer(nx * ny);
  std::lock_guard<std::mutex> guard(planner_lock());
  // FFTW takes the slowest-varying dimension first, so ny comes before nx for rows of nx
  // contiguous points.
  plan_ = fftw_plan_dft_2d(static_cast<int>(ny), static_cast<int>(nx), reinterpret_cast<fftw_complex*>(scratch.get()),
                           reinterpret_cast<fftw_complex*>(scratch.get()), forward ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
  if (!plan_) throw std::bad_alloc();
}

Transform2d::~Transform2d() {
  std::lock_guard<std::mutex> guard(planner_lock());
  fftw_destroy_plan(static_cast<fftw_plan>(plan_));
}

void Transform2d::execute(std::complex<double>* data) const {
  fftw_execute_dft(static_cast<fftw_plan>(plan_), reinterpret_cast<fftw_complex*>(data),
                   reinterpret_cast<fftw_complex*>(data));
}

void FftwFree::operator()(std::complex<double>* p) const { fftw_free(p); }

FftBuffer fft_buffer(std::size_t count) {
  // A count of 0 still asks for one element, so a null pointer here means the allocation failed.
  auto* p = static_cast<std::complex<double>*>(fftw_malloc(sizeof(std::complex<double>) * std::max<std::size_t>(count, 1)));
  if (!p) throw std::bad_alloc();
  return FftBuffer(p);
}

std::size_t good_transform_size(std::size_t n) {
  // For n = 11, r stays 11 and m moves on; 12 divides down to 1 and is returned.
  for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
    std::size_t r = m;
    for (std::size_t f : {2, 3, 5, 7})
      while (r % f == 0) r /= f;
    if (r == 1) return m;
  }
}

}  // namespace proxsim::waves

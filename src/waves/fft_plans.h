// FFTW for the exact model: plans made once per transform size when an engine is prepared,
// then executed from any number of threads on buffers of their own (fftw_execute_dft is
// thread-safe on a plan; only making and destroying plans is not, and that is serialised
// here, never reached by a run). Plans are made with FFTW_ESTIMATE, whose choice of
// algorithm does not depend on timing, so a map is the same to the bit from run to run.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <mutex>

namespace proxsim::waves {

class Transform2d {
 public:
  // The transform of ny rows of nx points, in place: backward (e^{+i…}) or forward (e^{−i…}),
  // unnormalised as FFTW's are. execute() takes any buffer of nx ny points from fft_buffer,
  // whose alignment is the one the plan was made for.
  Transform2d(std::size_t nx, std::size_t ny, bool forward = false);
  ~Transform2d();
  Transform2d(const Transform2d&) = delete;
  Transform2d& operator=(const Transform2d&) = delete;
  void execute(std::complex<double>* data) const;
  std::size_t nx() const { return nx_; }
  std::size_t ny() const { return ny_; }

 private:
  std::size_t nx_, ny_;
  void* plan_;
};

// Held by whoever makes or destroys an FFTW plan: FFTW's planner is one and not thread-safe.
std::mutex& planner_lock();

// A buffer aligned as FFTW's plans expect.
struct FftwFree {
  void operator()(std::complex<double>* p) const;
};
using FftBuffer = std::unique_ptr<std::complex<double>[], FftwFree>;
FftBuffer fft_buffer(std::size_t count);

// The smallest n' ≥ n of the form 2^a 3^b 5^c 7^d, which FFTW transforms fastest.
std::size_t good_transform_size(std::size_t n);

}  // namespace proxsim::waves

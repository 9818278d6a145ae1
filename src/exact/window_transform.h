// The backward transform of a folded series of n points, of which only a window of outputs
// is wanted: what prints reads the field over the map's window, a few hundred points of a
// period thousands long.
//
//   out[i] = Σ_m x[m] e^{2πi m j_i / n},   j_i = (first + i) mod n,   i = 0 … count − 1.
//
// With n = P Q and m = a + P b (a < P, b < Q) the sum splits as
//   out[i] = Σ_a e^{2πi a j_i / n} G_a[j_i mod Q],   G_a[t] = Σ_b x[a + P b] e^{2πi b t / Q},
// P transforms of Q points (FFTW, every P-th input, one plan for all P) and P products per
// output. Q is a power of two of at most 2048 points, or five times one, which FFTW's
// estimated plans transform about twice as fast per point as one transform of P Q
// (measured: 3 × 2048 in 7.5 µs against 14–20 µs for 6048 or 6144), and the P products per
// output cost less than the transform's last stages they replace when the window is short. Plans are
// FFTW_ESTIMATE, so the bits are the same from run to run; made once, run from any thread.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace proxsim::exact {

// A length n = p q: p transforms of q points.
struct WindowLength {
  std::size_t p = 1, q = 1;
  std::size_t n() const { return p * q; }
};

class WindowTransform {
 public:
  // The length of at least `at_least` points whose transform of a window of `count` outputs,
  // and what follows it, costs least (the cost model in window_transform.cpp).
  static WindowLength length_for(std::size_t at_least, std::size_t count);
  // What one transform of that length and window costs, in nanoseconds of one core.
  static double cost_ns(WindowLength length, std::size_t count);

  // The window of `count` outputs from index `first` (any integer, taken modulo n) of the
  // transform of that length.
  WindowTransform(WindowLength length, long first, std::size_t count);
  ~WindowTransform();
  WindowTransform(const WindowTransform&) = delete;
  WindowTransform& operator=(const WindowTransform&) = delete;

  std::size_t length() const { return p_ * q_; }
  std::size_t count() const { return count_; }
  // x: the n folded points (from fft_buffer); scratch: n points from fft_buffer, overwritten;
  // out: count points. x is left as it was.
  void execute(const std::complex<double>* x, std::complex<double>* scratch, std::complex<double>* out) const;

 private:
  std::size_t p_ = 1, q_ = 1, count_ = 0;
  std::size_t q_first_ = 0;                   // j_0 mod Q
  std::vector<std::complex<double>> twiddle_;  // (P − 1) × count: e^{2πi a j_i / n}, a = 1 … P − 1
  void* plan_ = nullptr;
};

// The straightforward twin: each output the direct sum over the n points, its phase reduced
// exactly (m j mod n) before it is taken. For the tests and benchmarks.
void window_transform_direct(const std::complex<double>* x, std::size_t n, long first, std::size_t count,
                             std::complex<double>* out);

}  // namespace proxsim::exact

#include "exact/window_transform.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "platform/numbers.h"
#include "waves/fft_plans.h"

namespace proxsim::exact {

using complex = std::complex<double>;

namespace {

// The cost model that chooses P and Q, in nanoseconds of one core (FFTW 3.3.10's estimated
// plans, out of place, measured once on a 15-core x86-64 under load): the P transforms of
// Q points take about 0.105 ns per point and per halving (2048 points in 2.3 µs, 3 × 2048
// with 824 products in 8 µs), and a product of the recombination, from cache, about 0.8 ns
// (4 × 512 with 3900 products in 4.8 µs). Q is a power of two, or five times one, up to
// 2048: at 4096 the transforms leave the first cache and take twice as long per point
// (3 × 4096 in 24.6 µs against 5 × 2048 in 14.3 µs), and three or seven times a power of
// two every P-th input takes half as long again (4 × 1536 in 12.1 µs against 8.0 µs).
// Below 64 points P grows and its products cost more than the transforms save.
constexpr double transform_ns_per_point_halving = 0.105;
constexpr double product_ns = 0.8;
constexpr std::size_t least_q = 64, largest_q = 2048;

double transform_ns(std::size_t q) {
  return static_cast<double>(q) * std::log2(static_cast<double>(q)) * transform_ns_per_point_halving;
}

std::size_t wrapped(long index, std::size_t n) {
  const long nl = static_cast<long>(n);
  return static_cast<std::size_t>(((index % nl) + nl) % nl);
}

// e^{2πi k / n} for k in [0, n).
complex unit_root(std::size_t k, std::size_t n) {
  return std::polar(1.0, 2 * pi * static_cast<double>(k) / static_cast<double>(n));
}

}  // namespace

WindowLength WindowTransform::length_for(std::size_t at_least, std::size_t count) {
  at_least = std::max<std::size_t>(at_least, 1);
  WindowLength best;
  double best_ns = std::numeric_limits<double>::infinity();
  for (const std::size_t factor : {1, 5})
    for (std::size_t q = factor; q <= largest_q; q *= 2) {
      if (q < least_q) continue;
      const std::size_t p = (at_least + q - 1) / q;
      // The window's points grow with the length, and with them every pass after the
      // transforms (the columns, the midpoints, the grid and its memory): on both axes
      // alike, as its square.
      const double growth = static_cast<double>(p * q) / static_cast<double>(at_least);
      const double ns = cost_ns({p, q}, count) * growth * growth;
      if (ns < best_ns) {
        best_ns = ns;
        best = {p, q};
      }
    }
  return best;
}

double WindowTransform::cost_ns(WindowLength length, std::size_t count) {
  const double products = static_cast<double>((length.p - 1) * count);
  return static_cast<double>(length.p) * transform_ns(length.q) + products * product_ns;
}

WindowTransform::WindowTransform(WindowLength length, long first, std::size_t count)
    : p_(length.p), q_(length.q), count_(count) {
  const std::size_t n = length.n();
  q_first_ = wrapped(first, q_);
  twiddle_.resize((p_ - 1) * count);
  for (std::size_t a = 1; a < p_; ++a)
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t j = wrapped(first + static_cast<long>(i), n);
      twiddle_[(a - 1) * count + i] = unit_root((a * j) % n, n);
    }
  waves::FftBuffer in = waves::fft_buffer(n), out = waves::fft_buffer(n);
  const int points = static_cast<int>(q_);
  std::lock_guard<std::mutex> guard(waves::planner_lock());
  // Transform a reads x[a], x[a + P], …; writes G_a to scratch[a Q …].
  plan_ = fftw_plan_many_dft(1, &points, static_cast<int>(p_), reinterpret_cast<fftw_complex*>(in.get()), nullptr,
                             static_cast<int>(p_), 1, reinterpret_cast<fftw_complex*>(out.get()), nullptr, 1, points,
                             FFTW_BACKWARD, FFTW_ESTIMATE);
  if (!plan_) throw std::bad_alloc();
}

WindowTransform::~WindowTransform() {
  std::lock_guard<std::mutex> guard(waves::planner_lock());
  fftw_destroy_plan(static_cast<fftw_plan>(plan_));
}

void WindowTransform::execute(const complex* x, complex* scratch, complex* out) const {
  fftw_execute_dft(static_cast<fftw_plan>(plan_), reinterpret_cast<fftw_complex*>(const_cast<complex*>(x)),
                   reinterpret_cast<fftw_complex*>(scratch));
  // Outputs in runs that do not wrap past Q: G_0 as it stands (its twiddle is 1), then each
  // further G_a times its twiddle, added in increasing a: one order of sums for every output.
  for (std::size_t a = 0; a < p_; ++a) {
    const complex* g = scratch + a * q_;
    const complex* t = a ? twiddle_.data() + (a - 1) * count_ : nullptr;
    for (std::size_t i = 0, at = q_first_; i < count_;) {
      const std::size_t run = std::min(count_ - i, q_ - at);
      if (!t) {
        std::copy(g + at, g + at + run, out + i);
      } else {
        // (a c − b d) + (a d + b c) i on the doubles, which the compiler vectorises.
        const double* gd = reinterpret_cast<const double*>(g + at);
        const double* td = reinterpret_cast<const double*>(t + i);
        double* od = reinterpret_cast<double*>(out + i);
        for (std::size_t e = 0; e < run; ++e) {
          const double gr = gd[2 * e], gi = gd[2 * e + 1], tr = td[2 * e], ti = td[2 * e + 1];
          od[2 * e] += tr * gr - ti * gi;
          od[2 * e + 1] += tr * gi + ti * gr;
        }
      }
      i += run;
      at = 0;
    }
  }
}

void window_transform_direct(const complex* x, std::size_t n, long first, std::size_t count, complex* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t j = wrapped(first + static_cast<long>(i), n);
    complex sum = 0;
    for (std::size_t m = 0; m < n; ++m) sum += x[m] * unit_root((m * j) % n, n);
    out[i] = sum;
  }
}

}  // namespace proxsim::exact

// The exact model (or the paraxial one) for a periodic mask, through its diffraction orders.
//
// The cell's transmission is the Fourier series T(r) = Σ_G c_G e^{i G·r} over the reciprocal
// lattice G = m b1 + n b2, c_G = S(G) / A + b δ_G0 (S the closed-form spectrum of the cell's
// shapes, A the cell's area). A direction's field behind the gap keeps the orders, each with
// its propagator: a_G = c_G H(G + k_t) (exact), or c_G e^{−i z |G|²/2k0} e^{i G·s} for the
// paraxial model, whose directions shift the pattern by s = gap × θ. The intensity averaged
// over directions, lines and channels is then itself a Fourier series,
//   I(r) = Σ_Δ J_Δ e^{i Δ·r},  J_Δ = Σ_d w_d Σ_G a_{G+Δ} conj(a_G),
// whose coefficients are the orders' autocorrelation: one forward transform of the orders
// per direction, their |·|² summed, one backward transform in all. The map is J summed as a
// separable product when the cell's first vector lies along x (or its second; a period
// {x, y} always does), and point by point otherwise. Nothing here depends on how many
// cells the map covers.
//
// Preparing makes the cell's orders, the transforms' plans (one forward and one backward of
// the padded size, FFTW's planner being its only part that is not thread-safe) and, for a
// study in air, the coefficients J of every gap, which every map and point reads. Below a
// film stack the medium comes with each call, and its J is computed in the call from the
// prepared plans: a run and a point take no lock and keep nothing.
//
// A gap travel averages the intensity over the gaps of an interval. Each cross term of J
// carries e^{iΔz}, Δ = kz_{G+Δ} − conj(kz_G), which averages in closed form: under the
// uniform weight to (e^{iΔz2} − e^{iΔz1}) / (iΔ(z2 − z1)), under the Gaussian to
// e^{iΔz0 − Δ²σ²/2}. J is then the orders' pair sum rather than their autocorrelation by
// transforms (travel_coefficients).
#include <algorithm>
#include <functional>
#include <cstdio>
#include <limits>
#include <cmath>
#include <cstdio>
#include <thread>

#include "engine/engine_words.h"
#include "mask/mask_content.h"
#include "periodic/periodic_engine.h"
#include "platform/numbers.h"
#include "waves/fft_plans.h"
#include "waves/gap_travel.h"
#include "waves/plane_waves.h"

namespace proxsim::periodic {

using engine::Engine;
using engine::EngineInputs;
using mask::Box;
using mask::MaskContent;
using waves::Medium;
using waves::tilt_wavevector;
using namespace waves;

namespace {

std::string where(const StudyDefinition& definition) {
  return definition.origin.empty() ? std::string("study") : definition.origin;
}

// The index of m on a periodic axis of p points.
std::size_t wrap(long m, std::size_t p) {
  const long n = static_cast<long>(p);
  return static_cast<std::size_t>((m % n + n) % n);
}

// A cell whose vectors are nearly parallel is a thin sliver of the lattice: its orders
// crowd along one direction (|m| runs to |G||a|/2π while the band holds only ~ A/|a||b| of
// them), and a shape of any size overlaps copies of itself. Every lattice has a basis at
// 60° to 120°, so nothing is lost by asking for vectors at least this far from parallel
// (sin 0.57°): the orders enumerated then stay within a hundred times those kept.
constexpr double least_sine = 0.01;

std::string vector_text(Point p) {
  char text[64];
  std::snprintf(text, sizeof text, "[%.12g, %.12g]", p.x, p.y);
  return text;
}

// The same lattice by its shortest vectors (Lagrange–Gauss reduction).
void reduced_basis(Point& a, Point& b) {
  for (int round = 0; round < 200; ++round) {
    if (std::hypot(b.x, b.y) < std::hypot(a.x, a.y)) std::swap(a, b);
    const double k = std::round((a.x * b.x + a.y * b.y) / (a.x * a.x + a.y * a.y));
    if (k == 0) return;
    b = {b.x - k * a.x, b.y - k * a.y};
  }
}

void refuse_thin_cell(const StudyDefinition& d, Point a, Point b, double area) {
  const double sine = area / (std::hypot(a.x, a.y) * std::hypot(b.x, b.y));
  if (sine >= least_sine) return;
  Point ra = a, rb = b;
  reduced_basis(ra, rb);
  throw StudyError(StudyError::Kind::input,
                   where(d) + ": mask.lattice: the cell vectors a = " + vector_text(a) + " and b = " + vector_text(b) +
                       " are within " + std::to_string(std::asin(sine) * 180 / pi) +
                       "° of parallel; the vectors of a lattice must stand at least 0.57° apart (sin " +
                       "0.01): the same lattice has a = " + vector_text(ra) + " and b = " + vector_text(rb));
}

Shape shifted(Shape shape, double dx, double dy) {
  if (Rectangle* r = std::get_if<Rectangle>(&shape)) {
    r->x1 += dx, r->x2 += dx, r->y1 += dy, r->y2 += dy;
  } else if (Circle* c = std::get_if<Circle>(&shape)) {
    c->centre = {c->centre.x + dx, c->centre.y + dy};
  } else {
    for (Point& q : std::get<Polygon>(shape).points) q = {q.x + dx, q.y + dy};
  }
  return shape;
}

// The cell's series adds its copies. A shape that overlaps a copy of itself covers some
// of the mask twice, which no stacking means; under painting a shape that overlaps a copy
// of another of the cell's shapes would add where it should replace (under "add" that is
// what is asked). Each pair is tried at the lattice vectors that bring their bounds
// together, which for a shape within a few cells of its own are a handful.
constexpr double most_shifts = 1e6;  // a shape's bounds across a million cells: not a cell's shape

void refuse_overlapping_copies(const StudyDefinition& d, const std::vector<Shape>& shapes, const MaskContent& content,
                               Point a, Point b, double det) {
  if (!content.extent) return;
  std::vector<Box> bounds;
  for (const Shape& shape : shapes) bounds.push_back(mask::bounds_of(shape));
  // Lattice coordinates of a displacement s: m = (s × b) / det, n = (a × s) / det.
  auto lattice_range = [&](const Box& s, double& m_lo, double& m_hi, double& n_lo, double& n_hi) {
    m_lo = n_lo = std::numeric_limits<double>::infinity();
    m_hi = n_hi = -m_lo;
    for (double sx : {s.x_from, s.x_to})
      for (double sy : {s.y_from, s.y_to}) {
        const double m = (sx * b.y - sy * b.x) / det, n = (a.x * sy - a.y * sx) / det;
        m_lo = std::min(m_lo, m), m_hi = std::max(m_hi, m), n_lo = std::min(n_lo, n), n_hi = std::max(n_hi, n);
      }
  };
  for (std::size_t i = 0; i < shapes.size(); ++i)
    for (std::size_t k = i; k < shapes.size(); ++k) {
      if (k != i && d.mask.stacking == Stacking::add) continue;
      const Box& p = bounds[i];
      const Box& q = bounds[k];
      double m_lo, m_hi, n_lo, n_hi;
      lattice_range({p.x_from - q.x_to, p.x_to - q.x_from, p.y_from - q.y_to, p.y_to - q.y_from}, m_lo, m_hi, n_lo, n_hi);
      if ((m_hi - m_lo + 1) * (n_hi - n_lo + 1) > most_shifts)
        throw StudyError(StudyError::Kind::input,
                         where(d) + ": mask: shape " + std::to_string(i + 1) +
                             " reaches across more than a million cells of the lattice; a periodic mask's shapes "
                             "describe one cell and must lie within a few cells of it");
      for (long m = static_cast<long>(std::floor(m_lo)); m <= static_cast<long>(std::ceil(m_hi)); ++m)
        for (long n = static_cast<long>(std::floor(n_lo)); n <= static_cast<long>(std::ceil(n_hi)); ++n) {
          if (m == 0 && n == 0) continue;
          const double dx = static_cast<double>(m) * a.x + static_cast<double>(n) * b.x;
          const double dy = static_cast<double>(m) * a.y + static_cast<double>(n) * b.y;
          if (!mask::shapes_share_area(shapes[i], shifted(shapes[k], dx, dy))) continue;
          throw StudyError(StudyError::Kind::input,
                           where(d) + ": mask: shape " + std::to_string(i + 1) + " overlaps the copy of " +
                               (k == i ? std::string("itself") : "shape " + std::to_string(k + 1)) + " " +
                               std::to_string(m) + " a + " + std::to_string(n) + " b away; the cell's series adds its copies, " +
                               (k == i ? std::string("and no shape may overlap its own copies (touching is allowed): make it smaller "
                                                  "than the cell")
                                      : std::string("so under stacking = \"paint\" a shape must keep clear of the other "
                                                    "shapes' copies (touching is allowed): move or shrink it, or use "
                                                    "stacking = \"add\", under which they add")));
        }
    }
}

class PeriodicEngine final : public Engine {
 public:
  PeriodicEngine(EngineInputs inputs, Propagation propagation);

  std::size_t working_memory(int threads) const override {
    (void)threads;
    return run_bytes() + kept_bytes_;
  }

  std::string summary() const override {
    char text[200];
    std::snprintf(text, sizeof text, "periodic mask: %zu diffraction orders in the band (%s propagation)", kept_orders_,
                  propagation_ == Propagation::exact ? "exact" : "paraxial");
    return text;
  }

  void run(const RunOptions& options, const std::vector<Medium>& planes, StudyResult& result) const override;
  void check_intensities(const std::vector<study::Direction>& directions, std::size_t line, std::size_t gap_index,
                         const std::vector<double>& x, const std::vector<double>& y, double* intensity) const override {
    const std::vector<complex> j = coefficients(in_.definition->gaps[gap_index], {}, &directions, line);
    for (std::size_t r = 0; r < y.size(); ++r)
      for (std::size_t i = 0; i < x.size(); ++i) intensity[r * x.size() + i] = series_at(j, x[i], y[r]);
  }
  double check_work_per_point() const override { return static_cast<double>(kept_orders_) * 4; }
  // Under the exact model a direction's orders turn from evanescent to propagating across
  // the source (a branch point of kz in the direction), which the sampling must see: it is
  // offered the intensity under each direction at the points of a grid of the cell as fine
  // as the orders' own, 2M + 1 by 2N + 1 (a sampling of the cell as dense as the finest
  // fringe, as a lattice's check takes √(λ z) / 16).
  std::size_t direction_sample_count() const override { return sample_m_ * sample_n_; }
  void direction_samples(const study::Direction& direction, std::size_t line, std::size_t gap_index,
                         double* samples) const override;
  // One forward transform (about N log2 N / 2 complex multiply-adds) and the orders.
  double direction_sample_work() const override {
    const double n = static_cast<double>(sample_m_ * sample_n_);
    return n * std::log2(n) / 2 + static_cast<double>(kept_orders_);
  }
  // A point sums the series of the autocorrelation: as cheap as a map point.
  bool points_are_cheap() const override { return true; }
  using Engine::intensity_at;  // in air: the medium overload's with the empty medium
  void intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y, std::size_t count,
                    double* intensity) const override;

 private:
  // Preparing.
  void set_cell();
  double widest_band() const;
  void refuse_above_memory_limit() const;
  void make_orders(double widest);
  void keep_air_coefficients();
  void keep_media_coefficients();
  // The intensity's Fourier coefficients J at one gap and plane, on the padded Pm × Pn grid
  // (Δm at index Δm mod Pm), over the study's directions and lines, or over `directions`
  // and the one line `line`.
  std::vector<complex> coefficients(double gap, const Medium& medium, const std::vector<study::Direction>* directions = nullptr,
                                    std::size_t line = 0) const;
  // The same averaged over the study's gap travel, in air.
  std::vector<complex> travel_coefficients(const std::vector<study::Direction>* directions, std::size_t line) const;
  struct TravelOrder {
    long m, n;
    complex c, kz;  // the order's coefficient and its kz, i κ once evanescent
  };
  std::vector<TravelOrder> travel_orders(double wavelength, double limit, const study::Direction& dir) const;
  // The orders of one direction, line and channel, with their propagators and the medium's
  // factor, on the padded grid.
  void direction_orders(double gap, double wavelength, double limit, const study::Direction& dir,
                        const TransferChannel* channel, complex* orders) const {
    direction_orders(gap, wavelength, limit, dir, channel, pm_, pn_, orders);
  }
  // The same on a grid of grid_m × grid_n (at least the orders' 2M + 1 × 2N + 1).
  void direction_orders(double gap, double wavelength, double limit, const study::Direction& dir,
                        const TransferChannel* channel, std::size_t grid_m, std::size_t grid_n, complex* orders) const;
  // J at a gap and plane: the kept one in air, or computed into `made`.
  const std::vector<complex>& coefficients_at(std::size_t gap_index, const Medium& medium, std::vector<complex>& made) const;
  void separable_map(const std::vector<complex>& j, double* map) const;
  void pointwise_map(const std::vector<complex>& j, double* map) const;
  void transmission_at(const double* x, const double* y, std::size_t count, double* intensity) const;
  double series_at(const std::vector<complex>& j, double x, double y) const;
  complex j_at(const std::vector<complex>& j, long dm, long dn) const { return j[wrap(dn, pn_) * pm_ + wrap(dm, pm_)]; }
  void reciprocal(long m, long n, double& gx, double& gy) const {
    gx = static_cast<double>(m) * b1x_ + static_cast<double>(n) * b2x_;
    gy = static_cast<double>(m) * b1y_ + static_cast<double>(n) * b2y_;
  }
  double field_cut(double k0) const {
    return propagation_ == Propagation::exact ? 0.0 : 2 * k0;  // paraxial: orders to 2 k0
  }
  // The working memory of one run: what the plan holds beside, the maps, a J and its
  // buffers, the separable sum's tables.
  std::size_t run_bytes() const {
    const std::size_t result = in_.definition->gaps.size() * in_.map_planes * in_.x.size() * in_.y.size() * sizeof(double);
    return in_.held_beside + result + 4 * pm_ * pn_ * sizeof(complex) + (4 * orders_m_ + 1) * (in_.x.size() + in_.y.size()) * sizeof(complex);
  }

  EngineInputs in_;
  Propagation propagation_;
  MaskContent content_;
  Point a_, b_;
  double b1x_ = 0, b1y_ = 0, b2x_ = 0, b2y_ = 0, area_ = 0;
  long orders_m_ = 0, orders_n_ = 0;
  std::size_t pm_ = 0, pn_ = 0, kept_orders_ = 0;
  std::vector<complex> c_;  // c_mn at (n + orders_n) * (2 orders_m + 1) + m + orders_m
  std::unique_ptr<Transform2d> forward_, backward_;
  // The field of one direction on the smallest grid that holds its orders, 2M + 1 × 2N + 1:
  // its intensity there is exact at those points of the cell, which are as close as the
  // finest fringe (under the exact model only; 0: not offered).
  std::size_t sample_m_ = 0, sample_n_ = 0;
  std::unique_ptr<Transform2d> sample_forward_;
  std::vector<std::vector<complex>> air_j_;  // J per gap index in air (empty: not kept)
  // J per gap index below each medium the plan named, sorted by the medium's address.
  struct MediumCoefficients {
    const Medium* medium = nullptr;
    std::vector<std::vector<complex>> j;
  };
  std::vector<MediumCoefficients> media_j_;
  std::size_t kept_bytes_ = 0;
};

PeriodicEngine::PeriodicEngine(EngineInputs inputs, Propagation propagation)
    : in_(std::move(inputs)), propagation_(propagation) {
  set_cell();
  content_ = mask::build_mask_content(in_.shapes, in_.definition->mask.background, in_.definition->mask.stacking,
                                      std::nullopt, {0, 0});
  refuse_overlapping_copies(*in_.definition, in_.shapes, content_, a_, b_, a_.x * b_.y - a_.y * b_.x);
  const double widest = widest_band();
  // |m| ≤ |G| |a| / 2π and |n| ≤ |G| |b| / 2π for every order in the band.
  orders_m_ = static_cast<long>(std::ceil(widest * std::hypot(a_.x, a_.y) / (2 * pi)));
  orders_n_ = static_cast<long>(std::ceil(widest * std::hypot(b_.x, b_.y) / (2 * pi)));
  // The autocorrelation of 2M + 1 orders has 4M + 1 terms: a padding of twice the orders
  // keeps its wrap-around from folding one onto another.
  pm_ = good_transform_size(2 * static_cast<std::size_t>(2 * orders_m_ + 1));
  pn_ = good_transform_size(2 * static_cast<std::size_t>(2 * orders_n_ + 1));
  refuse_above_memory_limit();
  make_orders(widest);
  forward_ = std::make_unique<Transform2d>(pm_, pn_, true);
  backward_ = std::make_unique<Transform2d>(pm_, pn_, false);
  if (propagation_ == Propagation::exact) {
    sample_m_ = good_transform_size(static_cast<std::size_t>(2 * orders_m_ + 1));
    sample_n_ = good_transform_size(static_cast<std::size_t>(2 * orders_n_ + 1));
    sample_forward_ = std::make_unique<Transform2d>(sample_m_, sample_n_, true);
  }
  keep_air_coefficients();
  keep_media_coefficients();
}

void PeriodicEngine::set_cell() {
  const StudyDefinition& d = *in_.definition;
  a_ = d.mask.lattice->a;
  b_ = d.mask.lattice->b;
  const double det = a_.x * b_.y - a_.y * b_.x;
  if (!(std::fabs(det) > 0) || !std::isfinite(det))
    throw StudyError(StudyError::Kind::input, where(d) + ": mask.lattice: the cell vectors a and b must be finite and not parallel");
  area_ = std::fabs(det);
  refuse_thin_cell(d, a_, b_, area_);
  b1x_ = 2 * pi * b_.y / det;
  b1y_ = -2 * pi * b_.x / det;
  b2x_ = -2 * pi * a_.y / det;
  b2y_ = 2 * pi * a_.x / det;
}

double PeriodicEngine::widest_band() const {
  const StudyDefinition& d = *in_.definition;
  double widest = 0, tilt_max = 0;
  for (const study::Direction& dir : in_.directions) tilt_max = std::max(tilt_max, std::hypot(dir.theta_x, dir.theta_y));
  for (const SpectralLine& line : d.spectrum.lines) {
    const double k0 = 2 * pi / line.wavelength;
    for (double gap : d.gap_travel ? std::vector<double>{d.gap_travel->from} : d.gaps) {
      const double cut = propagation_ == Propagation::exact ? (gap > 0 ? band(k0, gap) : 0.0) : field_cut(k0);
      widest = std::max(widest, cut + (propagation_ == Propagation::exact ? k0 * std::sin(std::min(tilt_max, pi / 2)) : 0.0));
    }
  }
  return widest;
}

void PeriodicEngine::refuse_above_memory_limit() const {
  const StudyDefinition& d = *in_.definition;
  const std::size_t orders = static_cast<std::size_t>(2 * orders_m_ + 1) * static_cast<std::size_t>(2 * orders_n_ + 1);
  const std::size_t need = run_bytes() + orders * sizeof(complex);
  if (in_.memory_limit && need > in_.memory_limit) {
    const std::string what = " of working memory (its periodic mask has " + std::to_string(orders) + " diffraction orders to carry)";
    engine::refuse_memory(d, need, in_.memory_limit, what.c_str(), "use a larger gap or a smaller cell");
  }
}

void PeriodicEngine::make_orders(double widest) {
  const std::size_t count_m = static_cast<std::size_t>(2 * orders_m_ + 1), count_n = static_cast<std::size_t>(2 * orders_n_ + 1);
  std::vector<double> gx(count_m * count_n), gy(count_m * count_n);
  for (long n = -orders_n_; n <= orders_n_; ++n)
    for (long m = -orders_m_; m <= orders_m_; ++m) {
      const std::size_t at = static_cast<std::size_t>(n + orders_n_) * count_m + static_cast<std::size_t>(m + orders_m_);
      reciprocal(m, n, gx[at], gy[at]);
      if (std::hypot(gx[at], gy[at]) <= widest) ++kept_orders_;
    }
  c_.resize(count_m * count_n);
  mask_spectrum_at(content_, gx.data(), gy.data(), gx.size(), c_.data());
  for (complex& v : c_) v /= area_;
  c_[static_cast<std::size_t>(orders_n_) * count_m + static_cast<std::size_t>(orders_m_)] += in_.definition->mask.background;
  kept_bytes_ += c_.size() * sizeof(complex);
}

void PeriodicEngine::keep_air_coefficients() {
  // In air every map and point of a gap reads the same J: made here once per gap, as long as
  // they fit the memory limit (a J is Pm × Pn complex numbers). Below a film stack the planes
  // come with the call and nothing in air is asked for.
  const StudyDefinition& d = *in_.definition;
  if (d.stack || in_.probe_only) return;
  const std::size_t bytes = d.gaps.size() * pm_ * pn_ * sizeof(complex);
  if (in_.memory_limit && working_memory(1) + bytes > in_.memory_limit) return;
  air_j_.resize(d.gaps.size());
  for (std::size_t g = 0; g < d.gaps.size(); ++g)
    if (d.gaps[g] > 0) air_j_[g] = coefficients(d.gaps[g], {});
  kept_bytes_ += bytes;
}

void PeriodicEngine::keep_media_coefficients() {
  // Below a film stack the plan names the media it will ask for (its planes, the depths of its
  // CDs): each one's J per gap is made here, as long as they all fit the memory limit, and
  // found by the medium's address in a table that never changes after. A medium the plan did
  // not name (a point at another depth) has its J made in the call.
  const StudyDefinition& d = *in_.definition;
  if (in_.probe_only || in_.point_media.empty()) return;
  const std::size_t bytes = in_.point_media.size() * d.gaps.size() * pm_ * pn_ * sizeof(complex);
  if (in_.memory_limit && working_memory(1) + bytes > in_.memory_limit) return;
  for (const Medium* medium : in_.point_media) {
    MediumCoefficients kept{medium, std::vector<std::vector<complex>>(d.gaps.size())};
    for (std::size_t g = 0; g < d.gaps.size(); ++g)
      if (d.gaps[g] > 0 || !medium->empty()) kept.j[g] = coefficients(d.gaps[g], *medium);
    media_j_.push_back(std::move(kept));
  }
  std::sort(media_j_.begin(), media_j_.end(), [](const MediumCoefficients& l, const MediumCoefficients& r) {
    return std::less<const Medium*>()(l.medium, r.medium);
  });
  kept_bytes_ += bytes;
}

void PeriodicEngine::direction_orders(double gap, double wavelength, double limit, const study::Direction& dir,
                                      const TransferChannel* channel, std::size_t grid_m, std::size_t grid_n,
                                      complex* orders) const {
  const std::size_t count_m = static_cast<std::size_t>(2 * orders_m_ + 1);
  const double k0 = 2 * pi / wavelength;
  double ktx = 0, kty = 0;
  if (propagation_ == Propagation::exact) tilt_wavevector(dir, k0, ktx, kty);
  const double sx = study::shift_x(dir, gap), sy = study::shift_y(dir, gap);
  std::vector<double> kx_list, ky_list;
  std::vector<std::size_t> index_list;
  std::fill(orders, orders + grid_m * grid_n, complex(0, 0));
  for (long n = -orders_n_; n <= orders_n_; ++n)
    for (long m = -orders_m_; m <= orders_m_; ++m) {
      double gx, gy;
      reciprocal(m, n, gx, gy);
      const double qx = gx + ktx, qy = gy + kty, q2 = qx * qx + qy * qy;
      if (q2 > limit * limit) continue;
      complex a = c_[static_cast<std::size_t>(n + orders_n_) * count_m + static_cast<std::size_t>(m + orders_m_)];
      if (propagation_ == Propagation::exact)
        a *= propagator(k0, q2, gap);
      else
        a *= std::polar(1.0, -gap * (gx * gx + gy * gy) / (2 * k0) + (gx * sx + gy * sy));
      const std::size_t at = wrap(n, grid_n) * grid_m + wrap(m, grid_m);
      orders[at] = a;
      if (channel) {
        kx_list.push_back(qx);
        ky_list.push_back(qy);
        index_list.push_back(at);
      }
    }
  if (index_list.empty()) return;
  std::vector<complex> h(index_list.size());
  // A medium is met by the exact model alone, whose directions are tilted plane waves.
  double incident_kx = ktx, incident_ky = kty;
  if (propagation_ != Propagation::exact) tilt_wavevector(dir, k0, incident_kx, incident_ky);
  channel->fill(wavelength, incident_kx, incident_ky, kx_list.data(), ky_list.data(), index_list.size(), h.data());
  for (std::size_t e = 0; e < index_list.size(); ++e) orders[index_list[e]] *= h[e];
}

std::vector<complex> PeriodicEngine::coefficients(double gap, const Medium& medium,
                                                  const std::vector<study::Direction>* chosen, std::size_t only_line) const {
  const StudyDefinition& d = *in_.definition;
  if (d.gap_travel && medium.empty()) return travel_coefficients(chosen, only_line);
  // This call's own buffer, from fftw_malloc as the plans' was, so that the prepared plans
  // execute on it (fftw_execute_dft) from any thread.
  FftBuffer orders = fft_buffer(pm_ * pn_);
  std::vector<double> power(pm_ * pn_, 0.0);
  const std::size_t channels = medium.empty() ? 1 : medium.size();
  const std::vector<study::Direction>& directions = chosen ? *chosen : in_.directions;
  for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
    if (chosen && l != only_line) continue;
    const double wavelength = d.spectrum.lines[l].wavelength, k0 = 2 * pi / wavelength;
    const double limit = propagation_ == Propagation::exact ? band(k0, gap) : field_cut(k0);
    const double line_weight = chosen ? 1.0 : in_.line_weights[l];
    for (const study::Direction& dir : directions)
      for (std::size_t c = 0; c < channels; ++c) {
        const TransferChannel* channel = !medium.empty() && medium[c].fill ? &medium[c] : nullptr;
        direction_orders(gap, wavelength, limit, dir, channel, orders.get());
        forward_->execute(orders.get());
        const double w = line_weight * dir.weight * (medium.empty() ? 1.0 : medium[c].weight);
        for (std::size_t e = 0; e < pm_ * pn_; ++e) power[e] += w * std::norm(orders[e]);
      }
  }
  for (std::size_t e = 0; e < pm_ * pn_; ++e) orders[e] = power[e];
  backward_->execute(orders.get());
  std::vector<complex> j(orders.get(), orders.get() + pm_ * pn_);
  const double scale = 1.0 / (static_cast<double>(pm_) * static_cast<double>(pn_));
  for (complex& v : j) v *= scale;
  return j;
}

std::vector<PeriodicEngine::TravelOrder> PeriodicEngine::travel_orders(double wavelength, double limit,
                                                                        const study::Direction& dir) const {
  const std::size_t count_m = static_cast<std::size_t>(2 * orders_m_ + 1);
  const double k0 = 2 * pi / wavelength;
  double ktx = 0, kty = 0;
  tilt_wavevector(dir, k0, ktx, kty);
  std::vector<TravelOrder> orders;
  for (long n = -orders_n_; n <= orders_n_; ++n)
    for (long m = -orders_m_; m <= orders_m_; ++m) {
      double gx, gy;
      reciprocal(m, n, gx, gy);
      const double qx = gx + ktx, qy = gy + kty, q2 = qx * qx + qy * qy;
      if (q2 > limit * limit) continue;
      const complex c = c_[static_cast<std::size_t>(n + orders_n_) * count_m + static_cast<std::size_t>(m + orders_m_)];
      const complex kz = q2 <= k0 * k0 ? complex(std::sqrt(k0 * k0 - q2), 0) : complex(0, std::sqrt(q2 - k0 * k0));
      orders.push_back({m, n, c, kz});
    }
  return orders;
}

namespace {

// sin(x) / x for a complex x of modulus below 1/2, by its series to x^10: the next term,
// x^12 / 13!, is below 4e-14 there.
complex sinc_series(complex x) {
  const complex x2 = x * x;
  return 1.0 + x2 * (-1.0 / 6 + x2 * (1.0 / 120 + x2 * (-1.0 / 5040 + x2 * (1.0 / 362880 + x2 * (-1.0 / 39916800)))));
}

// Where the closed form's difference (e^{iΔz2} − e^{iΔz1}) / iΔL gives way to the midpoint's
// series: below |ΔL/2| = 1/2 the difference would cancel to |ΔL/2| of its digits.
constexpr double series_reach = 0.5;

}  // namespace

std::vector<complex> PeriodicEngine::travel_coefficients(const std::vector<study::Direction>* chosen,
                                                         std::size_t only_line) const {
  // J_Δ = Σ_d w_d Σ_{G} c_{G+Δ} conj(c_G) ⟨e^{i(kz_{G+Δ} − conj(kz_G)) z}⟩ over the travel. With
  // u(z) = c e^{i kz z} the pair's e^{iΔz} is u_a(z) conj(u_b(z)), so each order needs its u at
  // the ends, the centre (and the Gaussian's nodes) once, and a pair one division.
  const StudyDefinition& d = *in_.definition;
  const GapTravel& travel = *d.gap_travel;
  const bool gaussian = travel.weight == GapTravel::Weight::gaussian;
  const double z1 = travel.from, z2 = travel.to, zm = travel.centre(), length = z2 - z1;
  std::vector<complex> j(pm_ * pn_, complex(0, 0));
  const std::vector<study::Direction>& directions = chosen ? *chosen : in_.directions;
  for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
    if (chosen && l != only_line) continue;
    const double wavelength = d.spectrum.lines[l].wavelength, k0 = 2 * pi / wavelength;
    const double line_weight = chosen ? 1.0 : in_.line_weights[l];
    // The Gaussian's cut tails matter only to pairs with an evanescent order, whose e^{iΔz}
    // grows toward small gaps: those are summed on the travel's nodes.
    const waves::TravelRule rule =
        gaussian ? waves::travel_rule(travel, waves::largest_delta_kz(k0, z1), model_tolerance(d)) : waves::TravelRule{};
    for (const study::Direction& dir : directions) {
      const std::vector<TravelOrder> orders = travel_orders(wavelength, band(k0, z1), dir);
      const std::size_t count = orders.size(), nodes = rule.gaps.size();
      std::vector<complex> u1(count), u2(count), um(count), at_nodes(count * nodes);
      for (std::size_t a = 0; a < count; ++a) {
        const complex ikz = complex(0, 1) * orders[a].kz;
        u1[a] = orders[a].c * std::exp(ikz * z1);
        u2[a] = orders[a].c * std::exp(ikz * z2);
        um[a] = orders[a].c * std::exp(ikz * zm);
        for (std::size_t k = 0; k < nodes; ++k) at_nodes[a * nodes + k] = orders[a].c * std::exp(ikz * rule.gaps[k]);
      }
      const double w = line_weight * dir.weight;
      for (std::size_t a = 0; a < count; ++a)
        for (std::size_t b = 0; b < count; ++b) {
          const complex delta = orders[a].kz - std::conj(orders[b].kz);
          complex term;
          if (!gaussian) {
            const complex half = delta * (length / 2);
            term = std::abs(half) < series_reach ? um[a] * std::conj(um[b]) * sinc_series(half)
                                                 : (u2[a] * std::conj(u2[b]) - u1[a] * std::conj(u1[b])) /
                                                       (complex(0, length) * delta);
          } else if (delta.imag() == 0) {
            term = um[a] * std::conj(um[b]) * std::exp(-delta.real() * delta.real() * travel.sigma * travel.sigma / 2);
          } else {
            for (std::size_t k = 0; k < nodes; ++k)
              term += rule.weights[k] * at_nodes[a * nodes + k] * std::conj(at_nodes[b * nodes + k]);
          }
          j[wrap(orders[a].n - orders[b].n, pn_) * pm_ + wrap(orders[a].m - orders[b].m, pm_)] += w * term;
        }
    }
  }
  return j;
}

void PeriodicEngine::direction_samples(const study::Direction& direction, std::size_t line, std::size_t gap_index,
                                       double* samples) const {
  const double gap = in_.definition->gaps[gap_index], wavelength = in_.definition->spectrum.lines[line].wavelength;
  FftBuffer orders = fft_buffer(sample_m_ * sample_n_);
  direction_orders(gap, wavelength, band(2 * pi / wavelength, gap), direction, nullptr, sample_m_, sample_n_, orders.get());
  sample_forward_->execute(orders.get());
  for (std::size_t e = 0; e < sample_m_ * sample_n_; ++e) samples[e] = std::norm(orders[e]);
}

const std::vector<complex>& PeriodicEngine::coefficients_at(std::size_t gap_index, const Medium& medium,
                                                            std::vector<complex>& made) const {
  if (medium.empty() && gap_index < air_j_.size() && !air_j_[gap_index].empty()) return air_j_[gap_index];
  const auto kept = std::lower_bound(media_j_.begin(), media_j_.end(), &medium,
                                     [](const MediumCoefficients& l, const Medium* m) {
                                       return std::less<const Medium*>()(l.medium, m);
                                     });
  if (kept != media_j_.end() && kept->medium == &medium && !kept->j[gap_index].empty()) return kept->j[gap_index];
  made = coefficients(in_.definition->gaps[gap_index], medium);
  return made;
}

void PeriodicEngine::run(const RunOptions& options, const std::vector<Medium>& planes_in, StudyResult& result) const {
  const StudyDefinition& d = *in_.definition;
  const std::vector<Medium> planes = planes_in.empty() ? std::vector<Medium>{Medium{}} : planes_in;
  const std::size_t nx = in_.x.size(), ny = in_.y.size(), np = planes.size();
  result.intensity.assign(d.gaps.size() * np * nx * ny, 0.0);
  result.threads = 1;
  const std::size_t total = d.gaps.size() * d.spectrum.lines.size() * in_.directions.size();
  std::size_t done = 0;
  for (std::size_t g = 0; g < d.gaps.size(); ++g)
    for (std::size_t p = 0; p < np; ++p) {
      double* map = result.intensity.data() + (g * np + p) * nx * ny;
      if (!(d.gaps[g] > 0) && planes[p].empty()) {
        std::vector<double> x, y;
        x.reserve(nx * ny);
        y.reserve(nx * ny);
        for (std::size_t r = 0; r < ny; ++r)
          for (std::size_t i = 0; i < nx; ++i) {
            x.push_back(in_.x[i]);
            y.push_back(in_.y[r]);
          }
        transmission_at(x.data(), y.data(), nx * ny, map);
        continue;
      }
      std::vector<complex> made;
      const std::vector<complex>& j = coefficients_at(g, planes[p], made);
      // A cell vector along x makes one reciprocal vector (b2 for a along x) have no x part:
      // then the map is a separable sum.
      if (b2x_ == 0)
        separable_map(j, map);
      else
        pointwise_map(j, map);
      done += d.spectrum.lines.size() * in_.directions.size();
      if (options.progress && done < total && !options.progress(done, total))
        throw StudyError(StudyError::Kind::stopped, where(d) + ": the run was stopped");
    }
}

void PeriodicEngine::separable_map(const std::vector<complex>& j, double* map) const {
  // With b2x = 0, ΔGx depends on Δm alone: the map is Σ_Δm e^{iΔm b1x x} T_Δm(y), and J's
  // Hermitian symmetry J_{−Δ} = conj(J_Δ) halves the sum.
  const std::size_t nx = in_.x.size(), ny = in_.y.size();
  const long dm_max = 2 * orders_m_, dn_max = 2 * orders_n_;
  std::vector<complex> t(static_cast<std::size_t>(dm_max + 1) * ny);
  for (long dm = 0; dm <= dm_max; ++dm)
    for (std::size_t r = 0; r < ny; ++r) {
      complex sum = 0;
      for (long dn = -dn_max; dn <= dn_max; ++dn)
        sum += j_at(j, dm, dn) * std::polar(1.0, (static_cast<double>(dm) * b1y_ + static_cast<double>(dn) * b2y_) * in_.y[r]);
      t[static_cast<std::size_t>(dm) * ny + r] = sum;
    }
  std::vector<complex> e(static_cast<std::size_t>(dm_max + 1) * nx);
  for (long dm = 0; dm <= dm_max; ++dm)
    for (std::size_t i = 0; i < nx; ++i) e[static_cast<std::size_t>(dm) * nx + i] = std::polar(1.0, static_cast<double>(dm) * b1x_ * in_.x[i]);
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t i = 0; i < nx; ++i) {
      double sum = t[r].real();
      for (long dm = 1; dm <= dm_max; ++dm) {
        const complex v = t[static_cast<std::size_t>(dm) * ny + r] * e[static_cast<std::size_t>(dm) * nx + i];
        sum += 2 * v.real();
      }
      map[r * nx + i] = sum;
    }
}

void PeriodicEngine::pointwise_map(const std::vector<complex>& j, double* map) const {
  const std::size_t nx = in_.x.size(), ny = in_.y.size();
  const long dm_max = 2 * orders_m_, dn_max = 2 * orders_n_;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t i = 0; i < nx; ++i) {
      double sum = 0;
      for (long dn = -dn_max; dn <= dn_max; ++dn)
        for (long dm = -dm_max; dm <= dm_max; ++dm) {
          double gx, gy;
          reciprocal(dm, dn, gx, gy);
          sum += (j_at(j, dm, dn) * std::polar(1.0, gx * in_.x[i] + gy * in_.y[r])).real();
        }
      map[r * nx + i] = sum;
    }
}

void PeriodicEngine::intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y,
                                  std::size_t count, double* intensity) const {
  if (!(in_.definition->gaps[gap_index] > 0) && medium.empty()) return transmission_at(x, y, count, intensity);
  std::vector<complex> made;
  const std::vector<complex>& j = coefficients_at(gap_index, medium, made);
  for (std::size_t k = 0; k < count; ++k) intensity[k] = series_at(j, x[k], y[k]);
}

void PeriodicEngine::transmission_at(const double* x, const double* y, std::size_t count, double* intensity) const {
  // The cell's transmission, from the copies whose extent holds the point.
  const Box e = content_.extent.value_or(Box{0, 0, 0, 0});
  const double corners[4][2] = {{e.x_from, e.y_from}, {e.x_to, e.y_from}, {e.x_from, e.y_to}, {e.x_to, e.y_to}};
  for (std::size_t k = 0; k < count; ++k) {
    // r − i a − j b inside the extent: solve for the range of (i, j) by the cell's
    // reciprocal vectors (i = (r − r') · b1 / 2π).
    complex t = content_.background;
    double lo_i = 1e300, hi_i = -1e300, lo_j = 1e300, hi_j = -1e300;
    for (const auto& c : corners) {
      const double fi = ((x[k] - c[0]) * b1x_ + (y[k] - c[1]) * b1y_) / (2 * pi);
      const double fj = ((x[k] - c[0]) * b2x_ + (y[k] - c[1]) * b2y_) / (2 * pi);
      lo_i = std::min(lo_i, fi);
      hi_i = std::max(hi_i, fi);
      lo_j = std::min(lo_j, fj);
      hi_j = std::max(hi_j, fj);
    }
    for (long i = static_cast<long>(std::floor(lo_i)); i <= static_cast<long>(std::ceil(hi_i)); ++i)
      for (long j = static_cast<long>(std::floor(lo_j)); j <= static_cast<long>(std::ceil(hi_j)); ++j)
        t += mask_transmission(content_, x[k] - static_cast<double>(i) * a_.x - static_cast<double>(j) * b_.x,
                               y[k] - static_cast<double>(i) * a_.y - static_cast<double>(j) * b_.y) -
             content_.background;
    intensity[k] = std::norm(t);
  }
}

double PeriodicEngine::series_at(const std::vector<complex>& j, double x, double y) const {
  const long dm_max = 2 * orders_m_, dn_max = 2 * orders_n_;
  double sum = 0;
  for (long dn = -dn_max; dn <= dn_max; ++dn)
    for (long dm = -dm_max; dm <= dm_max; ++dm) {
      const complex v = j_at(j, dm, dn);
      if (v == complex(0, 0)) continue;
      double gx, gy;
      reciprocal(dm, dn, gx, gy);
      sum += (v * std::polar(1.0, gx * x + gy * y)).real();
    }
  return sum;
}

}  // namespace

std::unique_ptr<Engine> prepare_periodic(EngineInputs inputs, Propagation propagation) {
  return std::make_unique<PeriodicEngine>(std::move(inputs), propagation);
}

}  // namespace proxsim::periodic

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
#include <algorithm>
#include <cstdio>
#include <limits>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "periodic/periodic_engine.h"
#include "mask/mask_content.h"
#include "waves/fft_plans.h"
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

constexpr double pi = 3.14159265358979323846;
constexpr double evanescent_floor = 1e-13;

std::string where(const StudyDefinition& definition) {
  return definition.origin.empty() ? std::string("study") : definition.origin;
}

double band(double k0, double gap) {
  const double kappa = std::log(1 / evanescent_floor) / gap;
  return std::sqrt(k0 * k0 + kappa * kappa);
}

inline complex propagator(double k0, double q2, double gap) {
  const double k02 = k0 * k0;
  if (q2 <= k02) return std::polar(1.0, gap * std::sqrt(k02 - q2));
  return {std::exp(-gap * std::sqrt(q2 - k02)), 0.0};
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
  for (const Shape& shape : shapes) {
    Box box;
    if (const Rectangle* r = std::get_if<Rectangle>(&shape)) {
      box = {std::min(r->x1, r->x2), std::max(r->x1, r->x2), std::min(r->y1, r->y2), std::max(r->y1, r->y2)};
    } else if (const Circle* c = std::get_if<Circle>(&shape)) {
      box = {c->centre.x - c->radius, c->centre.x + c->radius, c->centre.y - c->radius, c->centre.y + c->radius};
    } else {
      const std::vector<Point>& points = std::get<Polygon>(shape).points;
      box = {points[0].x, points[0].x, points[0].y, points[0].y};
      for (const Point& q : points)
        box = {std::min(box.x_from, q.x), std::max(box.x_to, q.x), std::min(box.y_from, q.y), std::max(box.y_to, q.y)};
    }
    bounds.push_back(box);
  }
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
  PeriodicEngine(EngineInputs inputs, Propagation propagation) : in_(std::move(inputs)), propagation_(propagation) { plan(); }

  std::size_t working_memory(int threads) const override {
    (void)threads;
    const std::size_t result = in_.definition->gaps.size() * in_.x.size() * in_.y.size() * sizeof(double);
    return result + 4 * pm_ * pn_ * sizeof(complex) + (4 * orders_m_ + 1) * (in_.x.size() + in_.y.size()) * sizeof(complex);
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
  // A point sums the series of the autocorrelation: as cheap as a map point.
  bool points_are_cheap() const override { return true; }
  void intensity_at(std::size_t gap_index, const double* x, const double* y, std::size_t count,
                    double* intensity) const override {
    intensity_at(gap_index, Medium{}, x, y, count, intensity);
  }
  void intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y, std::size_t count,
                    double* intensity) const override;

 private:
  void plan();
  // The intensity's Fourier coefficients J at one gap and plane, on the padded Pm × Pn grid
  // (Δm at index Δm mod Pm).
  // Over the study's directions and lines, or over `directions` and the one line `line`.
  std::vector<complex> coefficients(double gap, const Medium& medium, const std::vector<study::Direction>* directions = nullptr,
                                    std::size_t line = 0) const;
  double series_at(const std::vector<complex>& j, double x, double y) const;
  void reciprocal(long m, long n, double& gx, double& gy) const {
    gx = static_cast<double>(m) * b1x_ + static_cast<double>(n) * b2x_;
    gy = static_cast<double>(m) * b1y_ + static_cast<double>(n) * b2y_;
  }
  double field_cut(double k0) const {
    return propagation_ == Propagation::exact ? 0.0 : 2 * k0;  // paraxial: orders to 2 k0
  }

  EngineInputs in_;
  Propagation propagation_;
  MaskContent content_;
  Point a_, b_;
  double b1x_ = 0, b1y_ = 0, b2x_ = 0, b2y_ = 0, area_ = 0;
  long orders_m_ = 0, orders_n_ = 0;
  std::size_t pm_ = 0, pn_ = 0, kept_orders_ = 0;
  std::vector<complex> c_;  // c_mn at (n + orders_n) * (2 orders_m + 1) + m + orders_m
  mutable std::mutex cache_lock_;
  mutable std::map<std::size_t, std::vector<complex>> cache_;  // J per gap index, in air
  // J per gap index and medium (by its address) below a stack.
  mutable std::map<std::pair<std::size_t, const Medium*>, std::vector<complex>> medium_cache_;
};

void PeriodicEngine::plan() {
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
  content_ = mask::build_mask_content(in_.shapes, d.mask.background, d.mask.stacking, std::nullopt, {0, 0});
  refuse_overlapping_copies(d, in_.shapes, content_, a_, b_, det);
  double widest = 0, tilt_max = 0;
  for (const study::Direction& dir : in_.directions) tilt_max = std::max(tilt_max, std::hypot(dir.theta_x, dir.theta_y));
  for (const SpectralLine& line : d.spectrum.lines) {
    const double k0 = 2 * pi / line.wavelength;
    for (double gap : d.gaps) {
      const double cut = propagation_ == Propagation::exact ? (gap > 0 ? band(k0, gap) : 0.0) : field_cut(k0);
      widest = std::max(widest, cut + (propagation_ == Propagation::exact ? k0 * std::sin(std::min(tilt_max, pi / 2)) : 0.0));
    }
  }
  // |m| ≤ |G| |a| / 2π and |n| ≤ |G| |b| / 2π for every order in the band.
  orders_m_ = static_cast<long>(std::ceil(widest * std::hypot(a_.x, a_.y) / (2 * pi)));
  orders_n_ = static_cast<long>(std::ceil(widest * std::hypot(b_.x, b_.y) / (2 * pi)));
  const std::size_t count_m = static_cast<std::size_t>(2 * orders_m_ + 1), count_n = static_cast<std::size_t>(2 * orders_n_ + 1);
  pm_ = good_transform_size(2 * count_m);
  pn_ = good_transform_size(2 * count_n);
  const std::size_t need = working_memory(1) + count_m * count_n * sizeof(complex);
  if (in_.memory_limit && need > in_.memory_limit)
    throw StudyError(StudyError::Kind::memory, where(d) + ": the periodic mask has " + std::to_string(count_m * count_n) +
                                                   " diffraction orders to carry, which need more working memory than the limit; "
                                                   "use a larger gap or a smaller cell, or raise the limit");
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
  c_[static_cast<std::size_t>(orders_n_) * count_m + static_cast<std::size_t>(orders_m_)] += d.mask.background;
}

std::vector<complex> PeriodicEngine::coefficients(double gap, const Medium& medium,
                                                  const std::vector<study::Direction>* chosen, std::size_t only_line) const {
  const StudyDefinition& d = *in_.definition;
  const std::size_t count_m = static_cast<std::size_t>(2 * orders_m_ + 1);
  const Transform2d forward(pm_, pn_, true), backward(pm_, pn_, false);
  FftBuffer orders = fft_buffer(pm_ * pn_);
  std::vector<double> power(pm_ * pn_, 0.0);
  const std::size_t channels = medium.empty() ? 1 : medium.size();
  std::vector<double> kx_list, ky_list;
  std::vector<std::size_t> index_list;
  std::vector<complex> h;
  const std::vector<study::Direction>& directions = chosen ? *chosen : in_.directions;
  for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
    if (chosen && l != only_line) continue;
    const double wavelength = d.spectrum.lines[l].wavelength, k0 = 2 * pi / wavelength;
    const double limit = propagation_ == Propagation::exact ? band(k0, gap) : field_cut(k0);
    const double line_weight = chosen ? 1.0 : in_.line_weights[l];
    for (const study::Direction& dir : directions) {
      double ktx = 0, kty = 0;
      if (propagation_ == Propagation::exact) tilt_wavevector(dir, k0, ktx, kty);
      const double sx = study::shift_x(dir, gap), sy = study::shift_y(dir, gap);
      for (std::size_t c = 0; c < channels; ++c) {
        std::fill(orders.get(), orders.get() + pm_ * pn_, complex(0, 0));
        kx_list.clear();
        ky_list.clear();
        index_list.clear();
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
            const std::size_t at = static_cast<std::size_t>((n % static_cast<long>(pn_) + static_cast<long>(pn_)) % static_cast<long>(pn_)) * pm_ +
                                   static_cast<std::size_t>((m % static_cast<long>(pm_) + static_cast<long>(pm_)) % static_cast<long>(pm_));
            orders[at] = a;
            if (!medium.empty() && medium[c].fill) {
              kx_list.push_back(qx);
              ky_list.push_back(qy);
              index_list.push_back(at);
            }
          }
        if (!index_list.empty()) {
          h.resize(index_list.size());
          medium[c].fill(wavelength, kx_list.data(), ky_list.data(), index_list.size(), h.data());
          for (std::size_t e = 0; e < index_list.size(); ++e) orders[index_list[e]] *= h[e];
        }
        forward.execute(orders.get());
        const double w = line_weight * dir.weight * (medium.empty() ? 1.0 : medium[c].weight);
        for (std::size_t e = 0; e < pm_ * pn_; ++e) power[e] += w * std::norm(orders[e]);
      }
    }
  }
  for (std::size_t e = 0; e < pm_ * pn_; ++e) orders[e] = power[e];
  backward.execute(orders.get());
  std::vector<complex> j(orders.get(), orders.get() + pm_ * pn_);
  const double scale = 1.0 / (static_cast<double>(pm_) * static_cast<double>(pn_));
  for (complex& v : j) v *= scale;
  return j;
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
        std::vector<double> x(nx * ny), y(nx * ny);
        for (std::size_t r = 0; r < ny; ++r)
          for (std::size_t i = 0; i < nx; ++i) {
            x[r * nx + i] = in_.x[i];
            y[r * nx + i] = in_.y[r];
          }
        intensity_at(g, x.data(), y.data(), nx * ny, map);
        continue;
      }
      const std::vector<complex> j = coefficients(d.gaps[g], planes[p]);
      auto at = [&](long dm, long dn) {
        return j[static_cast<std::size_t>((dn % static_cast<long>(pn_) + static_cast<long>(pn_)) % static_cast<long>(pn_)) * pm_ +
                 static_cast<std::size_t>((dm % static_cast<long>(pm_) + static_cast<long>(pm_)) % static_cast<long>(pm_))];
      };
      const long dm_max = 2 * orders_m_, dn_max = 2 * orders_n_;
      // A cell vector along x makes one reciprocal vector (b2 for a along x) have no x part:
      // then ΔGx depends on Δm alone, the map is Σ_Δm e^{iΔm b1x x} T_Δm(y), and J's Hermitian
      // symmetry J_{−Δ} = conj(J_Δ) halves the sum.
      const bool separable = b2x_ == 0;
      if (separable) {
        std::vector<complex> t(static_cast<std::size_t>(dm_max + 1) * ny);
        for (long dm = 0; dm <= dm_max; ++dm)
          for (std::size_t r = 0; r < ny; ++r) {
            complex sum = 0;
            for (long dn = -dn_max; dn <= dn_max; ++dn)
              sum += at(dm, dn) * std::polar(1.0, (static_cast<double>(dm) * b1y_ + static_cast<double>(dn) * b2y_) * in_.y[r]);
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
      } else {
        for (std::size_t r = 0; r < ny; ++r)
          for (std::size_t i = 0; i < nx; ++i) {
            double sum = 0;
            for (long dn = -dn_max; dn <= dn_max; ++dn)
              for (long dm = -dm_max; dm <= dm_max; ++dm) {
                double gx, gy;
                reciprocal(dm, dn, gx, gy);
                sum += (at(dm, dn) * std::polar(1.0, gx * in_.x[i] + gy * in_.y[r])).real();
              }
            map[r * nx + i] = sum;
          }
      }
      done += d.spectrum.lines.size() * in_.directions.size();
      if (options.progress && done < total && !options.progress(done, total))
        throw StudyError(StudyError::Kind::stopped, where(d) + ": the run was stopped");
    }
}

void PeriodicEngine::intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y,
                                  std::size_t count, double* intensity) const {
  const StudyDefinition& d = *in_.definition;
  const double gap = d.gaps[gap_index];
  if (!(gap > 0) && medium.empty()) {
    // The cell's transmission, from the copies whose extent holds the point.
    const Box e = content_.extent.value_or(Box{0, 0, 0, 0});
    for (std::size_t k = 0; k < count; ++k) {
      // r − i a − j b inside the extent: solve for the range of (i, j) by the cell's
      // reciprocal vectors (i = (r − r') · b1 / 2π).
      complex t = content_.background;
      const double corners[4][2] = {{e.x_from, e.y_from}, {e.x_to, e.y_from}, {e.x_from, e.y_to}, {e.x_to, e.y_to}};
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
    return;
  }
  std::vector<complex> j;
  if (!medium.empty()) {
    {
      std::lock_guard<std::mutex> lock(cache_lock_);
      auto found = medium_cache_.find({gap_index, &medium});
      if (found != medium_cache_.end()) j = found->second;
    }
    if (j.empty()) {
      j = coefficients(gap, medium);
      std::lock_guard<std::mutex> lock(cache_lock_);
      medium_cache_[{gap_index, &medium}] = j;
    }
  } else {
    std::lock_guard<std::mutex> lock(cache_lock_);
    auto found = cache_.find(gap_index);
    if (found != cache_.end()) j = found->second;
  }
  if (j.empty()) {
    j = coefficients(gap, {});
    std::lock_guard<std::mutex> lock(cache_lock_);
    cache_[gap_index] = j;
  }
  for (std::size_t k = 0; k < count; ++k) intensity[k] = series_at(j, x[k], y[k]);
}

double PeriodicEngine::series_at(const std::vector<complex>& j, double x, double y) const {
  const long dm_max = 2 * orders_m_, dn_max = 2 * orders_n_;
  double sum = 0;
  for (long dn = -dn_max; dn <= dn_max; ++dn)
    for (long dm = -dm_max; dm <= dm_max; ++dm) {
      const complex v = j[static_cast<std::size_t>((dn % static_cast<long>(pn_) + static_cast<long>(pn_)) % static_cast<long>(pn_)) * pm_ +
                          static_cast<std::size_t>((dm % static_cast<long>(pm_) + static_cast<long>(pm_)) % static_cast<long>(pm_))];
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

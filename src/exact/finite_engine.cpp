// The exact model for a finite mask, tile by tile.
//
// For a tile of the map with its first point at (x0, y0), the mask is cut to the tile's
// reach (the tile widened by the margin on every side) and made periodic with periods
// Lx = Nx q dx, Ly = Ny q dy long enough that the copies stay a margin away from the tile.
// Its field is then the Fourier series
//   U(x0 + X, y0 + Y) = Σ_mn c_mn H(k_mn + k_t) e^{i (k_m X + k_n Y)},  k_m = 2π m / Lx,
// c_mn = S(k_mn) / (Lx Ly) + b δ_mn, S the closed-form spectrum of (T − b), H the exact
// propagator of the gap and k_t the tilt of the direction. At the points X = (u + q i) dx the
// phases e^{i k_m X} repeat with period Nx in m, so the series folds exactly onto an
// Nx × Ny grid and one backward transform gives the field at every q-th point of the tile
// (q² offsets (u, v) give them all). Only plane waves with |k + k_t| below the band (k0
// and the evanescent waves that survive the gap to 1e-13) are kept.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>

#include "exact/ascending_grid.h"
#include "exact/exact_engine.h"
#include "direct_field.h"
#include "waves/fft_plans.h"
#include "mask/circle_cut.h"
#include "mask/mask_content.h"
#include "plane_wave_kernel.h"
#include "platform/work_team.h"
#include "tile_transform.h"
#include "waves/plane_waves.h"

namespace proxsim::exact {

using namespace mask;
using namespace waves;

namespace {

constexpr double pi = 3.14159265358979323846;
// Evanescent waves are kept while they keep more than this of their amplitude across the gap.
constexpr double evanescent_floor = 1e-13;
// Transform lengths above this are reached by taking every q-th point of the tile instead.
constexpr std::size_t largest_transform = 4096;
// Map points a tile has at most along an axis.
constexpr std::size_t largest_tile = 2048;

[[noreturn]] void refuse_memory(const std::string& message) { throw StudyError(StudyError::Kind::memory, message); }

std::string where(const StudyDefinition& definition) {
  return definition.origin.empty() ? std::string("study") : definition.origin;
}

std::string megabytes(std::size_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// The band of one line and gap: the largest |k| whose plane wave still matters.
double band(double k0, double gap) {
  const double kappa = std::log(1 / evanescent_floor) / gap;
  return std::sqrt(k0 * k0 + kappa * kappa);
}

struct AxisPlan {
  std::size_t first = 0, count = 0;  // the tile's map points along the axis
  double origin = 0;                 // coordinate of its first point
  double step = 0;                   // the map's step (for one point: the transform's own)
  std::size_t sub = 1;               // q
  std::size_t n = 0;                 // transform length
  double period = 0;                 // L = n q step
  long orders = 0;                   // wavevector indices −orders … orders
};

struct TilePlan {
  AxisPlan x, y;
  Box clip;
};

struct LineGap {
  double k0 = 0, band = 0, gap = 0;
};

// The series' coefficients of a tile, by rows of ky; rows that are zero throughout (a mask
// uniform along y within the period has only ky = 0) are not stored.
struct SpectrumRows {
  std::size_t row_length = 0;
  std::vector<long> start;  // per row n + orders_y: offset into values, or −1
  std::vector<complex> values;
  const complex* row(std::size_t n) const { return start[n] < 0 ? nullptr : values.data() + start[n]; }
};

class FiniteEngine final : public Engine {
 public:
  explicit FiniteEngine(EngineInputs inputs) : in_(std::move(inputs)) { plan(); }

  std::size_t working_memory(int threads) const override {
    const std::size_t t = static_cast<std::size_t>(std::max(threads, 1));
    return fixed_bytes_ + t * per_thread_bytes_;
  }

  std::string summary() const override {
    char text[256];
    std::snprintf(text, sizeof text, "exact model: margin %.4g, %zu tile%s, transforms %zu × %zu, %ld × %ld plane waves",
                  margin_, tiles_.size(), tiles_.size() == 1 ? "" : "s", tiles_[0].x.n, tiles_[0].y.n,
                  2 * tiles_[0].x.orders + 1, 2 * tiles_[0].y.orders + 1);
    return text;
  }

  void run(const RunOptions& options, const std::vector<Medium>& planes, StudyResult& result) const override;
  void check_intensities(const std::vector<study::Direction>& directions, std::size_t line, std::size_t gap_index,
                         const std::vector<double>& x, const std::vector<double>& y, double* intensity) const override;
  double check_work_per_point() const override { return check_work_; }
  // A single point sums every plane wave of every direction.
  bool points_are_cheap() const override { return false; }
  void intensity_at(std::size_t gap_index, const double* x, const double* y, std::size_t count,
                    double* intensity) const override {
    intensity_at(gap_index, Medium{}, x, y, count, intensity);
  }
  void intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y, std::size_t count,
                    double* intensity) const override;

 private:
  void plan();
  AxisPlan plan_axis(const std::vector<double>& grid, std::size_t first, std::size_t count, double reach_from,
                     double reach_to, double& clip_from, double& clip_to) const;
  MaskContent content_of(const TilePlan& tile) const {
    MaskContent content = build_mask_content(in_.shapes, in_.definition->mask.background, in_.definition->mask.stacking,
                                             tile.clip, {tile.x.origin, tile.y.origin}, in_.round_ends);
    // A circle reaching past the cut would lay its copies over the tile. Past it by an
    // eighth of the margin, its copy's sliver stays 7/8 of a margin from the tile, which
    // moves the map by at most (8/7)^{3/2} ≈ 1.2 times the margin's own bound; beyond that
    // it is cut (small circles, crossing by less, keep their cheaper closed form).
    cut_circles_to(content, {tile.clip.x_from - tile.x.origin, tile.clip.x_to - tile.x.origin,
                             tile.clip.y_from - tile.y.origin, tile.clip.y_to - tile.y.origin}, margin_ / 8);
    return content;
  }
  SpectrumRows spectrum_of(const TilePlan& tile, const MaskContent& content) const;
  void tilt(std::size_t direction, double k0, double& kx, double& ky) const { tilt_wavevector(in_.directions[direction], k0, kx, ky); }

  struct TileSpectrum {
    MaskContent content;
    SpectrumRows spectrum;
  };
  std::shared_ptr<const TileSpectrum> tile_spectrum(std::size_t t) const {
    std::lock_guard<std::mutex> lock(cache_lock_);
    auto found = cache_.find(t);
    if (found != cache_.end()) return found->second;
    auto made = std::make_shared<TileSpectrum>();
    made->content = content_of(tiles_[t]);
    made->spectrum = spectrum_of(tiles_[t], made->content);
    if (cache_.size() >= 2) cache_.erase(cache_.begin());
    cache_[t] = made;
    return made;
  }

  // The direct integral at a set of points: its content (the mask within a margin of the
  // points) and the largest distance between a point and that content.
  struct DirectSetup {
    MaskContent content;
    double reach = 0;
    double spectrum_cost = 1;  // operations per spectrum evaluation
  };
  DirectSetup direct_setup(const double* x, const double* y, std::size_t count) const;
  double direct_cost(const DirectSetup& setup, std::size_t points) const;
  double lattice_cost(std::size_t lines_of_points) const;
  void direct_intensity(std::size_t gap_index, const DirectSetup& setup, const double* x, const double* y,
                        std::size_t count, double* intensity) const;

  void grid_points(std::vector<double>& px, std::vector<double>& py) const {
    px.resize(in_.x.size() * in_.y.size());
    py.resize(px.size());
    for (std::size_t r = 0; r < in_.y.size(); ++r)
      for (std::size_t i = 0; i < in_.x.size(); ++i) {
        px[r * in_.x.size() + i] = in_.x[i];
        py[r * in_.x.size() + i] = in_.y[r];
      }
  }
  static constexpr std::size_t direct_map_points = 4096;
  std::optional<Box> mask_extent_;
  double free_spectrum_cost_ = 0;
  double check_work_ = 1;
  bool direct_map_ = false;

  EngineInputs in_;
  mutable std::mutex cache_lock_;
  mutable std::map<std::size_t, std::shared_ptr<const TileSpectrum>> cache_;
  double margin_ = 0, widest_band_ = 0;
  std::vector<TilePlan> tiles_;
  std::size_t tiles_x_ = 1;
  std::size_t fixed_bytes_ = 0, per_thread_bytes_ = 0;
  std::vector<std::unique_ptr<Transform2d>> transforms_;  // per tile
};

AxisPlan FiniteEngine::plan_axis(const std::vector<double>& grid, std::size_t first, std::size_t count,
                                 double reach_from, double reach_to, double& clip_from, double& clip_to) const {
  AxisPlan a;
  a.first = first;
  a.count = count;
  a.origin = grid[first];
  const double last = grid[first + count - 1];
  const double nyquist = pi / widest_band_;
  a.step = grid.size() > 1 ? (grid.back() - grid.front()) / static_cast<double>(grid.size() - 1) : nyquist;
  // Content that ends within the margin needs a period that keeps its copies a margin from
  // the tile. Content that runs on past the margin is cut to exactly one period centred on
  // the tile, so that its copies join it without a seam: a line crossing the cut goes on
  // unbroken, and only what differs from the periodic continuation beyond the margin is lost.
  const bool crosses = reach_from < a.origin - margin_ || reach_to > last + margin_;
  const double span = crosses ? (last - a.origin) + 2 * margin_ : std::max(last - reach_from, reach_to - a.origin) + margin_;
  a.sub = 1;
  if (count == 1) {
    // One point along this axis: every plane wave folds onto it, a transform of length 1.
    a.n = 1;
    a.step = span;
    a.period = span;
    a.orders = static_cast<long>(std::ceil(widest_band_ * a.period / (2 * pi)));
    const double middle = a.origin;
    clip_from = crosses ? middle - 0.5 * a.period : -std::numeric_limits<double>::infinity();
    clip_to = crosses ? middle + 0.5 * a.period : std::numeric_limits<double>::infinity();
    return a;
  }
  for (;;) {
    const double spacing = a.step * static_cast<double>(a.sub);
    const std::size_t need = static_cast<std::size_t>(std::ceil(span / spacing)) + 1;
    const std::size_t points = (count + a.sub - 1) / a.sub;
    a.n = good_transform_size(std::max(need, points));
    if (a.n <= largest_transform || a.sub >= count) break;
    ++a.sub;
  }
  a.period = static_cast<double>(a.n) * static_cast<double>(a.sub) * a.step;
  a.orders = static_cast<long>(std::ceil(widest_band_ * a.period / (2 * pi)));
  const double middle = 0.5 * (a.origin + last);
  clip_from = crosses ? middle - 0.5 * a.period : -std::numeric_limits<double>::infinity();
  clip_to = crosses ? middle + 0.5 * a.period : std::numeric_limits<double>::infinity();
  return a;
}

void FiniteEngine::plan() {
  const StudyDefinition& d = *in_.definition;
  double largest_gap = 0, tilt_max = 0, widest = 0, longest = 0, step_max = 1;
  for (const auto& shape : in_.shapes) {
    if (const Rectangle* r = std::get_if<Rectangle>(&shape)) step_max = std::max(step_max, std::abs(r->transmission - d.mask.background));
    if (const Polygon* p = std::get_if<Polygon>(&shape)) step_max = std::max(step_max, std::abs(p->transmission - d.mask.background));
    if (const Circle* c = std::get_if<Circle>(&shape)) step_max = std::max(step_max, std::abs(c->transmission - d.mask.background));
  }
  for (const study::Direction& dir : in_.directions) tilt_max = std::max(tilt_max, std::hypot(dir.theta_x, dir.theta_y));
  for (const SpectralLine& line : d.spectrum.lines) {
    const double k0 = 2 * pi / line.wavelength;
    longest = std::max(longest, line.wavelength);
    for (double gap : d.gaps) {
      if (!(gap > 0)) continue;
      largest_gap = std::max(largest_gap, gap);
      widest = std::max(widest, band(k0, gap) + k0 * std::sin(std::min(tilt_max, pi / 2)));
    }
  }
  widest_band_ = widest > 0 ? widest : 1.0;
  margin_ = 4 * longest;  // at the mask itself too, so that no clip box is flat
  for (double gap : d.gaps)
    if (gap > 0) margin_ = std::max(margin_, exact_margin(gap, longest, step_max, d.source.tolerance, gap * std::tan(std::min(tilt_max, 1.5))));

  // Tiles: at most largest_tile points a side, and no wider than a few margins, so that
  // the copies' distance costs little against the tile itself.
  auto cut = [&](const std::vector<double>& grid) {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    const double step = grid.size() > 1 ? (grid.back() - grid.front()) / static_cast<double>(grid.size() - 1) : 0.0;
    std::size_t per = largest_tile;
    if (step > 0) per = std::min<std::size_t>(per, std::max<std::size_t>(64, static_cast<std::size_t>(6 * std::max(margin_, 1e-300) / step)));
    const std::size_t count = (grid.size() + per - 1) / per;
    const std::size_t size = (grid.size() + count - 1) / count;
    for (std::size_t first = 0; first < grid.size(); first += size) pieces.emplace_back(first, std::min(size, grid.size() - first));
    return pieces;
  };
  const auto xs = cut(in_.x), ys = cut(in_.y);
  tiles_x_ = xs.size();
  // The extent of the whole mask, which bounds what any tile's reach can hold.
  const MaskContent whole =
      build_mask_content(in_.shapes, d.mask.background, d.mask.stacking, std::nullopt, {0, 0}, in_.round_ends);
  mask_extent_ = whole.extent;
  for (const FreePolygon& p : whole.polygons) free_spectrum_cost_ += 30.0 * static_cast<double>(p.points.size());
  free_spectrum_cost_ += 40.0 * static_cast<double>(whole.circles.size()) + 200.0 * static_cast<double>(whole.half_discs.size());
  std::size_t largest_spectrum = 0, largest_transform_points = 0;
  for (const auto& [y_first, y_count] : ys)
    for (const auto& [x_first, x_count] : xs) {
      TilePlan t;
      t.clip = {in_.x[x_first] - margin_, in_.x[x_first + x_count - 1] + margin_, in_.y[y_first] - margin_,
                in_.y[y_first + y_count - 1] + margin_};
      const Box points{in_.x[x_first], in_.x[x_first + x_count - 1], in_.y[y_first], in_.y[y_first + y_count - 1]};
      // The reach of everything the mask holds, the clip box aside.
      Box all = whole.extent.value_or(points);
      t.x = plan_axis(in_.x, x_first, x_count, std::min(all.x_from, points.x_from), std::max(all.x_to, points.x_to), t.clip.x_from, t.clip.x_to);
      t.y = plan_axis(in_.y, y_first, y_count, std::min(all.y_from, points.y_from), std::max(all.y_to, points.y_to), t.clip.y_from, t.clip.y_to);
      largest_spectrum = std::max(largest_spectrum, static_cast<std::size_t>((2 * t.x.orders + 1) * (2 * t.y.orders + 1)));
      largest_transform_points = std::max(largest_transform_points, t.x.n * t.y.n);
      tiles_.push_back(t);
    }
  const std::size_t result = d.gaps.size() * in_.x.size() * in_.y.size() * sizeof(double);
  fixed_bytes_ = result + largest_spectrum * sizeof(complex) + whole.corners.entries() * 40;
  per_thread_bytes_ = largest_transform_points * sizeof(complex) * 2 + largest_tile * largest_tile * sizeof(double);
  {
    // The sampling's check sums the direct integral at its points: the nodes of the widest
    // line and gap, each a spectrum evaluation shared by the points and a phase per point.
    const double window = std::hypot(in_.x.back() - in_.x.front(), in_.y.back() - in_.y.front());
    double extent = 0;
    if (whole.extent) extent = std::hypot(whole.extent->x_to - whole.extent->x_from, whole.extent->y_to - whole.extent->y_from);
    double nodes = 0;
    for (const SpectralLine& line : d.spectrum.lines)
      for (double gap : d.gaps) nodes = std::max(nodes, static_cast<double>(direct_nodes(line.wavelength, gap, std::min(extent, 2 * margin_) + window)));
    check_work_ = std::max(1.0, nodes);
  }
  if (in_.x.size() * in_.y.size() <= direct_map_points) {
    std::vector<double> px, py;
    grid_points(px, py);
    direct_map_ = direct_cost(direct_setup(px.data(), py.data(), px.size()), px.size()) < lattice_cost(0);
  }
  if (direct_map_) {
    fixed_bytes_ = result;
    per_thread_bytes_ = 0;
  }
  const std::size_t limit = in_.memory_limit;
  const std::size_t need = working_memory(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  if (limit && need > limit)
    refuse_memory(where(d) + ": the exact model needs " + megabytes(need) + " of working memory, above its limit of " +
                  megabytes(limit) + " (" + std::to_string((2 * tiles_[0].x.orders + 1) * (2 * tiles_[0].y.orders + 1)) +
                  " plane waves, transforms of " + std::to_string(tiles_[0].x.n) + " × " + std::to_string(tiles_[0].y.n) +
                  "); use a smaller grid, fewer gaps or a larger gap, or raise the limit");
}

SpectrumRows FiniteEngine::spectrum_of(const TilePlan& tile, const MaskContent& content) const {
  std::vector<double> kx(2 * tile.x.orders + 1), ky(2 * tile.y.orders + 1);
  for (long m = -tile.x.orders; m <= tile.x.orders; ++m) kx[m + tile.x.orders] = 2 * pi * static_cast<double>(m) / tile.x.period;
  for (long n = -tile.y.orders; n <= tile.y.orders; ++n) ky[n + tile.y.orders] = 2 * pi * static_cast<double>(n) / tile.y.period;
  SpectrumRows s;
  s.row_length = kx.size();
  s.start.assign(ky.size(), -1);
  // The series' coefficients: 1 / (Lx Ly), and the background at k = 0.
  const double area = tile.x.period * tile.y.period;
  const std::size_t centre_row = static_cast<std::size_t>(tile.y.orders), centre = static_cast<std::size_t>(tile.x.orders);
  mask_spectrum_rows(content, kx, ky, [&](std::size_t n, const complex* row) {
    bool zero = n != centre_row || content.background == complex(0, 0);
    for (std::size_t m = 0; m < kx.size() && zero; ++m) zero = row[m] == complex(0, 0);
    if (zero) return;
    s.start[n] = static_cast<long>(s.values.size());
    for (std::size_t m = 0; m < kx.size(); ++m) s.values.push_back(row[m] / area);
    if (n == centre_row) s.values[static_cast<std::size_t>(s.start[n]) + centre] += content.background;
  });
  return s;
}

// The exact propagator across the gap for a plane wave of transverse wavevector q.
inline complex propagator(double k0, double q2, double gap) {
  const double k02 = k0 * k0;
  if (q2 <= k02) return std::polar(1.0, gap * std::sqrt(k02 - q2));
  return {std::exp(-gap * std::sqrt(q2 - k02)), 0.0};
}

// Adds this item's intensity to the map once every earlier item has: the map's sums run in
// item order whatever the number of threads.
class OrderedSum {
 public:
  void wait_turn(std::size_t item) {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_.wait(lock, [&] { return next_ == item; });
  }
  void done(std::size_t item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      next_ = item + 1;
    }
    turn_.notify_all();
  }
  void reset() { next_ = 0; }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::size_t next_ = 0;
};

}  // namespace

FiniteEngine::DirectSetup FiniteEngine::direct_setup(const double* x, const double* y, std::size_t count) const {
  const StudyDefinition& d = *in_.definition;
  Box points{x[0], x[0], y[0], y[0]};
  for (std::size_t k = 0; k < count; ++k) {
    points.x_from = std::min(points.x_from, x[k]);
    points.x_to = std::max(points.x_to, x[k]);
    points.y_from = std::min(points.y_from, y[k]);
    points.y_to = std::max(points.y_to, y[k]);
  }
  const Box clip{points.x_from - margin_, points.x_to + margin_, points.y_from - margin_, points.y_to + margin_};
  DirectSetup setup;
  setup.content = build_mask_content(in_.shapes, d.mask.background, d.mask.stacking, clip, {0, 0}, in_.round_ends);
  if (setup.content.extent) {
    const Box& e = *setup.content.extent;
    setup.reach = std::hypot(std::max(points.x_to - e.x_from, e.x_to - points.x_from),
                             std::max(points.y_to - e.y_from, e.y_to - points.y_from));
  }
  const mask::Oriented& o = setup.content.classes;
  setup.spectrum_cost = static_cast<double>(o.depth_corners.size() + o.other_corners.size() + o.column.size() + 1);
  for (const FreePolygon& p : setup.content.polygons) setup.spectrum_cost += 30.0 * static_cast<double>(p.points.size());
  setup.spectrum_cost += 200.0 * static_cast<double>(setup.content.half_discs.size());
  setup.spectrum_cost += 40.0 * static_cast<double>(setup.content.circles.size());
  return setup;
}

double FiniteEngine::direct_cost(const DirectSetup& setup, std::size_t points) const {
  const StudyDefinition& d = *in_.definition;
  double nodes = 0;
  for (const SpectralLine& line : d.spectrum.lines)
    for (double gap : d.gaps) nodes += static_cast<double>(direct_nodes(line.wavelength, gap, setup.reach));
  return nodes * (setup.spectrum_cost + static_cast<double>(points) * 0.2 + 40) * static_cast<double>(in_.directions.size()) /
         static_cast<double>(std::max<std::size_t>(d.gaps.size(), 1));
}

double FiniteEngine::lattice_cost(std::size_t lines_of_points) const {
  const TilePlan& t = tiles_[0];
  const double plane_waves = static_cast<double>((2 * t.x.orders + 1) * (2 * t.y.orders + 1));
  const double transform = static_cast<double>(t.x.n * t.y.n) * std::log2(static_cast<double>(t.x.n * t.y.n) + 2);
  const double per_direction = lines_of_points ? plane_waves * static_cast<double>(lines_of_points) : (plane_waves * 20 + transform * 5);
  // The free shapes' spectra on the lattice, once for all directions.
  const double spectra = plane_waves * free_spectrum_cost_ * static_cast<double>(tiles_.size());
  return spectra + per_direction * static_cast<double>(tiles_.size()) *
                       static_cast<double>(in_.directions.size() * in_.definition->spectrum.lines.size());
}

void FiniteEngine::direct_intensity(std::size_t gap_index, const DirectSetup& setup, const double* x, const double* y,
                                    std::size_t count, double* intensity) const {
  const StudyDefinition& d = *in_.definition;
  const double gap = d.gaps[gap_index];
  std::fill(intensity, intensity + count, 0.0);
  if (!(gap > 0)) {
    for (std::size_t k = 0; k < count; ++k) intensity[k] = std::norm(mask_transmission(setup.content, x[k], y[k]));
    return;
  }
  std::vector<complex> field(count);
  for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
    const double k0 = 2 * pi / d.spectrum.lines[l].wavelength;
    const DirectPlan plan = direct_plan(d.spectrum.lines[l].wavelength, gap, setup.reach);
    for (std::size_t dir = 0; dir < in_.directions.size(); ++dir) {
      double ktx, kty;
      tilt(dir, k0, ktx, kty);
      direct_field(setup.content, plan, ktx, kty, x, y, count, field.data());
      const double weight = in_.line_weights[l] * in_.directions[dir].weight;
      for (std::size_t k = 0; k < count; ++k) intensity[k] += weight * std::norm(field[k]);
    }
  }
}

void FiniteEngine::check_intensities(const std::vector<study::Direction>& directions, std::size_t line,
                                     std::size_t gap_index, const std::vector<double>& x, const std::vector<double>& y,
                                     double* intensity) const {
  std::vector<double> px(x.size() * y.size()), py(px.size());
  for (std::size_t r = 0; r < y.size(); ++r)
    for (std::size_t i = 0; i < x.size(); ++i) {
      px[r * x.size() + i] = x[i];
      py[r * x.size() + i] = y[r];
    }
  std::fill(intensity, intensity + px.size(), 0.0);
  if (px.empty()) return;
  const DirectSetup setup = direct_setup(px.data(), py.data(), px.size());
  const StudyDefinition& d = *in_.definition;
  const double gap = d.gaps[gap_index];
  if (!(gap > 0) || !mask_extent_) {
    for (std::size_t k = 0; k < px.size(); ++k) intensity[k] = std::norm(mask_transmission(setup.content, px[k], py[k]));
    return;
  }
  const double wavelength = d.spectrum.lines[line].wavelength, k0 = 2 * pi / wavelength;
  const DirectPlan plan = direct_plan(wavelength, gap, setup.reach);
  std::vector<complex> field(px.size());
  for (const study::Direction& dir : directions) {
    double ktx, kty;
    tilt_wavevector(dir, k0, ktx, kty);
    direct_field(setup.content, plan, ktx, kty, px.data(), py.data(), px.size(), field.data());
    for (std::size_t k = 0; k < px.size(); ++k) intensity[k] += dir.weight * std::norm(field[k]);
  }
}

void FiniteEngine::run(const RunOptions& options, const std::vector<Medium>& planes_in, StudyResult& result) const {
  const StudyDefinition& d = *in_.definition;
  const std::vector<Medium> planes = planes_in.empty() ? std::vector<Medium>{Medium{}} : planes_in;
  const std::size_t nx = in_.x.size(), ny = in_.y.size(), np = planes.size();
  result.intensity.assign(d.gaps.size() * np * nx * ny, 0.0);
  const std::size_t lines = d.spectrum.lines.size(), directions = in_.directions.size();
  const std::size_t total = d.gaps.size() * lines * directions;
  int threads = options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = std::max(1, std::min<int>(threads, static_cast<int>(lines * directions)));
  result.threads = threads;
  study::WorkTeam team(threads);
  std::atomic<std::size_t> items_done{0};
  const std::size_t passes = tiles_.size();
  std::size_t reported = 0, passes_done = 0;
  auto watch = [&] {
    if (!options.progress) return;
    const double part = (static_cast<double>(passes_done) + static_cast<double>(items_done.load()) / static_cast<double>(std::max<std::size_t>(total * np, 1))) /
                        static_cast<double>(passes);
    const std::size_t done = static_cast<std::size_t>(part * static_cast<double>(total));
    if (done != reported && done < total) {
      reported = done;
      if (!options.progress(done, total)) team.stop();
    }
  };

  if (!mask_extent_) {
    // Nothing differs from the background: every plane wave passes as it came (below a
    // medium, each direction's plane wave through it).
    const double x0 = 0, y0 = 0;
    for (std::size_t g = 0; g < d.gaps.size(); ++g)
      for (std::size_t p = 0; p < np; ++p) {
        double value = std::norm(d.mask.background);
        if (!planes[p].empty()) intensity_at(g, planes[p], &x0, &y0, 1, &value);
        std::fill(result.intensity.begin() + static_cast<std::ptrdiff_t>((g * np + p) * nx * ny),
                  result.intensity.begin() + static_cast<std::ptrdiff_t>((g * np + p + 1) * nx * ny), value);
      }
    return;
  }
  if (planes.size() == 1 && planes[0].empty() && direct_map_) {
    // A few points: the direct integral, which costs less than the tiles' transforms.
    std::vector<double> px, py;
    grid_points(px, py);
    const DirectSetup setup = direct_setup(px.data(), py.data(), px.size());
    {
      for (std::size_t g = 0; g < d.gaps.size(); ++g) {
        direct_intensity(g, setup, px.data(), py.data(), px.size(), result.intensity.data() + g * nx * ny);
        if (options.progress && !options.progress((g + 1) * lines * directions, total) && g + 1 < d.gaps.size())
          throw StudyError(StudyError::Kind::stopped, where(d) + ": the run was stopped");
      }
      return;
    }
  }
  const plane_wave_kernel plane_waves = fastest_plane_wave_kernel();
  std::mutex pool_lock;
  std::vector<FftBuffer> pool;
  for (std::size_t t = 0; t < tiles_.size() && !team.stopped(); ++t, ++passes_done) {
    const TilePlan& tile = tiles_[t];
    const MaskContent content = content_of(tile);
    const SpectrumRows spectrum = spectrum_of(tile, content);
    const std::size_t tnx = tile.x.count, tny = tile.y.count;
    const TileTransform transform(tile.x.n, tile.y.n);
    const long mx = tile.x.orders, my = tile.y.orders;
    const std::size_t row = static_cast<std::size_t>(2 * mx + 1);
    std::vector<double> kx_of(row), ky_of(2 * my + 1);
    for (long m = -mx; m <= mx; ++m) kx_of[m + mx] = 2 * pi * static_cast<double>(m) / tile.x.period;
    for (long n = -my; n <= my; ++n) ky_of[n + my] = 2 * pi * static_cast<double>(n) / tile.y.period;
    for (std::size_t g = 0; g < d.gaps.size(); ++g)
      for (std::size_t p = 0; p < np; ++p) {
        const double gap = d.gaps[g];
        double* map = result.intensity.data() + (g * np + p) * nx * ny;
        if (!(gap > 0) && planes[p].empty()) {
          // At the mask itself the field is the transmission.
          for (std::size_t j = 0; j < tny; ++j)
            for (std::size_t i = 0; i < tnx; ++i) {
              const complex tr = mask_transmission(content, in_.x[tile.x.first + i] - tile.x.origin, in_.y[tile.y.first + j] - tile.y.origin);
              map[(tile.y.first + j) * nx + tile.x.first + i] = std::norm(tr);
            }
          items_done += lines * directions;
          continue;
        }
        const Medium& medium = planes[p];
        const std::size_t channels = medium.empty() ? 1 : medium.size();
        const std::size_t offsets = tile.x.sub * tile.y.sub;
        OrderedSum order;
        const std::size_t items = offsets * lines * directions;
        auto item = [&](std::size_t k) {
          const std::size_t offset = k / (lines * directions), l = (k / directions) % lines, dir = k % directions;
          const std::size_t u = offset % tile.x.sub, v = offset / tile.x.sub;
          const SpectralLine& line = d.spectrum.lines[l];
          const double k0 = 2 * pi / line.wavelength, limit = gap > 0 ? band(k0, gap) : widest_band_;
          double ktx, kty;
          tilt(dir, k0, ktx, kty);
          FftBuffer buffer;
          {
            std::lock_guard<std::mutex> lock(pool_lock);
            if (!pool.empty()) {
              buffer = std::move(pool.back());
              pool.pop_back();
            }
          }
          if (!buffer) buffer = fft_buffer(tile.x.n * tile.y.n + TileTransform::block_columns * tile.y.n);
          // The column block after the grid, apart from it.
          complex* const block = buffer.get() + tile.x.n * tile.y.n;
          const std::size_t pts_x = (tnx - u + tile.x.sub - 1) / tile.x.sub, pts_y = (tny - v + tile.y.sub - 1) / tile.y.sub;
          std::vector<double> intensity(pts_x * pts_y, 0.0);
          // The direction's wavevectors k_m + k_t along the row, and the factors that multiply
          // each plane wave after its propagator: the offset's phases e^{i k (u dx)} e^{i k (v dy)}
          // (exactly 1 at the offset (0, 0), and then left out) and the medium's h.
          std::vector<double> kx_row(row), ky_row(row);
          for (std::size_t m = 0; m < row; ++m) kx_row[m] = kx_of[m] + ktx;
          std::vector<complex> h(row, 1.0), factor(row);
          std::vector<complex> phase_x(row), phase_y(2 * my + 1);
          const bool offset_phases = u != 0 || v != 0;
          for (std::size_t m = 0; m < row; ++m) phase_x[m] = std::polar(1.0, kx_of[m] * static_cast<double>(u) * tile.x.step);
          for (std::size_t n = 0; n < phase_y.size(); ++n) phase_y[n] = std::polar(1.0, ky_of[n] * static_cast<double>(v) * tile.y.step);
          const double weight = in_.line_weights[l] * in_.directions[dir].weight;
          const double k0_squared = k0 * k0;
          const long nxl = static_cast<long>(tile.x.n), nyl = static_cast<long>(tile.y.n);
          for (std::size_t c = 0; c < channels; ++c) {
            const bool filled = !medium.empty() && medium[c].fill;
            complex* field = buffer.get();
            // Row by row of the fold: row r gathers the series' rows n ≡ r (mod ny) in
            // increasing n, each run of plane waves in increasing m, so every coefficient is
            // summed in the order (n, m) and the bits do not depend on how the work is cut.
            // The row is transformed along x while it is in cache; the columns follow.
            for (long r = 0; r < nyl; ++r) {
              complex* out = field + static_cast<std::size_t>(r) * tile.x.n;
              std::memset(static_cast<void*>(out), 0, sizeof(complex) * tile.x.n);
              bool touched = false;
              const long n_first = r - nyl * ((r + my) / nyl);  // the least n ≥ −my with n ≡ r
              for (long n = n_first; n <= my; n += nyl) {
                const complex* s = spectrum.row(static_cast<std::size_t>(n + my));
                if (!s) continue;
                const double ky = ky_of[n + my] + kty;
                const double rest = limit * limit - ky * ky;
                if (rest < 0) continue;
                const double reach = std::sqrt(rest);
                const long m_from = std::max(-mx, static_cast<long>(std::ceil((-reach - ktx) * tile.x.period / (2 * pi))));
                const long m_to = std::min(mx, static_cast<long>(std::floor((reach - ktx) * tile.x.period / (2 * pi))));
                if (m_from > m_to) continue;
                const std::size_t count = static_cast<std::size_t>(m_to - m_from + 1);
                if (filled) {
                  for (std::size_t e = 0; e < count; ++e) ky_row[e] = ky;
                  medium[c].fill(line.wavelength, kx_row.data() + (m_from + mx), ky_row.data(), count, h.data());
                }
                const complex* f = nullptr;
                if (offset_phases) {
                  const complex py = phase_y[n + my];
                  for (std::size_t e = 0; e < count; ++e) factor[e] = phase_x[m_from + mx + static_cast<long>(e)] * py * h[e];
                  f = factor.data();
                } else if (filled) {
                  f = h.data();
                }
                // The run folds onto the row in pieces that do not wrap.
                for (long m = m_from; m <= m_to;) {
                  const long at = ((m % nxl) + nxl) % nxl;
                  const long piece = std::min(m_to - m + 1, nxl - at);
                  const std::size_t e = static_cast<std::size_t>(m - m_from);
                  plane_waves(s + (m + mx), kx_row.data() + (m + mx), f ? f + e : nullptr, static_cast<std::size_t>(piece),
                              ky * ky, k0_squared, gap, out + at);
                  m += piece;
                }
                touched = true;
              }
              if (touched) transform.row(out);
            }
            const double w = weight * (medium.empty() ? 1.0 : medium[c].weight);
            for (std::size_t first = 0; first < pts_x; first += TileTransform::block_columns) {
              const std::size_t count = std::min(TileTransform::block_columns, pts_x - first);
              transform.columns(field, first, count, block);
              for (std::size_t j = 0; j < pts_y; ++j)
                for (std::size_t i = 0; i < count; ++i)
                  intensity[j * pts_x + first + i] += w * std::norm(block[i * tile.y.n + j]);
            }
          }
          {
            std::lock_guard<std::mutex> lock(pool_lock);
            pool.push_back(std::move(buffer));
          }
          order.wait_turn(k);
          for (std::size_t j = 0; j < pts_y; ++j)
            for (std::size_t i = 0; i < pts_x; ++i)
              map[(tile.y.first + v + j * tile.y.sub) * nx + tile.x.first + u + i * tile.x.sub] += intensity[j * pts_x + i];
          order.done(k);
          items_done.fetch_add(1);
        };
        team.run_phase(items, item, watch);
        if (team.stopped()) break;
      }
  }
  if (team.stopped()) throw StudyError(StudyError::Kind::stopped, where(d) + ": the run was stopped");
}

void FiniteEngine::intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y,
                                std::size_t count, double* intensity) const {
  // Each point from the tile nearest it, summed straight from the series: the points are
  // grouped by their y (or x), so that a cut costs one pass over the plane waves for the
  // line and then one per point along it.
  const StudyDefinition& d = *in_.definition;
  const double gap = d.gaps[gap_index];
  if (count == 0) return;
  if (!mask_extent_ && medium.empty()) {
    std::fill(intensity, intensity + count, std::norm(d.mask.background));
    return;
  }
  if (!mask_extent_) {
    // The background's plane wave of each direction alone, through the medium.
    double sum = 0;
    for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
      const double k0 = 2 * pi / d.spectrum.lines[l].wavelength;
      for (std::size_t dir = 0; dir < in_.directions.size(); ++dir) {
        double ktx, kty;
        tilt(dir, k0, ktx, kty);
        for (const TransferChannel& c : medium) {
          complex h = 1.0;
          if (c.fill) c.fill(d.spectrum.lines[l].wavelength, &ktx, &kty, 1, &h);
          sum += in_.line_weights[l] * in_.directions[dir].weight * c.weight * std::norm(d.mask.background * h);
        }
      }
    }
    std::fill(intensity, intensity + count, sum);
    return;
  }
  if (medium.empty()) {
    std::set<double> xs(x, x + count), ys(y, y + count);
    const DirectSetup setup = direct_setup(x, y, count);
    if (direct_cost(setup, count) < lattice_cost(std::min(xs.size(), ys.size()))) {
      direct_intensity(gap_index, setup, x, y, count, intensity);
      return;
    }
  }
  std::map<std::size_t, std::vector<std::size_t>> by_tile;
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t t = 0; t < tiles_.size(); ++t) {
      const TilePlan& tile = tiles_[t];
      const double dx = std::max({tile.x.origin - x[k], 0.0, x[k] - in_.x[tile.x.first + tile.x.count - 1]});
      const double dy = std::max({tile.y.origin - y[k], 0.0, y[k] - in_.y[tile.y.first + tile.y.count - 1]});
      if (std::hypot(dx, dy) < best_distance) {
        best_distance = std::hypot(dx, dy);
        best = t;
      }
    }
    by_tile[best].push_back(k);
  }
  for (const auto& [t, points] : by_tile) {
    const TilePlan& tile = tiles_[t];
    const std::shared_ptr<const TileSpectrum> cached = tile_spectrum(t);
    const MaskContent& content = cached->content;
    if (!(gap > 0) && medium.empty()) {
      for (std::size_t k : points) intensity[k] = std::norm(mask_transmission(content, x[k] - tile.x.origin, y[k] - tile.y.origin));
      continue;
    }
    const SpectrumRows& spectrum = cached->spectrum;
    const long mx = tile.x.orders, my = tile.y.orders;
    const std::size_t row = static_cast<std::size_t>(2 * mx + 1);
    // Group by the coordinate with fewer distinct values among the points.
    std::map<double, std::vector<std::size_t>> rows, columns;
    for (std::size_t k : points) {
      rows[y[k]].push_back(k);
      columns[x[k]].push_back(k);
    }
    const bool by_rows = rows.size() <= columns.size();
    for (std::size_t k : points) intensity[k] = 0;
    const std::size_t channels = medium.empty() ? 1 : medium.size();
    for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
      const double k0 = 2 * pi / d.spectrum.lines[l].wavelength, limit = gap > 0 ? band(k0, gap) : widest_band_;
      for (std::size_t dir = 0; dir < in_.directions.size(); ++dir) {
        double ktx, kty;
        tilt(dir, k0, ktx, kty);
        for (std::size_t c = 0; c < channels; ++c) {
        const bool through = !medium.empty() && medium[c].fill;
        const double weight = in_.line_weights[l] * in_.directions[dir].weight * (medium.empty() ? 1.0 : medium[c].weight);
        std::vector<double> kx_row(row), ky_row(row);
        std::vector<complex> h(row, 1.0);
        for (const auto& [coordinate, group] : by_rows ? rows : columns) {
          // The line's one-dimensional series along the other axis.
          const double along = coordinate - (by_rows ? tile.y.origin : tile.x.origin);
          std::vector<complex> line(by_rows ? row : static_cast<std::size_t>(2 * my + 1), 0.0);
          std::vector<complex> phase(by_rows ? static_cast<std::size_t>(2 * my + 1) : row);
          for (std::size_t e = 0; e < phase.size(); ++e) {
            const long index = static_cast<long>(e) - (by_rows ? my : mx);
            phase[e] = std::polar(1.0, 2 * pi * static_cast<double>(index) / (by_rows ? tile.y.period : tile.x.period) * along);
          }
          for (long n = -my; n <= my; ++n) {
            const complex* s_row = spectrum.row(static_cast<std::size_t>(n + my));
            if (!s_row) continue;
            const double ky = 2 * pi * static_cast<double>(n) / tile.y.period + kty;
            if (through) {
              // The medium's factor of the row's plane waves, all of them (those past the
              // band are skipped below).
              for (long m = -mx; m <= mx; ++m) {
                kx_row[static_cast<std::size_t>(m + mx)] = 2 * pi * static_cast<double>(m) / tile.x.period + ktx;
                ky_row[static_cast<std::size_t>(m + mx)] = ky;
              }
              medium[c].fill(d.spectrum.lines[l].wavelength, kx_row.data(), ky_row.data(), row, h.data());
            }
            for (long m = -mx; m <= mx; ++m) {
              const double kx = 2 * pi * static_cast<double>(m) / tile.x.period + ktx;
              const double q2 = kx * kx + ky * ky;
              if (q2 > limit * limit) continue;
              complex value = s_row[m + mx] * propagator(k0, q2, gap);
              if (through) value *= h[static_cast<std::size_t>(m + mx)];
              if (by_rows)
                line[m + mx] += value * phase[n + my];
              else
                line[n + my] += value * phase[m + mx];
            }
          }
          for (std::size_t k : group) {
            const double across = by_rows ? x[k] - tile.x.origin : y[k] - tile.y.origin;
            const double period = by_rows ? tile.x.period : tile.y.period;
            const long half = by_rows ? mx : my;
            complex field = 0;
            for (long m = -half; m <= half; ++m) field += line[m + half] * std::polar(1.0, 2 * pi * static_cast<double>(m) / period * across);
            intensity[k] += weight * std::norm(field);
          }
        }
        }
      }
    }
  }
}

double exact_margin(double gap, double wavelength, double transmission_step, double tolerance, double tilt) {
  // An edge at distance D seen across the gap z: its wave arrives at the angle atan(D / z),
  // weakened by the obliquity z / r and spread as a cylindrical wave, with amplitude
  // (z / D) √(λ / D) / (2π) per unit of transmission step Δt (stationary phase along the
  // edge, then the end point of the integral across it). What is cut away beyond the margin
  // meets the tile along four sides, each at worst one such edge, so the field changes by
  // δ ≤ 4 Δt (z / D) √(λ / D) / (2π), and an intensity |U|² ≤ K² by 2 K δ. Asking that to
  // stay below ε gives
  //   D ≥ (4 K Δt z √λ / (π ε))^(2/3),
  // and the source's directions move the pattern by up to gap × tan θ more.
  const double k = std::max(1.0, transmission_step);
  const double reach = std::pow(4 * k * transmission_step * gap * std::sqrt(wavelength) / (pi * tolerance), 2.0 / 3.0);
  return std::max(reach, 4 * wavelength) + tilt;
}

std::unique_ptr<Engine> prepare_finite(EngineInputs inputs) {
  return on_ascending_grid(std::move(inputs), [](EngineInputs in) { return std::make_unique<FiniteEngine>(std::move(in)); });
}

}  // namespace proxsim::exact

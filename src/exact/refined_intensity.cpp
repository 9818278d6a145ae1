// The exact model for a finite mask: the intensity that prints, on a refined grid of each
// tile and between its samples by band-limited interpolation (refined_intensity.h).
//
// Per tile, gap, line and direction the series is folded and transformed twice, as the map
// is, but onto the period's grid at the refined step and keeping only the window's points:
// first every row n of the series along x (its plane waves within the band, each carried
// across the gap by the exact propagator, folded onto the n_x points of the period and
// transformed), then every column of the window along y, whose |U|² is added into the grid.
// Every sum runs in one order whatever the number of threads (rows and columns are shared
// out whole, directions added in turn), so the grid has the same bits on any number.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "exact/finite_phases.h"
#include "exact/plane_wave_kernel.h"
#include "platform/numbers.h"
#include "platform/work_team.h"
#include "waves/fft_plans.h"
#include "waves/plane_waves.h"

namespace proxsim::exact {

using namespace waves;

namespace {

constexpr double window_beta = pi * (refined_taps / 2.0) * (1.0 - 1.0 / refined_oversampling);
// Rows of the series a thread folds and transforms at a time: enough to make the hand-out
// negligible, few enough to share a tile of a few hundred rows among the threads.
constexpr std::size_t rows_per_item = 16;
// Columns of the window transformed at a time along y: gathered from the rows' results as
// the map's column blocks are (tile_transform.h), one or two cache lines a row.
constexpr std::size_t columns_per_item = 8;

// The samples within refined_taps / 2 steps of a coordinate and their weights.
struct Taps {
  std::size_t first = 0;
  int count = 0;
  double weight[refined_taps];
};

bool taps_along(double origin, double step, std::size_t n, double at, Taps& taps) {
  if (step == 0) {
    if (at != origin) return false;
    taps.first = 0;
    taps.count = 1;
    taps.weight[0] = 1;
    return true;
  }
  const double u = (at - origin) / step;
  if (!(u >= 0 && u < static_cast<double>(n))) return false;  // NaN too
  const double base = std::floor(u);
  const long first = static_cast<long>(base) - refined_taps / 2 + 1;
  if (first < 0 || static_cast<std::size_t>(first) + refined_taps > n) return false;
  taps.first = static_cast<std::size_t>(first);
  taps.count = refined_taps;
  for (int a = 0; a < refined_taps; ++a) taps.weight[a] = refined_tap_weight(u - static_cast<double>(first + a));
  return true;
}

std::size_t wrapped(long index, std::size_t n) {
  const long nl = static_cast<long>(n);
  return static_cast<std::size_t>(((index % nl) + nl) % nl);
}

}  // namespace

double refined_tap_weight(double s) {
  // sinc(s) · exp(β (√(1 − (2s / taps)²) − 1)): the ideal low-pass of the samples, windowed.
  const double half = refined_taps / 2.0;
  if (s == 0) return 1;
  if (!(std::fabs(s) < half)) return 0;
  const double r = s / half;
  return std::sin(pi * s) / (pi * s) * std::exp(window_beta * (std::sqrt(1 - r * r) - 1));
}

bool refined_value(const RefinedGrid& grid, double x, double y, double& value) {
  Taps tx, ty;
  if (!taps_along(grid.x0, grid.hx, grid.nx, x, tx) || !taps_along(grid.y0, grid.hy, grid.ny, y, ty)) return false;
  double sum = 0;
  for (int b = 0; b < ty.count; ++b) {
    const double* row = grid.values.data() + (ty.first + static_cast<std::size_t>(b)) * grid.nx + tx.first;
    double along = 0;
    for (int a = 0; a < tx.count; ++a) along += tx.weight[a] * row[a];
    sum += ty.weight[b] * along;
  }
  value = sum;
  return true;
}

// One axis of a tile's refined grid: the period's n points at step L / n, of which the
// window's `count` from index `first` (relative to the tile's first map point, taken modulo
// n) are kept. An axis of one map point keeps that point alone: n = 1, step 0.
struct FiniteEngine::RefinedAxis {
  std::size_t n = 1;
  double step = 0;
  long first = 0;
  std::size_t count = 1;
  std::unique_ptr<Transform2d> transform;  // length n; null for n = 1

  RefinedAxis(const AxisPlan& a, double last, double intensity_band) {
    if (a.count == 1) return;
    n = good_transform_size(static_cast<std::size_t>(std::ceil(a.period * refined_oversampling * intensity_band / pi)));
    step = a.period / static_cast<double>(n);
    // The tile's map points, a map step beyond them (a point between two tiles belongs to
    // the nearer) and the taps' reach beyond that.
    const double reach = a.step + (refined_taps / 2 + 1) * step;
    first = static_cast<long>(std::floor(-reach / step));
    count = static_cast<std::size_t>(static_cast<long>(std::ceil((last - a.origin + reach) / step)) - first + 1);
    transform = std::make_unique<Transform2d>(n, 1);
  }
  std::size_t at(std::size_t i) const { return wrapped(first + static_cast<long>(i), n); }
};

namespace {

// One tile, gap, line and direction of a refined grid: its series, the axes, and where the
// rows' fields go between the two transforms.
struct RefinedPass {
  const TilePlan& tile;
  const TileData& data;
  const SpectrumRows& spectrum;
  const std::vector<double>& kx;  // the direction's k_m + k_t
  std::size_t x_n, x_count, y_n, y_count;
  const Transform2d* x_transform;
  const Transform2d* y_transform;
  std::vector<std::size_t> x_at, y_at;  // the window's points in the period's grid
  double k0, limit, gap, kty, weight;
  plane_wave_kernel plane_waves;
  std::vector<complex>& rows;     // (2 orders_y + 1) × x_count: row n's field at the window's x
  std::vector<char>& row_active;  // whether row n holds any plane wave within the band
  std::vector<double>& intensity; // y_count × x_count

  // Rows first … first + rows_per_item − 1 of the series along x.
  void fold_rows(std::size_t first) const {
    const long mx = tile.x.orders, my = tile.y.orders;
    const std::size_t last = std::min(first + rows_per_item, static_cast<std::size_t>(2 * my + 1));
    FftBuffer buffer = fft_buffer(x_n);
    for (std::size_t r = first; r < last; ++r) {
      row_active[r] = 0;
      const complex* s = spectrum.row(r);
      if (!s) continue;
      const double ky = data.ky_of[r] + kty, rest = limit * limit - ky * ky;
      if (rest < 0) continue;
      const double reach = std::sqrt(rest), ktx = kx[static_cast<std::size_t>(mx)];
      const long m_from = std::max(-mx, static_cast<long>(std::ceil((-reach - ktx) * tile.x.period / (2 * pi))));
      const long m_to = std::min(mx, static_cast<long>(std::floor((reach - ktx) * tile.x.period / (2 * pi))));
      if (m_from > m_to) continue;
      complex* field = buffer.get();
      std::memset(static_cast<void*>(field), 0, sizeof(complex) * x_n);
      // e^{i k_m X} at X = j L / n_x repeats with period n_x in m: the run folds onto the
      // grid in pieces that do not wrap.
      const long nxl = static_cast<long>(x_n);
      for (long m = m_from; m <= m_to;) {
        const long at = ((m % nxl) + nxl) % nxl;
        const long piece = std::min(m_to - m + 1, nxl - at);
        plane_waves(s + (m + mx), kx.data() + (m + mx), nullptr, static_cast<std::size_t>(piece), ky * ky, k0 * k0, gap,
                    field + at);
        m += piece;
      }
      if (x_transform) x_transform->execute(field);
      complex* out = rows.data() + r * x_count;
      for (std::size_t i = 0; i < x_count; ++i) out[i] = field[x_at[i]];
      row_active[r] = 1;
    }
  }

  // Window columns first … first + columns_per_item − 1 along y, and their w |U|².
  void add_columns(std::size_t first) const {
    const long my = tile.y.orders;
    const std::size_t count = std::min(columns_per_item, x_count - first);
    FftBuffer columns[columns_per_item];
    for (std::size_t c = 0; c < count; ++c) {
      columns[c] = fft_buffer(y_n);
      std::memset(static_cast<void*>(columns[c].get()), 0, sizeof(complex) * y_n);
    }
    // Rows in increasing n, each onto its place n mod n_y: one order of sums.
    for (long n = -my; n <= my; ++n) {
      const std::size_t r = static_cast<std::size_t>(n + my);
      if (!row_active[r]) continue;
      const std::size_t at = wrapped(n, y_n);
      const complex* from = rows.data() + r * x_count + first;
      for (std::size_t c = 0; c < count; ++c) columns[c][at] += from[c];
    }
    for (std::size_t c = 0; c < count; ++c) {
      if (y_transform) y_transform->execute(columns[c].get());
      for (std::size_t j = 0; j < y_count; ++j) intensity[j * x_count + first + c] += weight * std::norm(columns[c][y_at[j]]);
    }
  }
};

}  // namespace

std::size_t FiniteEngine::nearest_tile(double x, double y) const {
  // As points_by_nearest_tile chooses: the tile whose map points lie nearest, the first of equals.
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    const TilePlan& tile = tiles_[t];
    const double dx = std::max({tile.x.origin - x, 0.0, x - in_.x[tile.x.first + tile.x.count - 1]});
    const double dy = std::max({tile.y.origin - y, 0.0, y - in_.y[tile.y.first + tile.y.count - 1]});
    if (std::hypot(dx, dy) < best_distance) {
      best_distance = std::hypot(dx, dy);
      best = t;
    }
  }
  return best;
}

RefinedGrid FiniteEngine::refined_tile(std::size_t t, std::size_t gap_index, int threads) const {
  const StudyDefinition& d = *in_.definition;
  const double gap = d.gaps[gap_index];
  const TilePlan& tile = tiles_[t];
  // The intensity's band: twice the widest line's field band at this gap.
  double field_band = 0;
  for (const SpectralLine& line : d.spectrum.lines) field_band = std::max(field_band, band(2 * pi / line.wavelength, gap));
  const RefinedAxis ax(tile.x, in_.x[tile.x.first + tile.x.count - 1], 2 * field_band);
  const RefinedAxis ay(tile.y, in_.y[tile.y.first + tile.y.count - 1], 2 * field_band);
  RefinedGrid grid;
  grid.x0 = tile.x.origin + static_cast<double>(ax.first) * ax.step;
  grid.y0 = tile.y.origin + static_cast<double>(ay.first) * ay.step;
  grid.hx = ax.step;
  grid.hy = ay.step;
  grid.nx = ax.count;
  grid.ny = ay.count;
  grid.values.assign(ax.count * ay.count, 0.0);

  SpectrumRows made;
  const SpectrumRows& spectrum = tile_spectrum(t, made);
  const std::size_t series_rows = static_cast<std::size_t>(2 * tile.y.orders + 1);
  std::vector<complex> rows(series_rows * ax.count);
  std::vector<char> row_active(series_rows, 0);
  std::vector<std::size_t> x_at(ax.count), y_at(ay.count);
  for (std::size_t i = 0; i < ax.count; ++i) x_at[i] = ax.at(i);
  for (std::size_t j = 0; j < ay.count; ++j) y_at[j] = ay.at(j);
  study::WorkTeam team(std::max(1, threads));
  const plane_wave_kernel kernel = fastest_plane_wave_kernel();
  std::vector<double> kx(tile_data_[t].kx_of.size());
  for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
    const double k0 = 2 * pi / d.spectrum.lines[l].wavelength;
    for (std::size_t dir = 0; dir < in_.directions.size(); ++dir) {
      double ktx, kty;
      tilt(dir, k0, ktx, kty);
      for (std::size_t m = 0; m < kx.size(); ++m) kx[m] = tile_data_[t].kx_of[m] + ktx;
      const RefinedPass pass{tile, tile_data_[t], spectrum, kx, ax.n, ax.count, ay.n, ay.count,
                             ax.transform.get(), ay.transform.get(), x_at, y_at, k0, band(k0, gap), gap, kty,
                             in_.line_weights[l] * in_.directions[dir].weight, kernel, rows, row_active, grid.values};
      team.run_phase((series_rows + rows_per_item - 1) / rows_per_item,
                     [&](std::size_t k) { pass.fold_rows(k * rows_per_item); }, nullptr);
      team.run_phase((ax.count + columns_per_item - 1) / columns_per_item,
                     [&](std::size_t k) { pass.add_columns(k * columns_per_item); }, nullptr);
    }
  }
  return grid;
}

engine::Engine::PointsIntensity FiniteEngine::refined_intensity(std::size_t gap_index, int threads) const {
  // At the mask itself, and for a mask without shapes, the intensity is cheap at any point.
  if (!mask_extent_ || !(in_.definition->gaps[gap_index] > 0)) return {};
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  auto grids = std::make_shared<std::vector<RefinedGrid>>();
  for (std::size_t t = 0; t < tiles_.size(); ++t) grids->push_back(refined_tile(t, gap_index, threads));
  return [this, grids, gap_index](const double* x, const double* y, std::size_t count, double* intensity) {
    // Points beyond the refined grids (past the map by more than a step) are summed straight.
    std::vector<std::size_t> beyond;
    for (std::size_t k = 0; k < count; ++k)
      if (!refined_value((*grids)[nearest_tile(x[k], y[k])], x[k], y[k], intensity[k])) beyond.push_back(k);
    if (beyond.empty()) return;
    std::vector<double> bx, by, values(beyond.size());
    for (std::size_t k : beyond) {
      bx.push_back(x[k]);
      by.push_back(y[k]);
    }
    intensity_at(gap_index, bx.data(), by.data(), bx.size(), values.data());
    for (std::size_t b = 0; b < beyond.size(); ++b) intensity[beyond[b]] = values[b];
  };
}

}  // namespace proxsim::exact

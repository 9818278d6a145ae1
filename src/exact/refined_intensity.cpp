// The exact model for a finite mask: the intensity that prints, on a refined grid of each
// tile and between its samples by band-limited interpolation (refined_intensity.h).
//
// Per tile, gap, line and direction the field is made only over the window of the map's
// points and the taps around them: every row n of the series along x (its plane waves within
// the band, each carried across the gap by the exact propagator, folded onto the n_x points
// of the period and transformed to the window's points, window_transform.h), then every
// column of the window along y. Along an axis with midpoints the field's step is twice the
// grid's, 1 / refined_oversampling of the field's own Nyquist step π / κ, and the grid's odd
// points are interpolated from its samples (the same windowed sinc, along x and then along
// y): the field, whose band is half the intensity's, takes half the points to transform.
// Then |U|² is added into the grid, whose step is 1 / refined_oversampling of the
// intensity's Nyquist step either way.
//
// Every sum runs in one order whatever the number of threads (rows, columns and lines are
// shared out whole, directions added in turn), so the grid has the same bits on any number.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "exact/finite_phases.h"
#include "exact/plane_wave_kernel.h"
#include "exact/window_transform.h"
#include "platform/numbers.h"
#include "platform/work_team.h"
#include "waves/fft_plans.h"
#include "waves/plane_waves.h"

namespace proxsim::exact {

using namespace waves;

namespace {

constexpr int half_taps = refined_taps / 2;
constexpr double window_beta = pi * half_taps * (1.0 - 1.0 / refined_oversampling);
// Rows of the series a thread folds and transforms at a time: enough to make the hand-out
// negligible, few enough to share a tile of a few hundred rows among the threads.
constexpr std::size_t rows_per_item = 16;
// Columns of the window transformed at a time along y: gathered from the rows' results as
// the map's column blocks are (tile_transform.h), one or two cache lines a row.
constexpr std::size_t columns_per_item = 8;
// Lines of the field interpolated at a time, along x (the field's rows) or along y (the
// grid's rows, each from refined_taps rows of the first pass, which stay in cache).
constexpr std::size_t lines_per_item = 8;
// The cost model that chooses midpoints or not (TileAxes), in nanoseconds of one core beside
// the transforms' (window_transform.h): a complex point zeroed and read again by the fold,
// and a tap of the midpoints' interpolation (the x and y passes took 0.36 and 0.32 ns per
// tap and point, 81 directions of the line/space example on one thread).
constexpr double zeroing_ns = 0.1;
constexpr double tap_ns = 0.35;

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
  const long first = static_cast<long>(base) - half_taps + 1;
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

// The weights of the samples around a midpoint, the t-th at t − refined_taps / 2 + 1/2 steps.
struct MidpointWeights {
  double w[refined_taps];
  MidpointWeights() {
    for (int t = 0; t < refined_taps; ++t) w[t] = refined_tap_weight(t - half_taps + 0.5);
  }
};

// The field along one line at the grid's points from its samples in[0 …]: grid point k is
// sample k / 2 + refined_taps / 2 − 1 for even k, the midpoint after sample (k − 1) / 2 +
// refined_taps / 2 − 1 for odd k (Σ_t w_t in[(k − 1) / 2 + t], t in increasing order). `odd`
// holds count / 2 points.
void midpoints_along(const complex* in, std::size_t count, const MidpointWeights& mid, complex* odd, complex* out) {
  const std::size_t odds = count / 2;
  const double* id = reinterpret_cast<const double*>(in);
  double* od = reinterpret_cast<double*>(odd);
  std::fill(od, od + 2 * odds, 0.0);
  for (int t = 0; t < refined_taps; ++t) {
    const double w = mid.w[t];
    const double* from = id + 2 * t;
    for (std::size_t e = 0; e < 2 * odds; ++e) od[e] += w * from[e];
  }
  for (std::size_t k = 0; k < count; ++k) out[k] = k % 2 ? odd[k / 2] : in[k / 2 + half_taps - 1];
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

namespace {

// One axis of a tile's grids. The field's grid: n points over the period L, of step L / n,
// of which the window keeps field_count from field_first (relative to the tile's first map
// point, modulo n). The intensity's grid: grid_count points from grid_first, either the
// field's own points (its step a 1 / refined_oversampling of the intensity's Nyquist step)
// or, with midpoints, at half the field's step, whose even points are the field's and odd
// ones interpolated between them (the field's step then 1 / refined_oversampling of the
// field's Nyquist step, half the points to transform). An axis of one map point keeps that
// point alone.
struct RefinedAxis {
  WindowLength length;
  std::size_t n = 1;
  bool midpoints = false;
  double field_step = 0;
  long field_first = 0, grid_first = 0;
  std::size_t field_count = 1, grid_count = 1;

  RefinedAxis(const AxisPlan& a, double last, double field_band, bool with_midpoints) {
    if (a.count == 1) return;
    midpoints = with_midpoints;
    const double band = midpoints ? field_band : 2 * field_band;
    const std::size_t least = static_cast<std::size_t>(std::ceil(a.period * refined_oversampling * band / pi));
    place(a, last, least);
    length = WindowTransform::length_for(least, field_count);
    n = length.n();
    place(a, last, n);
  }
  double grid_step() const { return midpoints ? field_step / 2 : field_step; }
  // Nanoseconds of one core for the transforms of `lines` lines of this axis.
  double transform_ns(std::size_t lines) const {
    return n > 1 ? static_cast<double>(lines) * WindowTransform::cost_ns(length, field_count) : 0;
  }

 private:
  void place(const AxisPlan& a, double last, std::size_t points) {
    field_step = a.period / static_cast<double>(points);
    const double h = grid_step();
    // The tile's map points, a map step beyond them (a point between two tiles belongs to
    // the nearer) and the taps' reach beyond that; with midpoints, the field's samples
    // their taps reach beyond the grid.
    const double reach = a.step + (half_taps + 1) * h;
    grid_first = static_cast<long>(std::floor(-reach / field_step)) * (midpoints ? 2 : 1);
    grid_count = static_cast<std::size_t>(static_cast<long>(std::ceil((last - a.origin + reach) / h)) - grid_first + 1);
    field_first = midpoints ? grid_first / 2 - (half_taps - 1) : grid_first;
    const long field_last = grid_first / 2 + static_cast<long>(grid_count - 1) / 2 + half_taps;
    field_count = midpoints ? static_cast<std::size_t>(field_last - field_first + 1) : grid_count;
  }
};

// What a pass reads of an axis: its lengths and the field's transform (null for one point).
struct PassAxis {
  std::size_t n = 1, field_count = 1, grid_count = 1;
  bool midpoints = false;
  const WindowTransform* transform = nullptr;
};

// One tile, gap, line and direction of a refined grid: its series, the axes and the buffers
// between the passes (all but the grid the build's own).
struct RefinedPass {
  const TilePlan& tile;
  const TileData& data;
  const SpectrumRows& spectrum;
  const PassAxis& ax;
  const PassAxis& ay;
  const MidpointWeights& mid;
  plane_wave_kernel plane_waves;
  std::vector<complex>& rows;     // (2 orders_y + 1) × ax.field_count: row n's field at the window's x
  std::vector<char>& row_active;  // whether row n holds any plane wave within the band
  std::vector<complex>& field;    // ay.field_count × ax.field_count
  // ay.field_count × ax.grid_count: the field at the grid's x (the field itself without
  // midpoints along x)
  std::vector<complex>& along_x;
  std::vector<double>& intensity; // ay.grid_count × ax.grid_count
  // The direction's.
  const std::vector<double>& kx;  // k_m + k_t
  double k0, limit, gap, kty, weight;

  // Rows first … first + rows_per_item − 1 of the series along x.
  void fold_rows(std::size_t first) const {
    const long mx = tile.x.orders, my = tile.y.orders;
    const std::size_t last = std::min(first + rows_per_item, static_cast<std::size_t>(2 * my + 1));
    const std::size_t nx = ax.n, wx = ax.field_count;
    FftBuffer buffer = fft_buffer(nx), scratch = fft_buffer(nx);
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
      complex* folded = buffer.get();
      std::memset(static_cast<void*>(folded), 0, sizeof(complex) * nx);
      // e^{i k_m X} at X = j L / n_x repeats with period n_x in m: the run folds onto the
      // grid in pieces that do not wrap.
      const long nxl = static_cast<long>(nx);
      for (long m = m_from; m <= m_to;) {
        const long at = ((m % nxl) + nxl) % nxl;
        const long piece = std::min(m_to - m + 1, nxl - at);
        plane_waves(s + (m + mx), kx.data() + (m + mx), nullptr, static_cast<std::size_t>(piece), ky * ky, k0 * k0, gap,
                    folded + at);
        m += piece;
      }
      complex* out = rows.data() + r * wx;
      if (ax.transform)
        ax.transform->execute(folded, scratch.get(), out);
      else
        out[0] = folded[0];
      row_active[r] = 1;
    }
  }

  // Window columns first … first + columns_per_item − 1 along y, into the field.
  void transform_columns(std::size_t first) const {
    const long my = tile.y.orders;
    const std::size_t wx = ax.field_count, ny = ay.n;
    const std::size_t count = std::min(columns_per_item, wx - first);
    FftBuffer columns = fft_buffer(columns_per_item * ny), scratch = fft_buffer(ny);
    std::vector<complex> out(ay.field_count);
    std::memset(static_cast<void*>(columns.get()), 0, sizeof(complex) * count * ny);
    // Rows in increasing n, each onto its place n mod n_y: one order of sums.
    for (long n = -my; n <= my; ++n) {
      const std::size_t r = static_cast<std::size_t>(n + my);
      if (!row_active[r]) continue;
      const std::size_t at = wrapped(n, ny);
      const complex* from = rows.data() + r * wx + first;
      for (std::size_t c = 0; c < count; ++c) columns[c * ny + at] += from[c];
    }
    for (std::size_t c = 0; c < count; ++c) {
      const complex* column = columns.get() + c * ny;
      if (ay.transform) {
        ay.transform->execute(column, scratch.get(), out.data());
        for (std::size_t j = 0; j < ay.field_count; ++j) field[j * wx + first + c] = out[j];
      } else {
        field[first + c] = column[0];
      }
    }
  }

  // The field's rows first … first + lines_per_item − 1 at the grid's x, with midpoints.
  void interpolate_rows(std::size_t first) const {
    const std::size_t last = std::min(first + lines_per_item, ay.field_count), gx = ax.grid_count;
    std::vector<complex> odd(gx / 2);
    for (std::size_t j = first; j < last; ++j)
      midpoints_along(field.data() + j * ax.field_count, gx, mid, odd.data(), along_x.data() + j * gx);
  }

  // The grid's rows first … first + lines_per_item − 1: the field there from along_x (its
  // own rows without midpoints), and its w |U|² added.
  void add_grid_rows(std::size_t first) const {
    const std::size_t last = std::min(first + lines_per_item, ay.grid_count), gx = ax.grid_count;
    std::vector<complex> line(gx);
    for (std::size_t l = first; l < last; ++l) {
      const complex* at = along_x.data() + l * gx;
      if (ay.midpoints && l % 2 == 0) {
        at = along_x.data() + (l / 2 + half_taps - 1) * gx;
      } else if (ay.midpoints) {
        // Σ_t w_t along_x[(l − 1) / 2 + t], t in increasing order, on the doubles.
        double* sum = reinterpret_cast<double*>(line.data());
        std::fill(sum, sum + 2 * gx, 0.0);
        for (int t = 0; t < refined_taps; ++t) {
          const double w = mid.w[t];
          const std::size_t row = (l - 1) / 2 + static_cast<std::size_t>(t);
          const double* from = reinterpret_cast<const double*>(along_x.data() + row * gx);
          for (std::size_t e = 0; e < 2 * gx; ++e) sum[e] += w * from[e];
        }
        at = line.data();
      }
      double* to = intensity.data() + l * gx;
      for (std::size_t k = 0; k < gx; ++k) to[k] += weight * std::norm(at[k]);
    }
  }
};

}  // namespace

namespace {

// The field's band at a gap: the widest line's.
double field_band_at(const StudyDefinition& d, double gap) {
  double widest = 0;
  for (const SpectralLine& line : d.spectrum.lines) widest = std::max(widest, band(2 * pi / line.wavelength, gap));
  return widest;
}

// A tile's two axes at a gap, with or without midpoints along each, whichever costs least:
// midpoints halve the transforms, the rows' along x (a row of the series each) and the
// columns' along y, but interpolate every odd point from refined_taps samples. Sampling
// the field pays where the series has many rows for the window's points (a wide period
// around a small map: 4887 rows for a window of 666 × 810 points in the line/space example
// at 30 µm, whose grid takes 9.5 s with midpoints along x against 14.4 s without, one
// thread), sampling the intensity where the window is large.
struct TileAxes {
  RefinedAxis x, y;
  TileAxes(const TilePlan& tile, const std::vector<double>& gx, const std::vector<double>& gy, double field_band)
      : x(tile.x, gx[tile.x.first + tile.x.count - 1], field_band, false),
        y(tile.y, gy[tile.y.first + tile.y.count - 1], field_band, false) {
    double best = cost_ns(tile);
    for (const bool mx : {false, true})
      for (const bool my : {false, true}) {
        if (!mx && !my) continue;
        const TileAxes other(tile, gx, gy, field_band, mx, my);
        const double ns = other.cost_ns(tile);
        if (ns < best) {
          best = ns;
          *this = other;
        }
      }
  }
  TileAxes(const TilePlan& tile, const std::vector<double>& gx, const std::vector<double>& gy, double field_band,
           bool mx, bool my)
      : x(tile.x, gx[tile.x.first + tile.x.count - 1], field_band, mx),
        y(tile.y, gy[tile.y.first + tile.y.count - 1], field_band, my) {}
  // Nanoseconds of one core per direction: the rows' and columns' transforms, the folds'
  // zeroing, the midpoints' taps and the grid's |U|².
  double cost_ns(const TilePlan& tile) const {
    const double rows = static_cast<double>(2 * tile.y.orders + 1);
    double ns = x.transform_ns(static_cast<std::size_t>(rows)) + y.transform_ns(x.field_count) +
                (rows * static_cast<double>(x.n) + static_cast<double>(x.field_count * y.n)) * zeroing_ns;
    const double grid = static_cast<double>(x.grid_count * y.grid_count);
    if (x.midpoints) ns += refined_taps * tap_ns * static_cast<double>(y.field_count * x.grid_count) / 2;
    if (y.midpoints) ns += refined_taps * tap_ns * grid / 2;
    return ns + grid * tap_ns;
  }
  // What a build of the tile holds beside its grid: the rows' fields at the window's x, the
  // window's field, the field at the grid's x (with midpoints along x) and the transforms' twiddles.
  std::size_t build_bytes(const TilePlan& tile) const {
    const std::size_t rows = static_cast<std::size_t>(2 * tile.y.orders + 1);
    return (rows * x.field_count + y.field_count * x.field_count + (x.midpoints ? y.field_count * x.grid_count : 0) +
            (x.length.p - 1) * x.field_count + (y.length.p - 1) * y.field_count) * sizeof(complex) + rows;
  }
  std::size_t grid_bytes() const { return x.grid_count * y.grid_count * sizeof(double); }
  // What each thread holds in a pass: a row's fold and the transform's scratch; a block of
  // columns, its scratch and one column's window; a line at the grid's points and its odd ones.
  std::size_t thread_bytes() const {
    const std::size_t points = std::max({2 * x.n, (columns_per_item + 1) * y.n + y.field_count, 2 * x.grid_count});
    return points * sizeof(complex);
  }
};

}  // namespace

void FiniteEngine::plan_refined_memory() {
  // Placing what prints holds one gap's grids of every tile and the build of one tile.
  const StudyDefinition& d = *in_.definition;
  refined_bytes_ = refined_thread_bytes_ = 0;
  if (!d.resist || d.stack || !mask_extent_ || in_.probe_only) return;
  // A map by the direct integral keeps no spectrum: the build makes each tile's in turn.
  std::size_t spectrum = 0;
  if (direct_map_)
    for (const TilePlan& t : tiles_)
      spectrum = std::max(spectrum, static_cast<std::size_t>((2 * t.x.orders + 1) * (2 * t.y.orders + 1)) *
                                        sizeof(complex));
  for (const double gap : d.gaps) {
    if (!(gap > 0)) continue;
    const double field_band = field_band_at(d, gap);
    std::size_t grids = 0, build = 0;
    for (const TilePlan& t : tiles_) {
      const TileAxes axes(t, in_.x, in_.y, field_band);
      grids += axes.grid_bytes();
      build = std::max(build, axes.build_bytes(t));
      refined_thread_bytes_ = std::max(refined_thread_bytes_, axes.thread_bytes());
    }
    refined_bytes_ = std::max(refined_bytes_, spectrum + grids + build);
  }
}

int FiniteEngine::refined_threads_within_memory(int threads) const {
  const std::size_t limit = in_.memory_limit;
  while (threads > 1 && limit && working_memory(threads) > limit) --threads;
  return threads;
}

// What one build shares among its threads: the team, and the count of passes for the progress.
struct FiniteEngine::RefinedBuild {
  RefinedBuild(int threads, const BuildProgress& asked, std::size_t passes)
      : team(threads), progress(asked), total(passes) {}
  study::WorkTeam team;
  const BuildProgress& progress;
  std::size_t done = 0, total = 1;
  // Asked before each direction's passes and about every 50 ms while one runs: a stop ends
  // the pass after the items in hand, and the build with it.
  void watch() {
    if (progress && !progress(std::min(done, total - 1), total)) team.stop();
  }
  void stop_if_asked(const StudyDefinition& d) const {
    if (team.stopped()) throw StudyError(StudyError::Kind::stopped, where(d) + ": stopped");
  }
};

RefinedGrid FiniteEngine::refined_tile(std::size_t t, std::size_t gap_index, RefinedBuild& build) const {
  const StudyDefinition& d = *in_.definition;
  const double gap = d.gaps[gap_index];
  const TilePlan& tile = tiles_[t];
  const TileAxes axes(tile, in_.x, in_.y, field_band_at(d, gap));
  const RefinedAxis &ax = axes.x, &ay = axes.y;
  RefinedGrid grid;
  grid.hx = ax.grid_step();
  grid.hy = ay.grid_step();
  grid.x0 = tile.x.origin + static_cast<double>(ax.grid_first) * grid.hx;
  grid.y0 = tile.y.origin + static_cast<double>(ay.grid_first) * grid.hy;
  grid.nx = ax.grid_count;
  grid.ny = ay.grid_count;
  grid.values.assign(grid.nx * grid.ny, 0.0);

  const auto transform_of = [](const RefinedAxis& a) {
    return a.n > 1 ? std::make_unique<WindowTransform>(a.length, a.field_first, a.field_count) : nullptr;
  };
  const std::unique_ptr<WindowTransform> tx = transform_of(ax), ty = transform_of(ay);
  const PassAxis px{ax.n, ax.field_count, ax.grid_count, ax.midpoints, tx.get()};
  const PassAxis py{ay.n, ay.field_count, ay.grid_count, ay.midpoints, ty.get()};
  SpectrumRows made;
  const SpectrumRows& spectrum = tile_spectrum(t, made);
  const std::size_t series_rows = static_cast<std::size_t>(2 * tile.y.orders + 1);
  std::vector<complex> rows(series_rows * ax.field_count), field(ay.field_count * ax.field_count), midpoints_x;
  if (ax.midpoints) midpoints_x.resize(ay.field_count * ax.grid_count);
  std::vector<char> row_active(series_rows, 0);
  const MidpointWeights mid;
  const plane_wave_kernel kernel = fastest_plane_wave_kernel();
  std::vector<double> kx(tile_data_[t].kx_of.size());
  const std::function<void()> watch = [&build] { build.watch(); };
  const auto phase = [&](std::size_t items, const std::function<void(std::size_t)>& item) {
    build.team.run_phase(items, item, watch);
    build.stop_if_asked(d);
  };
  for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
    const double k0 = 2 * pi / d.spectrum.lines[l].wavelength;
    for (std::size_t dir = 0; dir < in_.directions.size(); ++dir, ++build.done) {
      build.watch();
      build.stop_if_asked(d);
      double ktx, kty;
      tilt(dir, k0, ktx, kty);
      for (std::size_t m = 0; m < kx.size(); ++m) kx[m] = tile_data_[t].kx_of[m] + ktx;
      const RefinedPass pass{tile, tile_data_[t], spectrum, px, py, mid, kernel, rows, row_active, field,
                             ax.midpoints ? midpoints_x : field,
                             grid.values, kx, k0, band(k0, gap), gap, kty,
                             in_.line_weights[l] * in_.directions[dir].weight};
      const auto items = [](std::size_t count, std::size_t per) { return (count + per - 1) / per; };
      phase(items(series_rows, rows_per_item), [&](std::size_t k) { pass.fold_rows(k * rows_per_item); });
      phase(items(ax.field_count, columns_per_item),
            [&](std::size_t k) { pass.transform_columns(k * columns_per_item); });
      if (ax.midpoints)
        phase(items(ay.field_count, lines_per_item), [&](std::size_t k) { pass.interpolate_rows(k * lines_per_item); });
      phase(items(ay.grid_count, lines_per_item), [&](std::size_t k) { pass.add_grid_rows(k * lines_per_item); });
    }
  }
  return grid;
}

engine::Engine::PointsIntensity FiniteEngine::refined_intensity(std::size_t gap_index, int threads,
                                                                const BuildProgress& progress) const {
  // At the mask itself, and for a mask without shapes, the intensity is cheap at any point.
  if (!mask_extent_ || !(in_.definition->gaps[gap_index] > 0)) return {};
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::size_t passes = tiles_.size() * in_.definition->spectrum.lines.size() * in_.directions.size();
  RefinedBuild build(refined_threads_within_memory(threads), progress, std::max<std::size_t>(1, passes));
  auto grids = std::make_shared<std::vector<RefinedGrid>>();
  for (std::size_t t = 0; t < tiles_.size(); ++t) grids->push_back(refined_tile(t, gap_index, build));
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

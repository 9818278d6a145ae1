// The exact model for a finite mask: a run. The map is made tile by tile; for each tile,
// gap and plane, the items (an offset (u, v) of the tile's sub-grid, a line and a direction)
// each fold the tile's series onto the transform's grid, transform it and add |U|² into
// the map in item order, so that the bits do not depend on the number of threads.
//
// Everything read here was made when the engine was prepared (finite_engine.cpp); a run
// allocates only its own buffers, and its threads share nothing with another run's.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "exact/finite_phases.h"
#include "exact/plane_wave_kernel.h"
#include "platform/numbers.h"
#include "platform/work_team.h"
#include "waves/fft_plans.h"
#include "waves/plane_waves.h"

namespace proxsim::exact {

using namespace mask;
using namespace waves;

namespace {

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

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::size_t next_ = 0;
};

// Transform buffers handed between the items of one run: a buffer as large as a transform
// is worth reusing, and only this run's threads share them.
class BufferPool {
 public:
  FftBuffer take(std::size_t count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        FftBuffer buffer = std::move(free_.back());
        free_.pop_back();
        if (buffer.get() && sizes_.back() >= count) {
          sizes_.pop_back();
          return buffer;
        }
        sizes_.pop_back();
      }
    }
    return fft_buffer(count);
  }
  void give(FftBuffer buffer, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(buffer));
    sizes_.push_back(count);
  }

 private:
  std::mutex mutex_;
  std::vector<FftBuffer> free_;
  std::vector<std::size_t> sizes_;
};

// The factors of one item's plane waves along a row of the series (finite_run.cpp's fold),
// per field of the pass (a channel of one of its planes' media).
struct ItemRow {
  std::vector<double> kx_row, ky_row;  // the direction's wavevectors k_m + k_t, and ky for the medium
  std::vector<std::vector<complex>> h, factor;  // per field: the medium's factor, and the product of all factors
  std::vector<complex*> h_of_plane;     // per field, h's data, a plane's channels in a row
  std::vector<complex> carried;         // a piece's plane waves carried across the gap, s · H, shared by the fields
  std::vector<complex> phase_x, phase_y;  // the offset's phases e^{i k_m u dx}, e^{i k_n v dy}
  bool rows_cleared = false;  // the fields' rows of the grid row being folded are zeroed
};

}  // namespace

// What one run shares among its threads.
struct FiniteEngine::RunState {
  explicit RunState(int threads) : team(threads) {}
  study::WorkTeam team;
  // Items of the current tile done (over every gap and plane), of tile_items; tiles_done before it.
  std::atomic<std::size_t> items_done{0};
  std::size_t tile_items = 1, tiles_done = 0;
  BufferPool pool;
  plane_wave_kernel plane_waves = fastest_plane_wave_kernel();
};

// One tile at one gap and a few of its planes (FiniteEngine::planes_per_pass): its items and
// where they go. Each item folds its plane waves once for every channel of every plane.
struct FiniteEngine::TilePass {
  const TilePlan* tile = nullptr;
  const TileData* data = nullptr;
  const SpectrumRows* spectrum = nullptr;
  const Medium* media = nullptr;  // the pass's planes
  double* const* maps = nullptr;  // their maps
  std::size_t planes = 1;
  double gap = 0;
  std::size_t lines = 0, directions = 0;
  OrderedSum* order = nullptr;
};

void FiniteEngine::run(const RunOptions& options, const std::vector<Medium>& planes_in, StudyResult& result) const {
  const StudyDefinition& d = *in_.definition;
  const std::vector<Medium> planes = planes_in.empty() ? std::vector<Medium>{Medium{}} : planes_in;
  const std::size_t nx = in_.x.size(), ny = in_.y.size(), np = planes.size();
  result.intensity.assign(d.gaps.size() * np * nx * ny, 0.0);
  const std::size_t lines = d.spectrum.lines.size(), directions = in_.directions.size();
  int threads = options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = threads_within_memory(std::max(1, std::min<int>(threads, static_cast<int>(lines * directions))));
  result.threads = threads;
  if (!mask_extent_) return fill_uniform_maps(planes, result);
  if (planes.size() == 1 && planes[0].empty() && direct_map_) return run_direct_map(options, threads, result);
  RunState state(threads);
  const std::size_t total = d.gaps.size() * lines * directions;
  // Asked at every watch (about every 50 ms), changed or not: a tile's pass may be long, and
  // the callback is where a stop is asked.
  const std::function<void()> watch = [&] {
    if (!options.progress) return;
    const double part = (static_cast<double>(state.tiles_done) +
                         static_cast<double>(state.items_done.load()) / static_cast<double>(state.tile_items)) /
                        static_cast<double>(tiles_.size());
    const std::size_t done = std::min(static_cast<std::size_t>(part * static_cast<double>(total)), total - 1);
    if (!options.progress(done, total)) state.team.stop();
  };
  for (std::size_t t = 0; t < tiles_.size() && !state.team.stopped(); ++t, ++state.tiles_done) {
    state.items_done = 0;
    state.tile_items = std::max<std::size_t>(1, d.gaps.size() * np * tiles_[t].x.sub * tiles_[t].y.sub * lines * directions);
    watch();  // before the tile's series is made, which may take a while when it is not kept
    if (state.team.stopped()) break;
    SpectrumRows made;
    const SpectrumRows& spectrum = tile_spectrum(t, made);
    const std::size_t items = tiles_[t].x.sub * tiles_[t].y.sub * lines * directions;
    const std::size_t at_once = planes_per_pass(tiles_[t]);
    for (std::size_t g = 0; g < d.gaps.size() && !state.team.stopped(); ++g)
      for (std::size_t p = 0; p < np && !state.team.stopped(); p += at_once) {
        const std::size_t count = std::min(at_once, np - p);
        std::vector<double*> maps(count);
        for (std::size_t e = 0; e < count; ++e) maps[e] = result.intensity.data() + (g * np + p + e) * nx * ny;
        if (!(d.gaps[g] > 0) && planes[p].empty()) {  // air: one plane
          for (double* map : maps) paint_transmission(t, map);
          state.items_done += count * items;
          continue;
        }
        OrderedSum order;
        const TilePass pass{&tiles_[t], &tile_data_[t], &spectrum, &planes[p], maps.data(), count, d.gaps[g], lines, directions, &order};
        state.team.run_phase(items, [&](std::size_t k) { add_tile_item(pass, k, state); }, watch);
      }
  }
  if (state.team.stopped()) throw StudyError(StudyError::Kind::stopped, where(d) + ": the run was stopped");
}

void FiniteEngine::fill_uniform_maps(const std::vector<Medium>& planes, StudyResult& result) const {
  // Nothing differs from the background: every plane wave passes as it came (below a
  // medium, each direction's plane wave through it).
  const StudyDefinition& d = *in_.definition;
  const std::size_t plane_points = in_.x.size() * in_.y.size(), np = planes.size();
  const double x0 = 0, y0 = 0;
  for (std::size_t g = 0; g < d.gaps.size(); ++g)
    for (std::size_t p = 0; p < np; ++p) {
      double value = std::norm(d.mask.background);
      if (!planes[p].empty()) intensity_at(g, planes[p], &x0, &y0, 1, &value);
      std::fill(result.intensity.begin() + static_cast<std::ptrdiff_t>((g * np + p) * plane_points),
                result.intensity.begin() + static_cast<std::ptrdiff_t>((g * np + p + 1) * plane_points), value);
    }
}

void FiniteEngine::run_direct_map(const RunOptions& options, int threads, StudyResult& result) const {
  // A few points: the direct integral, which costs less than the tiles' transforms. Per gap
  // and line the directions share the threads, each its |U|² apart, and are then added in
  // direction order: the sums of direct_intensity, the same bits for any number of threads.
  const StudyDefinition& d = *in_.definition;
  const std::size_t points = grid_x_.size(), directions = in_.directions.size();
  const std::size_t total = d.gaps.size() * d.spectrum.lines.size() * directions;
  study::WorkTeam team(threads);
  std::atomic<std::size_t> done{0};
  const std::function<void()> watch = [&] {
    if (options.progress && !options.progress(std::min(done.load(), total - 1), total)) team.stop();
  };
  std::vector<double> each(directions * points);
  for (std::size_t g = 0; g < d.gaps.size() && !team.stopped(); ++g) {
    double* map = result.intensity.data() + g * points;
    if (!(d.gaps[g] > 0)) {
      direct_intensity(g, grid_setup_, grid_x_.data(), grid_y_.data(), points, map);
      done += d.spectrum.lines.size() * directions;
      continue;
    }
    for (std::size_t l = 0; l < d.spectrum.lines.size() && !team.stopped(); ++l) {
      const double k0 = 2 * pi / d.spectrum.lines[l].wavelength;
      const DirectPlan plan = direct_plan(d.spectrum.lines[l].wavelength, d.gaps[g], grid_setup_.reach, model_tolerance(d));
      team.run_phase(directions, [&](std::size_t dir) {
        double ktx, kty;
        tilt(dir, k0, ktx, kty);
        std::vector<complex> field(points);
        direct_field(grid_setup_.content, plan, ktx, kty, grid_x_.data(), grid_y_.data(), points, field.data());
        for (std::size_t k = 0; k < points; ++k) each[dir * points + k] = std::norm(field[k]);
        ++done;
      }, watch);
      for (std::size_t dir = 0; dir < directions; ++dir) {
        const double weight = in_.line_weights[l] * in_.directions[dir].weight;
        for (std::size_t k = 0; k < points; ++k) map[k] += weight * each[dir * points + k];
      }
    }
  }
  if (team.stopped()) throw StudyError(StudyError::Kind::stopped, where(d) + ": the run was stopped");
}

void FiniteEngine::paint_transmission(std::size_t t, double* map) const {
  // At the mask itself the field is the transmission.
  const TilePlan& tile = tiles_[t];
  const MaskContent& content = tile_data_[t].content;
  const std::size_t nx = in_.x.size();
  for (std::size_t j = 0; j < tile.y.count; ++j)
    for (std::size_t i = 0; i < tile.x.count; ++i) {
      const complex tr = mask_transmission(content, in_.x[tile.x.first + i] - tile.x.origin, in_.y[tile.y.first + j] - tile.y.origin);
      map[(tile.y.first + j) * nx + tile.x.first + i] = std::norm(tr);
    }
}

namespace {

// The direction's wavevectors along the row and the offset's phases (exactly 1 at the
// offset (0, 0), where they are then left out).
void prepare_item_row(const TileData& data, const TilePlan& tile, std::size_t u, std::size_t v, double ktx,
                      std::size_t fields, ItemRow& r) {
  const std::size_t row = data.kx_of.size();
  r.kx_row.resize(row);
  r.ky_row.resize(row);
  for (std::size_t m = 0; m < row; ++m) r.kx_row[m] = data.kx_of[m] + ktx;
  r.h.assign(fields, std::vector<complex>(row, 1.0));
  r.factor.assign(fields, std::vector<complex>(row));
  r.h_of_plane.resize(fields);
  for (std::size_t f = 0; f < fields; ++f) r.h_of_plane[f] = r.h[f].data();
  r.carried.resize(row);
  r.phase_x.resize(row);
  r.phase_y.resize(data.ky_of.size());
  for (std::size_t m = 0; m < row; ++m) r.phase_x[m] = std::polar(1.0, data.kx_of[m] * static_cast<double>(u) * tile.x.step);
  for (std::size_t n = 0; n < r.phase_y.size(); ++n) r.phase_y[n] = std::polar(1.0, data.ky_of[n] * static_cast<double>(v) * tile.y.step);
}

// out[i] += t[i] · f[i] as the kernels take a factor: (a c − b d) + (a d + b c) i. The three
// never overlap (the carried row, a field's factors, its grid row), which lets it vectorise.
void add_products(const complex* __restrict t, const complex* __restrict f, std::size_t count, complex* __restrict out) {
  const double* __restrict tv = reinterpret_cast<const double*>(t);
  const double* __restrict fv = reinterpret_cast<const double*>(f);
  double* __restrict ov = reinterpret_cast<double*>(out);
  for (std::size_t i = 0; i < count; ++i) {
    const double re = tv[2 * i], im = tv[2 * i + 1], fr = fv[2 * i], fi = fv[2 * i + 1];
    ov[2 * i] += re * fr - im * fi;
    ov[2 * i + 1] += re * fi + im * fr;
  }
}

// The fold of one item onto the transform's grid, for every field of its pass at once (the
// channels of its planes' media), each row transformed along x while it is in cache and its
// first `kept` points (the map's columns) kept, kept_row apart from one field to the next.
// Row r gathers the series' rows n ≡ r (mod ny) in increasing n, each run of plane waves in
// increasing m, so every coefficient is summed in the order (n, m) and the bits do not
// depend on how the work is cut. A plane wave's propagator s · H is made once for all
// fields, and each field adds (s · H) · f: the products of a lone field's own kernel call.
struct Fold {
  const TilePlan& tile;
  const TileData& data;
  const SpectrumRows& spectrum;
  const Medium* media;  // the pass's planes: null or empty, air
  std::size_t planes, channels;  // fields = planes × channels, a plane's channels in a row
  double wavelength, k0, limit, gap, ktx, kty;
  bool offset_phases;
  plane_wave_kernel plane_waves;

  std::size_t fields() const { return planes * channels; }
  bool factored() const { return media && !media[0].empty(); }

  // rows: a row of nx per field, nx apart; kept: the fields' kept columns, kept_row apart.
  void run(ItemRow& r, complex* rows, complex* kept, std::size_t kept_row, std::size_t kept_points) const {
    const long nyl = static_cast<long>(tile.y.n);
    const std::size_t nx = tile.x.n, all = fields();
    for (long row = 0; row < nyl; ++row) {
      r.rows_cleared = false;  // the rows are zeroed when a plane wave first reaches them
      const long my = tile.y.orders;
      const long n_first = row - nyl * ((row + my) / nyl);  // the least n ≥ −my with n ≡ row
      for (long n = n_first; n <= my; n += nyl) series_row(n, r, rows);
      for (std::size_t f = 0; f < all; ++f) {
        complex* out = rows + f * nx;
        complex* to = kept + f * kept_row + static_cast<std::size_t>(row) * kept_points;
        if (!r.rows_cleared) {
          std::memset(static_cast<void*>(to), 0, sizeof(complex) * kept_points);
          continue;
        }
        data.transform->row(out);
        std::memcpy(static_cast<void*>(to), out, sizeof(complex) * kept_points);
      }
    }
  }

  // The factors of the run m_from … m_from + count − 1 of the series' row n, per field.
  void factors(long n, long m_from, std::size_t count, double ky, ItemRow& r) const {
    const long mx = tile.x.orders, my = tile.y.orders;
    if (factored()) {
      for (std::size_t e = 0; e < count; ++e) r.ky_row[e] = ky;
      for (std::size_t p = 0; p < planes; ++p)
        fill_channels(media[p], wavelength, ktx, kty, r.kx_row.data() + (m_from + mx), r.ky_row.data(), count,
                      r.h_of_plane.data() + p * channels);
    }
    if (!offset_phases) return;
    const complex py = r.phase_y[n + my];
    for (std::size_t f = 0; f < fields(); ++f) {
      const complex* h = r.h[f].data();
      complex* out = r.factor[f].data();
      for (std::size_t e = 0; e < count; ++e) out[e] = r.phase_x[m_from + mx + static_cast<long>(e)] * py * h[e];
    }
  }

  // Adds the series' row n within the band onto every field's grid row.
  void series_row(long n, ItemRow& r, complex* rows) const {
    const long mx = tile.x.orders, my = tile.y.orders, nxl = static_cast<long>(tile.x.n);
    const complex* s = spectrum.row(static_cast<std::size_t>(n + my));
    if (!s) return;
    const double ky = data.ky_of[n + my] + kty;
    const double rest = limit * limit - ky * ky;
    if (rest < 0) return;
    const double reach = std::sqrt(rest);
    const long m_from = std::max(-mx, static_cast<long>(std::ceil((-reach - ktx) * tile.x.period / (2 * pi))));
    const long m_to = std::min(mx, static_cast<long>(std::floor((reach - ktx) * tile.x.period / (2 * pi))));
    if (m_from > m_to) return;
    if (!r.rows_cleared) std::memset(static_cast<void*>(rows), 0, sizeof(complex) * tile.x.n * fields());
    r.rows_cleared = true;
    factors(n, m_from, static_cast<std::size_t>(m_to - m_from + 1), ky, r);
    const bool any_factor = offset_phases || factored();
    // The run folds onto the row in pieces that do not wrap.
    for (long m = m_from; m <= m_to;) {
      const long at = ((m % nxl) + nxl) % nxl;
      const long piece = std::min(m_to - m + 1, nxl - at);
      const std::size_t e = static_cast<std::size_t>(m - m_from);
      if (fields() == 1) {
        const complex* f = any_factor ? (offset_phases ? r.factor[0].data() : r.h[0].data()) + e : nullptr;
        plane_waves(s + (m + mx), r.kx_row.data() + (m + mx), f, static_cast<std::size_t>(piece), ky * ky, k0 * k0, gap,
                    rows + at);
      } else {
        add_to_fields(s + (m + mx), r.kx_row.data() + (m + mx), e, static_cast<std::size_t>(piece), ky, r, rows + at);
      }
      m += piece;
    }
  }

  // One piece of plane waves for every field: t = s · H once (the kernel adds into zeros,
  // which leaves it exact), then out_f += t · f_f with the kernel's own product.
  void add_to_fields(const complex* s, const double* kx, std::size_t e, std::size_t count, double ky, ItemRow& r,
                     complex* out) const {
    complex* t = r.carried.data();
    std::fill(t, t + count, complex(0.0, 0.0));
    plane_waves(s, kx, nullptr, count, ky * ky, k0 * k0, gap, t);
    for (std::size_t field = 0; field < fields(); ++field)
      add_products(t, (offset_phases ? r.factor[field].data() : r.h[field].data()) + e, count, out + field * tile.x.n);
  }
};

// The map's columns of one field, kept as rows of pts_x (Fold::run), transformed along y a
// block at a time, and w |U|² added into the item's intensities (pts_x × pts_y, x fastest).
void add_columns(const TileTransform& transform, const complex* kept, complex* block, std::size_t ny, std::size_t pts_x,
                 std::size_t pts_y, double w, double* intensity) {
  for (std::size_t first = 0; first < pts_x; first += TileTransform::block_columns) {
    const std::size_t count = std::min(TileTransform::block_columns, pts_x - first);
    transform.columns(kept, pts_x, first, count, block);
    for (std::size_t j = 0; j < pts_y; ++j)
      for (std::size_t i = 0; i < count; ++i) intensity[j * pts_x + first + i] += w * std::norm(block[i * ny + j]);
  }
}

}  // namespace

void FiniteEngine::add_tile_item(const TilePass& pass, std::size_t k, RunState& state) const {
  const TilePlan& tile = *pass.tile;
  const std::size_t per_offset = pass.lines * pass.directions;
  const std::size_t offset = k / per_offset, l = (k / pass.directions) % pass.lines, dir = k % pass.directions;
  const std::size_t u = offset % tile.x.sub, v = offset / tile.x.sub;
  const SpectralLine& line = in_.definition->spectrum.lines[l];
  const double k0 = 2 * pi / line.wavelength, limit = pass.gap > 0 ? band(k0, pass.gap) : widest_band_;
  double ktx, kty;
  tilt(dir, k0, ktx, kty);
  const std::size_t pts_x = (tile.x.count - u + tile.x.sub - 1) / tile.x.sub;
  const std::size_t pts_y = (tile.y.count - v + tile.y.sub - 1) / tile.y.sub;
  const std::size_t channels = pass.media[0].empty() ? 1 : pass.media[0].size(), fields = pass.planes * channels;
  const PassBuffer layout = pass_buffer(tile, fields);
  FftBuffer buffer = state.pool.take(layout.points);
  complex* const rows = buffer.get();
  complex* const block = buffer.get() + layout.block;
  complex* const kept = buffer.get() + layout.kept;
  ItemRow r;
  prepare_item_row(*pass.data, tile, u, v, ktx, fields, r);
  const Fold fold{tile, *pass.data, *pass.spectrum, pass.media, pass.planes, channels, line.wavelength, k0, limit,
                  pass.gap, ktx, kty, u != 0 || v != 0, state.plane_waves};
  fold.run(r, rows, kept, tile.y.n * pts_x, pts_x);
  const double weight = in_.line_weights[l] * in_.directions[dir].weight;
  std::vector<double> intensity(pass.planes * pts_x * pts_y, 0.0);
  for (std::size_t p = 0; p < pass.planes; ++p)
    for (std::size_t c = 0; c < channels; ++c) {
      const Medium& medium = pass.media[p];
      const double w = weight * (medium.empty() ? 1.0 : medium[c].weight);
      add_columns(*pass.data->transform, kept + (p * channels + c) * tile.y.n * pts_x, block, tile.y.n, pts_x, pts_y, w,
                  intensity.data() + p * pts_x * pts_y);
    }
  state.pool.give(std::move(buffer), layout.points);
  const std::size_t nx = in_.x.size();
  pass.order->wait_turn(k);
  for (std::size_t p = 0; p < pass.planes; ++p) {
    const double* from = intensity.data() + p * pts_x * pts_y;
    for (std::size_t j = 0; j < pts_y; ++j)
      for (std::size_t i = 0; i < pts_x; ++i)
        pass.maps[p][(tile.y.first + v + j * tile.y.sub) * nx + tile.x.first + u + i * tile.x.sub] += from[j * pts_x + i];
  }
  pass.order->done(k);
  state.items_done.fetch_add(pass.planes);
}

}  // namespace proxsim::exact

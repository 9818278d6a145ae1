// The exact model for a finite mask, tile by tile: preparing it.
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
// and the evanescent waves that survive the gap, waves/plane_waves.h) are kept.
//
// Preparing makes everything that does not depend on a call: the margin and band, the
// tiles with their mask contents and (within the memory limit) their spectra, one pair of
// FFTW plans per transform size, and the choice between the transforms and the direct
// integral. A run only reads them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <thread>
#include <utility>

#include "exact/finite_phases.h"
#include "platform/numbers.h"
#include "waves/fft_plans.h"
#include "exact/ascending_grid.h"
#include "mask/circle_cut.h"
#include "waves/plane_waves.h"

namespace proxsim::exact {

using namespace mask;
using namespace waves;

namespace {

// Transform lengths above this are reached by taking every q-th point of the tile instead:
// a 4096 × 4096 grid of complex doubles is 256 MiB per thread, and longer transforms leave
// the cache for every pass.
constexpr std::size_t largest_transform = 4096;
// Map points a tile has at most along an axis: half the largest transform, so that a tile
// of the finest step still leaves room in its period for the margin on both sides.
constexpr std::size_t largest_tile = 2048;
// A tile is no wider than this many margins (and at least tile_floor points), so that the
// margin its period must hold costs little against the tile itself: at six margins the
// period is at most 8/6 of the tile along each axis.
constexpr double tile_margins = 6;
constexpr std::size_t tile_floor = 64;
// Grids of at most this many points may take the direct integral instead of the tiles
// when it costs less: its cost grows with the points, and past a 64 × 64 map the
// transforms always win.
constexpr std::size_t direct_map_points = 4096;
// The margin is at least this many wavelengths, at the mask itself too, so that no clip box
// is flat and a tile's period always holds a few wavelengths of the mask's neighbourhood.
constexpr double least_margin_wavelengths = 4;
// The largest tilt the margin follows: tan θ grows without bound toward π/2, and no source
// direction of a study comes near 1.5 rad (86°).
constexpr double largest_margin_tilt = 1.5;

// The cost model that chooses between the direct integral and the tiles, in nanoseconds
// of one core: the operation counts of each method times what one operation took when
// measured once (a 2 µm circle and square, 100 squares, polygons of 3 and 6 vertices,
// i-line, one thread of a 15-core x86-64 at 2.5–3 GHz under load, -O3). Only ratios
// matter: a faster machine speeds both methods alike.
// A spectrum at one wavevector (mask_spectrum_at): per term of the painted corners (an
// edge integral's two sines and a complex multiply-add; a square's 7 terms took 100 ns,
// 331 terms of 100 squares 3.1 µs) …
constexpr double corner_term_ns = 12;
// … per polygon vertex (its phase, its edge's complex division; 3 vertices took 107 ns,
// 6 took 199 ns) …
constexpr double polygon_vertex_ns = 30;
// … per circle (a Bessel function J1 by std::cyl_bessel_j and its centre's phase: 370 to
// 500 ns) …
constexpr double circle_ns = 450;
// … and per half disc (its arc by 16-point Gauss–Legendre: about 32 sines and cosines).
constexpr double half_disc_ns = 300;
// On the tiles' lattice the corners' spectrum is separable, a row of sines reused across
// the other axis: 2 ns per plane wave for a square (mask_spectrum_rows).
constexpr double lattice_corner_ns = 2;
// The direct integral: building the plan, per node (a ring's cosine and sine), once per
// line and gap …
constexpr double direct_plan_node_ns = 50;
// … per node and direction, its wavevector and weighted spectrum's set-up …
constexpr double direct_node_ns = 10;
// … a phase e^{i kx x} per distinct x and y of the points (std::polar: 8 ns) …
constexpr double phase_ns = 8;
// … and per node and point one complex product of the separable phases and its sum
// (a 41 × 41 grid took 3.2 µs per node: 82 phases and 1681 products).
constexpr double direct_point_ns = 1.5;
// The tiles per plane wave within the band and item: the fold's propagator and factor
// (plane_wave_kernel.h, 3.2 ns on AVX2).
constexpr double fold_wave_ns = 3.2;
// The tiles' transforms per point and level (log2 of the length): the rows along x, in
// cache (0.17 to 0.27 ns from 256 to 4096), and the gathered columns along y (0.3 to 1.4 ns).
constexpr double row_transform_ns = 0.25;
constexpr double column_transform_ns = 1.2;
// A point's series on a tile (finite_points.cpp): per plane wave and line of points, its
// propagator's square root and phase or decay (std::polar, unvectorised) and the row's
// phase; per order and point, the phase along the line.
constexpr double series_wave_ns = 25;
constexpr double series_order_ns = 10;
// Bytes of working memory per entry of a corner matrix and the classes gathered from it:
// the entry's column and value (an int and a complex), its oriented copy, and their indices.
constexpr std::size_t bytes_per_corner_entry = 40;
// The vectors of an item's row (finite_run.cpp's ItemRow: wavevectors, the carried plane
// waves, phases, and per field two of factors), each at most a row of the series.
constexpr std::size_t item_row_vectors = 5, item_row_vectors_per_field = 2;
// What an item may hold to fold several planes at once beside the one field's grid it
// always may: 32 MiB lets a section's tens of depths (rows of a few thousand points each)
// share one pass of its plane waves, while a map's planes, each as large as its grid, go a
// few at a time at most.
constexpr std::size_t pass_allowance_bytes = std::size_t(32) << 20;

[[noreturn]] void refuse_memory(const std::string& message) { throw StudyError(StudyError::Kind::memory, message); }

std::string megabytes(std::size_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// The pieces a grid is cut into, (first, count): at most largest_tile points, and no wider
// than tile_margins margins.
std::vector<std::pair<std::size_t, std::size_t>> cut_axis(const std::vector<double>& grid, double margin) {
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  const double step = grid.size() > 1 ? (grid.back() - grid.front()) / static_cast<double>(grid.size() - 1) : 0.0;
  std::size_t per = largest_tile;
  if (step > 0)
    per = std::min<std::size_t>(
        per, std::max<std::size_t>(tile_floor, static_cast<std::size_t>(tile_margins * std::max(margin, 1e-300) / step)));
  const std::size_t count = (grid.size() + per - 1) / per;
  const std::size_t size = (grid.size() + count - 1) / count;
  for (std::size_t first = 0; first < grid.size(); first += size) pieces.emplace_back(first, std::min(size, grid.size() - first));
  return pieces;
}

// What the free shapes' spectra cost per wavevector, in nanoseconds.
double free_shapes_cost(const MaskContent& content) {
  double cost = 0;
  for (const FreePolygon& p : content.polygons) cost += polygon_vertex_ns * static_cast<double>(p.points.size());
  return cost + circle_ns * static_cast<double>(content.circles.size()) +
         half_disc_ns * static_cast<double>(content.half_discs.size());
}

// Distinct values among count coordinates.
std::size_t distinct(const double* v, std::size_t count) {
  std::vector<double> sorted(v, v + count);
  std::sort(sorted.begin(), sorted.end());
  return static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

std::size_t content_bytes(const MaskContent& content) {
  std::size_t bytes = content.corners.entries() * bytes_per_corner_entry;
  for (const FreePolygon& p : content.polygons) bytes += p.points.size() * sizeof(Point);
  return bytes + content.circles.size() * sizeof(FreeCircle) + content.half_discs.size() * sizeof(FreeHalfDisc);
}

std::size_t spectrum_points(const TilePlan& t) { return static_cast<std::size_t>((2 * t.x.orders + 1) * (2 * t.y.orders + 1)); }

int hardware_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

std::string where(const StudyDefinition& definition) {
  return definition.origin.empty() ? std::string("study") : definition.origin;
}

void grid_points(const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& px,
                 std::vector<double>& py) {
  px.resize(x.size() * y.size());
  py.resize(px.size());
  for (std::size_t r = 0; r < y.size(); ++r)
    for (std::size_t i = 0; i < x.size(); ++i) {
      px[r * x.size() + i] = x[i];
      py[r * x.size() + i] = y[r];
    }
}

FiniteEngine::FiniteEngine(EngineInputs inputs) : in_(std::move(inputs)) {
  const StudyDefinition& d = *in_.definition;
  choose_band_and_margin();
  // The whole mask, which bounds what any tile's reach can hold.
  const MaskContent whole =
      build_mask_content(in_.shapes, d.mask.background, d.mask.stacking, std::nullopt, {0, 0}, in_.round_ends,
                         in_.shape_names);
  mask_extent_ = whole.extent;
  free_spectrum_cost_ = free_shapes_cost(whole);
  cut_tiles(whole);
  choose_check_work(whole);
  choose_direct_map();
  plan_refined_memory();
  refuse_above_memory_limit();
  if (!mask_extent_) return;  // a uniform mask: every map is one value, nothing to keep
  make_tile_contents();
  make_transforms();
  // A map in air that takes the direct integral reads no tile's spectrum, and making them all
  // would cost more than the map (a point's series makes its tile's own when it is asked
  // for); below a film stack the planes go through the tiles.
  // The source's probe checks on its own grids and keeps nothing, and a plan whose maps
  // are run elsewhere makes a tile's series only for the points asked of it.
  if ((!direct_map_ || d.stack) && !in_.probe_only && !in_.maps_elsewhere) keep_spectra_within_memory();
}

std::size_t FiniteEngine::working_memory(int threads) const {
  // A run starts no more threads than it has lines × directions to share (finite_run.cpp).
  const std::size_t useful = in_.directions.size() * in_.definition->spectrum.lines.size();
  const std::size_t t = std::min(static_cast<std::size_t>(std::max(threads, 1)), std::max<std::size_t>(useful, 1));
  // After it, placing what prints holds beside the maps one gap's refined grids and their
  // build, on every thread asked (refined_intensity.cpp).
  const std::size_t prints = refined_bytes_ ? refined_bytes_ + static_cast<std::size_t>(std::max(threads, 1)) * refined_thread_bytes_ : 0;
  return fixed_bytes_ + std::max(t * per_thread_bytes_, prints);
}

int FiniteEngine::threads_within_memory(int threads) const {
  // Fewer threads give the same bits (items add in order): a run takes as many of those
  // asked for as its memory limit holds, at least one (preparing refused what one cannot).
  const std::size_t limit = in_.memory_limit;
  while (threads > 1 && limit && working_memory(threads) > limit) --threads;
  return threads;
}

GridPart FiniteEngine::least_part() const {
  // A part of fewer points than a tile holds still plans the tile's period of margins, and
  // a direct map's nodes are made and summed again for every part; a uniform mask costs
  // nothing anywhere.
  if (!mask_extent_) return {};
  if (direct_map_) return {in_.x.size(), in_.y.size()};
  return {tiles_[0].x.count, tiles_[0].y.count};
}

std::string FiniteEngine::summary() const {
  char text[256];
  if (direct_map_) {
    std::snprintf(text, sizeof text, "exact model: margin %.4g, the direct integral at %zu point%s", margin_,
                  grid_x_.size(), grid_x_.size() == 1 ? "" : "s");
    return text;
  }
  std::snprintf(text, sizeof text, "exact model: margin %.4g, %zu tile%s, transforms %zu × %zu, %ld × %ld plane waves",
                margin_, tiles_.size(), tiles_.size() == 1 ? "" : "s", tiles_[0].x.n, tiles_[0].y.n,
                2 * tiles_[0].x.orders + 1, 2 * tiles_[0].y.orders + 1);
  return text;
}

void FiniteEngine::tilt(std::size_t direction, double k0, double& kx, double& ky) const {
  tilt_wavevector(in_.directions[direction], k0, kx, ky);
}

double FiniteEngine::largest_transmission_step() const {
  const complex b = in_.definition->mask.background;
  double step = 1;
  for (const auto& shape : in_.shapes) {
    if (const Rectangle* r = std::get_if<Rectangle>(&shape)) step = std::max(step, std::abs(r->transmission - b));
    if (const Polygon* p = std::get_if<Polygon>(&shape)) step = std::max(step, std::abs(p->transmission - b));
    if (const Circle* c = std::get_if<Circle>(&shape)) step = std::max(step, std::abs(c->transmission - b));
  }
  return step;
}

void FiniteEngine::choose_band_and_margin() {
  const StudyDefinition& d = *in_.definition;
  double tilt_max = 0, widest = 0, longest = 0;
  step_max_ = largest_transmission_step();
  for (const study::Direction& dir : in_.directions) tilt_max = std::max(tilt_max, std::hypot(dir.theta_x, dir.theta_y));
  for (const SpectralLine& line : d.spectrum.lines) {
    const double k0 = 2 * pi / line.wavelength;
    longest = std::max(longest, line.wavelength);
    for (double gap : d.gaps) {
      if (!(gap > 0)) continue;
      widest = std::max(widest, band(k0, gap) + k0 * std::sin(std::min(tilt_max, pi / 2)));
    }
  }
  widest_band_ = widest > 0 ? widest : 1.0;
  margin_ = least_margin_wavelengths * longest;
  for (double gap : d.gaps)
    if (gap > 0)
      margin_ = std::max(margin_, exact_margin(gap, longest, step_max_, model_tolerance(d),
                                               gap * std::tan(std::min(tilt_max, largest_margin_tilt))));
}

AxisPlan FiniteEngine::plan_axis(const std::vector<double>& grid, std::size_t first, std::size_t count,
                                 double reach_from, double reach_to, std::size_t longest, double& clip_from,
                                 double& clip_to) const {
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
  double middle = a.origin;
  if (count == 1) {
    // One point along this axis: every plane wave folds onto it, a transform of length 1.
    a.n = 1;
    a.step = span;
    a.period = span;
  } else {
    for (;;) {
      const double spacing = a.step * static_cast<double>(a.sub);
      const std::size_t need = static_cast<std::size_t>(std::ceil(span / spacing)) + 1;
      const std::size_t points = (count + a.sub - 1) / a.sub;
      a.n = good_transform_size(std::max(need, points));
      if (a.n <= longest || a.sub >= count) break;
      ++a.sub;
    }
    a.period = static_cast<double>(a.n) * static_cast<double>(a.sub) * a.step;
    middle = 0.5 * (a.origin + last);
  }
  a.orders = static_cast<long>(std::ceil(widest_band_ * a.period / (2 * pi)));
  clip_from = crosses ? middle - 0.5 * a.period : -std::numeric_limits<double>::infinity();
  clip_to = crosses ? middle + 0.5 * a.period : std::numeric_limits<double>::infinity();
  return a;
}

void FiniteEngine::cut_tiles(const MaskContent& whole) {
  const StudyDefinition& d = *in_.definition;
  const auto xs = cut_axis(in_.x, margin_), ys = cut_axis(in_.y, margin_);
  std::size_t largest_spectrum = 0, largest_transform_points = 0;
  for (const auto& y_part : ys)
    for (const auto& x_part : xs) {
      // Named, not bound: the lambdas below take them, which structured bindings do not allow
      // every compiler (clang before 16).
      const std::size_t y_first = y_part.first, y_count = y_part.second, x_first = x_part.first, x_count = x_part.second;
      TilePlan t;
      t.clip = {in_.x[x_first] - margin_, in_.x[x_first + x_count - 1] + margin_, in_.y[y_first] - margin_,
                in_.y[y_first + y_count - 1] + margin_};
      const Box points{in_.x[x_first], in_.x[x_first + x_count - 1], in_.y[y_first], in_.y[y_first + y_count - 1]};
      // The reach of everything the mask holds, the clip box aside.
      Box all = whole.extent.value_or(points);
      const auto plan_x = [&](std::size_t longest) {
        t.x = plan_axis(in_.x, x_first, x_count, std::min(all.x_from, points.x_from), std::max(all.x_to, points.x_to),
                        longest, t.clip.x_from, t.clip.x_to);
      };
      const auto plan_y = [&](std::size_t longest) {
        t.y = plan_axis(in_.y, y_first, y_count, std::min(all.y_from, points.y_from), std::max(all.y_to, points.y_to),
                        longest, t.clip.y_from, t.clip.y_to);
      };
      plan_x(largest_transform);
      plan_y(largest_transform);
      // A short transform along one axis leaves room along the other within the same
      // largest_transform² points: there a longer transform takes fewer offsets, each of
      // which folds every plane wave again (a map of few rows at a fine step along x).
      const std::size_t room = largest_transform * largest_transform;
      if (t.x.sub > 1 && t.y.n < largest_transform) plan_x(room / t.y.n);
      else if (t.y.sub > 1 && t.x.n < largest_transform) plan_y(room / t.x.n);
      largest_spectrum = std::max(largest_spectrum, spectrum_points(t));
      largest_transform_points = std::max(largest_transform_points, t.x.n * t.y.n);
      tiles_.push_back(t);
    }
  // A run holds the maps, one tile's spectrum at a time (unless they are kept, below) and,
  // while preparing, the whole mask's corners; each thread one item's pass (add_tile_item).
  const std::size_t result = d.gaps.size() * in_.map_planes * in_.x.size() * in_.y.size() * sizeof(double);
  fixed_bytes_ = in_.held_beside + result + largest_spectrum * sizeof(complex) + whole.corners.entries() * bytes_per_corner_entry;
  per_thread_bytes_ = 0;
  for (const TilePlan& t : tiles_) per_thread_bytes_ = std::max(per_thread_bytes_, item_bytes(t));
}

PassBuffer pass_buffer(const TilePlan& tile, std::size_t fields) {
  // The map's points along x of the item at offset 0, the most of any offset.
  const std::size_t kept_points = (tile.x.count + tile.x.sub - 1) / tile.x.sub;
  PassBuffer b;
  b.block = (fields * tile.x.n + 3) / 4 * 4;
  b.kept = b.block + TileTransform::block_columns * tile.y.n;
  b.points = b.kept + fields * tile.y.n * kept_points;
  return b;
}

std::size_t FiniteEngine::planes_per_pass(const TilePlan& tile) const {
  // As many planes as fit in the larger of one field's whole grid and the allowance, one at least.
  const std::size_t channels = std::max<std::size_t>(in_.plane_channels, 1);
  const std::size_t one = pass_buffer(tile, channels).points - pass_buffer(tile, 0).points + 4;
  const std::size_t room = std::max(tile.x.n * tile.y.n, pass_allowance_bytes / sizeof(complex));
  return std::clamp<std::size_t>(room / one, 1, std::max<std::size_t>(in_.map_planes, 1));
}

std::size_t FiniteEngine::item_bytes(const TilePlan& tile) const {
  // The pass's buffer, the intensities of its planes and its rows of factors.
  const std::size_t planes = planes_per_pass(tile), fields = planes * std::max<std::size_t>(in_.plane_channels, 1);
  const std::size_t row = static_cast<std::size_t>(2 * std::max(tile.x.orders, tile.y.orders) + 1);
  return pass_buffer(tile, fields).points * sizeof(complex) + planes * tile.x.count * tile.y.count * sizeof(double) +
         (item_row_vectors + item_row_vectors_per_field * fields) * row * sizeof(complex);
}

void FiniteEngine::choose_check_work(const MaskContent& whole) {
  // The sampling's check sums the direct integral at its points: the nodes of the widest
  // line and gap, each a spectrum evaluation shared by the points and a phase per point.
  const StudyDefinition& d = *in_.definition;
  const double window = std::hypot(in_.x.back() - in_.x.front(), in_.y.back() - in_.y.front());
  double extent = 0;
  if (whole.extent) extent = std::hypot(whole.extent->x_to - whole.extent->x_from, whole.extent->y_to - whole.extent->y_from);
  double nodes = 0;
  for (const SpectralLine& line : d.spectrum.lines)
    for (double gap : d.gaps) nodes = std::max(nodes, static_cast<double>(direct_nodes(line.wavelength, gap, std::min(extent, 2 * margin_) + window, model_tolerance(d))));
  check_work_ = std::max(1.0, nodes);
}

void FiniteEngine::choose_direct_map() {
  if (in_.x.size() * in_.y.size() > direct_map_points) return;
  grid_points(in_.x, in_.y, grid_x_, grid_y_);
  grid_setup_ = direct_setup(grid_x_.data(), grid_y_.data(), grid_x_.size());
  direct_map_ = direct_cost(grid_setup_, 0, in_.definition->gaps.size()) < tiles_map_cost();
  if (direct_map_) {
    // Only the maps and the grid's own content are held; the direct integral's nodes are
    // made per line and gap as the run reaches them (millions for a mask of tens of µm,
    // tens of MiB each, while making them costs a small part of summing them).
    // One line and gap's plan at a time and every direction's intensities; each thread what
    // direct_field holds beside the plan and its direction's field.
    const StudyDefinition& d = *in_.definition;
    std::size_t nodes = 0;
    for (const SpectralLine& line : d.spectrum.lines)
      for (double gap : d.gaps)
        if (gap > 0) nodes = std::max(nodes, direct_nodes(line.wavelength, gap, grid_setup_.reach, model_tolerance(d)));
    const std::size_t points = grid_x_.size();
    fixed_bytes_ = in_.held_beside + d.gaps.size() * in_.map_planes * points * sizeof(double) + content_bytes(grid_setup_.content) +
                   2 * points * sizeof(double) + nodes * direct_plan_bytes_per_node +
                   in_.directions.size() * points * sizeof(double);
    per_thread_bytes_ = nodes * direct_field_bytes_per_node + points * sizeof(complex);
  } else {
    grid_x_.clear();
    grid_y_.clear();
    grid_setup_ = DirectSetup{};
  }
}

void FiniteEngine::refuse_above_memory_limit() const {
  const StudyDefinition& d = *in_.definition;
  const std::size_t limit = in_.memory_limit;
  // One thread at least must fit; a run on more takes only those that fit.
  const std::size_t need = working_memory(1);
  if (limit && need > limit && refined_bytes_ + refined_thread_bytes_ > per_thread_bytes_)
    refuse_memory(where(d) + ": the exact model needs " + megabytes(need) + " of working memory, above its limit of " +
                  megabytes(limit) + " (what prints is placed on a refined grid of the exact intensity, " +
                  megabytes(refined_bytes_) + " for a gap, at a quarter wavelength whatever the map's step); use a "
                  "smaller window or raise the limit");
  if (limit && need > limit)
    refuse_memory(where(d) + ": the exact model needs " + megabytes(need) + " of working memory, above its limit of " +
                  megabytes(limit) + " (" + std::to_string((2 * tiles_[0].x.orders + 1) * (2 * tiles_[0].y.orders + 1)) +
                  " plane waves, transforms of " + std::to_string(tiles_[0].x.n) + " × " + std::to_string(tiles_[0].y.n) +
                  "); use a smaller grid, fewer gaps or a larger gap, or raise the limit");
}

MaskContent FiniteEngine::content_of(const TilePlan& tile) const {
  MaskContent content = build_mask_content(in_.shapes, in_.definition->mask.background, in_.definition->mask.stacking,
                                           tile.clip, {tile.x.origin, tile.y.origin}, in_.round_ends);
  // A circle reaching past the cut would lay its copies over the tile. Past it by an eighth
  // of the margin, its copy's sliver stays 7/8 of a margin from the tile, which moves the map
  // by at most (8/7)^{3/2} ≈ 1.2 times the margin's own bound; beyond that it is cut (small
  // circles, crossing by less, keep their cheaper closed form).
  cut_circles_to(content, {tile.clip.x_from - tile.x.origin, tile.clip.x_to - tile.x.origin,
                           tile.clip.y_from - tile.y.origin, tile.clip.y_to - tile.y.origin}, margin_ / 8,
                 chord_sagitta(model_tolerance(*in_.definition)));
  return content;
}

void FiniteEngine::make_tile_contents() {
  // Every tile's mask content and lattice are kept: a content is the mask's few corners and
  // free shapes within the tile's reach, small beside the maps.
  tile_data_.resize(tiles_.size());
  std::size_t kept = 0;
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    const TilePlan& tile = tiles_[t];
    TileData& data = tile_data_[t];
    data.content = content_of(tile);
    const long mx = tile.x.orders, my = tile.y.orders;
    data.kx_of.resize(static_cast<std::size_t>(2 * mx + 1));
    data.ky_of.resize(static_cast<std::size_t>(2 * my + 1));
    for (long m = -mx; m <= mx; ++m) data.kx_of[m + mx] = 2 * pi * static_cast<double>(m) / tile.x.period;
    for (long n = -my; n <= my; ++n) data.ky_of[n + my] = 2 * pi * static_cast<double>(n) / tile.y.period;
    kept += content_bytes(data.content) + (data.kx_of.size() + data.ky_of.size()) * sizeof(double);
  }
  fixed_bytes_ += kept;
}

void FiniteEngine::make_transforms() {
  // One pair of plans per transform size, shared by the tiles of that size: planning is
  // FFTW's only step that is not thread-safe, and it happens here, once.
  std::map<std::pair<std::size_t, std::size_t>, const TileTransform*> by_size;
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    const std::pair<std::size_t, std::size_t> size{tiles_[t].x.n, tiles_[t].y.n};
    auto found = by_size.find(size);
    if (found == by_size.end()) {
      transforms_.push_back(std::make_unique<TileTransform>(size.first, size.second));
      found = by_size.emplace(size, transforms_.back().get()).first;
    }
    tile_data_[t].transform = found->second;
  }
}

void FiniteEngine::keep_spectra_within_memory() {
  // Every tile's spectrum is kept when, with them all, the run still fits the memory limit
  // (a map of many tiles at a small gap can hold hundreds of MiB of spectra). Otherwise each
  // run makes each tile's spectrum again as it reaches the tile, one at a time, as cheap in
  // memory as before and with the same bits.
  std::size_t all = 0;
  for (const TilePlan& t : tiles_) all += spectrum_points(t) * sizeof(complex);
  // The one spectrum a run would hold at a time, already counted (not for a direct map).
  std::size_t largest = 0;
  if (!direct_map_)
    for (const TilePlan& t : tiles_) largest = std::max(largest, spectrum_points(t) * sizeof(complex));
  const std::size_t limit = in_.memory_limit;
  if (limit && working_memory(hardware_threads()) - largest + all > limit) return;
  std::size_t kept = 0;
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    tile_data_[t].spectrum = spectrum_of(t);
    kept += tile_data_[t].spectrum.bytes();
  }
  spectra_kept_ = true;
  fixed_bytes_ = fixed_bytes_ - largest + kept;
}

SpectrumRows FiniteEngine::spectrum_of(std::size_t t) const {
  const TilePlan& tile = tiles_[t];
  const TileData& data = tile_data_[t];
  const MaskContent& content = data.content;
  const std::vector<double>& kx = data.kx_of;
  SpectrumRows s;
  s.row_length = kx.size();
  s.start.assign(data.ky_of.size(), -1);
  // The series' coefficients: 1 / (Lx Ly), and the background at k = 0.
  const double area = tile.x.period * tile.y.period;
  const std::size_t centre_row = static_cast<std::size_t>(tile.y.orders), centre = static_cast<std::size_t>(tile.x.orders);
  mask_spectrum_rows(content, kx, data.ky_of, [&](std::size_t n, const complex* row) {
    bool zero = n != centre_row || content.background == complex(0, 0);
    for (std::size_t m = 0; m < kx.size() && zero; ++m) zero = row[m] == complex(0, 0);
    if (zero) return;
    s.start[n] = static_cast<long>(s.values.size());
    for (std::size_t m = 0; m < kx.size(); ++m) s.values.push_back(row[m] / area);
    if (n == centre_row) s.values[static_cast<std::size_t>(s.start[n]) + centre] += content.background;
  });
  return s;
}

const SpectrumRows& FiniteEngine::tile_spectrum(std::size_t t, SpectrumRows& made) const {
  if (spectra_kept_) return tile_data_[t].spectrum;
  made = spectrum_of(t);
  return made;
}

DirectSetup FiniteEngine::direct_setup(const double* x, const double* y, std::size_t count) const {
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
  const double corner_terms = static_cast<double>(o.depth_corners.size() + o.other_corners.size() + o.column.size() + 1);
  setup.spectrum_cost = corner_term_ns * corner_terms + free_shapes_cost(setup.content);
  setup.distinct_x = distinct(x, count);
  setup.distinct_y = distinct(y, count);
  setup.points = count;
  return setup;
}

double FiniteEngine::direct_cost(const DirectSetup& setup, std::size_t gap_from, std::size_t gap_to) const {
  // Per line and gap the plan's nodes; per direction each node's spectrum and phases, and
  // a product per point.
  const StudyDefinition& d = *in_.definition;
  const double per_node = direct_node_ns + setup.spectrum_cost +
                          phase_ns * static_cast<double>(setup.distinct_x + setup.distinct_y) +
                          direct_point_ns * static_cast<double>(setup.points);
  double cost = 0;
  for (const SpectralLine& line : d.spectrum.lines)
    for (std::size_t g = gap_from; g < gap_to; ++g) {
      if (!(d.gaps[g] > 0)) continue;
      const double nodes = static_cast<double>(direct_nodes(line.wavelength, d.gaps[g], setup.reach, model_tolerance(d)));
      cost += nodes * (direct_plan_node_ns + per_node * static_cast<double>(in_.directions.size()));
    }
  return cost;
}

double FiniteEngine::tile_spectrum_cost(std::size_t t) const {
  const double plane_waves = static_cast<double>(spectrum_points(tiles_[t]));
  return plane_waves * (lattice_corner_ns + free_spectrum_cost_);
}

double FiniteEngine::tiles_map_cost() const {
  // Per tile its spectrum, once; per item (an offset of the sub-grid, a line, a direction)
  // and gap the fold of the plane waves within the band (π/4 of the lattice's rectangle),
  // every row's transform along x and the map's columns along y.
  const StudyDefinition& d = *in_.definition;
  const double items = static_cast<double>(in_.directions.size() * d.spectrum.lines.size() * d.gaps.size());
  double cost = 0;
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    const TilePlan& tile = tiles_[t];
    const double nx = static_cast<double>(tile.x.n), ny = static_cast<double>(tile.y.n);
    const double columns = std::ceil(static_cast<double>(tile.x.count) / static_cast<double>(tile.x.sub));
    const double per_item = fold_wave_ns * (pi / 4) * static_cast<double>(spectrum_points(tile)) +
                            row_transform_ns * nx * ny * std::log2(nx + 1) +
                            column_transform_ns * columns * ny * std::log2(ny + 1);
    cost += tile_spectrum_cost(t) + items * static_cast<double>(tile.x.sub * tile.y.sub) * per_item;
  }
  return cost;
}

double FiniteEngine::series_cost(std::size_t lines_of_points, std::size_t points) const {
  // The nearest tile's series (tile 0 stands for them all): its spectrum unless kept, and
  // per line and direction a pass over its plane waves per line of points and a sum over
  // one axis's orders per point.
  const TilePlan& t = tiles_[0];
  const double plane_waves = static_cast<double>(spectrum_points(t));
  const double orders = static_cast<double>(2 * std::max(t.x.orders, t.y.orders) + 1);
  const double per_direction = series_wave_ns * plane_waves * static_cast<double>(lines_of_points) +
                               series_order_ns * orders * static_cast<double>(points);
  return (spectra_kept_ ? 0.0 : tile_spectrum_cost(0)) +
         per_direction * static_cast<double>(in_.directions.size() * in_.definition->spectrum.lines.size());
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
  return std::max(reach, least_margin_wavelengths * wavelength) + tilt;
}

std::unique_ptr<Engine> prepare_finite(EngineInputs inputs) {
  return on_ascending_grid(std::move(inputs), [](EngineInputs in) { return std::make_unique<FiniteEngine>(std::move(in)); });
}

}  // namespace proxsim::exact

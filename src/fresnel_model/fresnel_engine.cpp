#include "fresnel_model/fresnel_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numeric>
#include <thread>

#include "engine/engine_words.h"
#include "fresnel/fresnel_full_precision.h"
#include "fresnel_model/intensity_kernel.h"
#include "platform/work_team.h"

namespace proxsim::fresnel_model {
namespace {

using engine::EngineInputs;
using engine::Medium;
using mask::CornerMatrix;
using mask::Oriented;
using study::Direction;

double as_double(std::size_t n) { return static_cast<double>(n); }

// E(s ((corner − point) − shift)) for every corner: C into re, S into im. At a gap of 0 the
// scale is infinite and the map is the mask's shadow; a point exactly under an edge then
// gets E(0) = 0, the edge's own limit (half the field, a quarter of the intensity) instead
// of the NaN of ∞ × 0.
void edge_integrals(const std::vector<double>& corners, double point, double shift, double scale, double* argument,
                    double* re, double* im) {
  const std::size_t n = corners.size();
  if (std::isinf(scale)) {
    for (std::size_t k = 0; k < n; ++k) {
      const double offset = (corners[k] - point) - shift;
      argument[k] = offset == 0 ? 0.0 : scale * offset;
    }
  } else {
    for (std::size_t k = 0; k < n; ++k) argument[k] = scale * ((corners[k] - point) - shift);
  }
  fresnel_full_precision_batch(argument, static_cast<int>(n), re, im);
}

// The distinct values of a list, and for each entry the index of its value.
std::vector<double> distinct(const std::vector<double>& values, std::vector<int>& index) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  index.resize(values.size());
  for (std::size_t k = 0; k < values.size(); ++k)
    index[k] = static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), values[k]) - sorted.begin());
  return sorted;
}

// The Fresnel scale s = √(2 / (λ z)) of a line at a gap (infinite at the gap 0: the shadow).
double fresnel_scale(double wavelength, double gap) { return std::sqrt(2 / (wavelength * gap)); }

// Tiles of the product: square pieces of the grid, in 2-row pairs on the broadcast axis and
// 8-column panels on the vector axis. A tile runs every direction in turn, and each
// direction brings new tables (for a new shift), so a tile is as large as keeps its two
// tables in a core's L2 cache (512 KiB): the work per direction grows as the tile's area,
// the tables it reads only as its side. The grid is cut into at least four tiles per thread,
// so that no thread waits long for the last. Tiling never changes a map: every point sums
// its lines and directions in one order.
int tile_side(std::size_t depth, std::size_t broadcast_points, std::size_t vector_points) {
  int side = static_cast<int>(std::clamp<std::size_t>(16384 / std::max<std::size_t>(depth, 1), 32, 256)) / 16 * 16;
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  auto tiles = [&](int s) {
    return ((broadcast_points + static_cast<std::size_t>(s) - 1) / static_cast<std::size_t>(s)) *
           ((vector_points + static_cast<std::size_t>(s) - 1) / static_cast<std::size_t>(s));
  };
  while (side > 16 && tiles(side) < 4 * threads) side -= 16;
  return side;
}

// The directions of one gap in the order the tiles sum them: by their pair of distinct shifts,
// cut into chunks whose table panels for one block of the kernel stay in a core's L2 cache
// together (256 KiB), so that a block sums a chunk's directions in registers.
struct GapOrder {
  std::vector<double> shifts_v, shifts_b;  // distinct shifts along the vector and broadcast axes
  std::vector<int> iv, ib;                 // each direction's shifts
  std::vector<std::size_t> order;
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
};

// One block of the grid (a band of pairs by a band of panels) and its packed tables.
struct Band {
  int pair0 = 0, pairs = 0, panel0 = 0, panels = 0;
  std::size_t b_stride = 0, v_stride = 0;  // per shift, per part
  std::vector<double> table_b, table_v;   // the packed P and Q tables
};

// What one run counts as it goes, for the progress callback: passes (a gap, line and block)
// done and the tiles done of the current pass.
struct Progress {
  std::atomic<std::size_t> tiles_done{0};
  std::size_t passes_done = 0, tiles_in_pass = 1, reported = 0, passes = 1, total = 1;
};

class FresnelEngine final : public engine::Engine {
 public:
  FresnelEngine(EngineInputs inputs, std::shared_ptr<const PaintedMask> mask, std::size_t block_bytes)
      : in_(std::move(inputs)), mask_(std::move(mask)) {
    size_blocks(block_bytes);
  }

  std::size_t working_memory(int threads) const override {
    const CornerMatrix& m = mask_->corners;
    const std::size_t per_thread = (m.x.size() + m.y.size() + 64) * 6 * sizeof(double);
    return in_.held_beside + fixed_bytes_ + table_bytes_ + result_bytes_ + static_cast<std::size_t>(std::max(threads, 1)) * per_thread;
  }
  std::string summary() const override { return {}; }
  std::string mask_note() const override {
    const std::size_t corners = mask_->corners.entries(), classes = mask_->oriented.classes;
    return std::to_string(corners) + (corners == 1 ? " corner in " : " corners in ") + std::to_string(classes) +
           (classes == 1 ? " class" : " classes");
  }
  void run(const RunOptions& options, const std::vector<Medium>& planes, StudyResult& result) const override;
  void intensity_at(std::size_t gap_index, const double* x, const double* y, std::size_t count,
                    double* intensity) const override;
  void intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y, std::size_t count,
                    double* intensity) const override {
    if (!medium.empty())
      throw StudyError(StudyError::Kind::input,
                       engine::origin_of(*in_.definition) + ": a film stack is carried by the exact model alone");
    intensity_at(gap_index, x, y, count, intensity);
  }
  void check_intensities(const std::vector<Direction>& directions, std::size_t line, std::size_t gap_index,
                         const std::vector<double>& x, const std::vector<double>& y, double* intensity) const override;
  // A point and direction cost one class sum each.
  double check_work_per_point() const override { return as_double(mask_->oriented.classes + 1); }
  // A point sums its corners' edge integrals: the exact intensity at the cost of a cut.
  bool points_are_cheap() const override { return true; }

 private:
  void size_blocks(std::size_t block_bytes);
  GapOrder order_directions(double gap) const;
  void tabulate_band(double scale, const GapOrder& order, Band& band, study::WorkTeam& team,
                     const std::function<void()>& watch) const;
  void sum_tiles(std::size_t line, const GapOrder& order, const Band& band, double* map, Progress& progress,
                 study::WorkTeam& team, const std::function<void()>& watch) const;
  int threads_for(const RunOptions& options) const;

  EngineInputs in_;
  std::shared_ptr<const PaintedMask> mask_;
  // Blocks of the grid that bound the tables' memory, and tiles within them.
  int band_pairs_ = 0, band_panels_ = 0;
  int tile_pairs_ = 16, tile_panels_ = 4;
  std::size_t fixed_bytes_ = 0, table_bytes_ = 0, result_bytes_ = 0;
};

const std::vector<double>& vector_grid(const EngineInputs& in, const Oriented& o) { return o.depth_along_x ? in.x : in.y; }
const std::vector<double>& broadcast_grid(const EngineInputs& in, const Oriented& o) { return o.depth_along_x ? in.y : in.x; }

// Memory: the maps, the corner matrix, and per block the P and Q tables of every distinct
// shift. Blocks shrink until their tables fit the budget.
void FresnelEngine::size_blocks(std::size_t block_bytes) {
  const Oriented& o = mask_->oriented;
  const StudyDefinition& definition = *in_.definition;
  const bool along_x = o.depth_along_x;
  const std::size_t depth = std::max<std::size_t>(o.classes, 1);
  const std::size_t vector_points = vector_grid(in_, o).size(), broadcast_points = broadcast_grid(in_, o).size();
  std::size_t vector_shifts = 0, broadcast_shifts = 0;
  for (double gap : definition.gaps) {
    std::vector<double> sx, sy;
    for (const Direction& d : in_.directions) {
      sx.push_back(study::shift_x(d, gap));
      sy.push_back(study::shift_y(d, gap));
    }
    std::vector<int> ix, iy;
    const std::size_t nx_shifts = distinct(sx, ix).size(), ny_shifts = distinct(sy, iy).size();
    vector_shifts = std::max(vector_shifts, along_x ? nx_shifts : ny_shifts);
    broadcast_shifts = std::max(broadcast_shifts, along_x ? ny_shifts : nx_shifts);
  }
  const int side = tile_side(depth, broadcast_points, vector_points);
  const int pairs_per_tile = side / 2, panels_per_tile = side / 8;
  tile_pairs_ = pairs_per_tile;
  tile_panels_ = panels_per_tile;
  int pairs = static_cast<int>((broadcast_points + 1) / 2), panels = static_cast<int>((vector_points + 7) / 8);
  auto table_bytes = [&](int p, int q) {
    return (static_cast<std::size_t>(p) * 2 * broadcast_shifts + static_cast<std::size_t>(q) * 8 * vector_shifts) *
           depth * 2 * sizeof(double);
  };
  // A quarter of the limit leaves the rest to the maps and the threads' scratch; 64 MiB is
  // the least that keeps blocks of a large map from shrinking below a few tiles.
  const std::size_t budget =
      block_bytes ? block_bytes : std::max<std::size_t>(in_.memory_limit / 4, std::size_t(64) << 20);
  while (table_bytes(pairs, panels) > budget && (pairs > pairs_per_tile || panels > panels_per_tile)) {
    if (static_cast<std::size_t>(pairs) * 2 * broadcast_shifts >= static_cast<std::size_t>(panels) * 8 * vector_shifts &&
        pairs > pairs_per_tile)
      pairs = std::max(pairs_per_tile, (pairs / 2 + pairs_per_tile - 1) / pairs_per_tile * pairs_per_tile);
    else
      panels = std::max(panels_per_tile, (panels / 2 + panels_per_tile - 1) / panels_per_tile * panels_per_tile);
  }
  band_pairs_ = pairs;
  band_panels_ = panels;
  table_bytes_ = table_bytes(pairs, panels);
  result_bytes_ = definition.gaps.size() * in_.x.size() * in_.y.size() * sizeof(double);
  const CornerMatrix& m = mask_->corners;
  fixed_bytes_ = m.entries() * (sizeof(int) + 2 * sizeof(double)) * 2 + (m.x.size() + m.y.size()) * sizeof(double) * 4;
  if (in_.directions.empty()) return;  // the source's probe runs no map
  const std::size_t need = working_memory(static_cast<int>(std::thread::hardware_concurrency()));
  if (need > in_.memory_limit) engine::refuse_memory(definition, need, in_.memory_limit);
}

GapOrder FresnelEngine::order_directions(double gap) const {
  const bool along_x = mask_->oriented.depth_along_x;
  GapOrder g;
  std::vector<double> sv, sb;
  for (const Direction& d : in_.directions) {
    sv.push_back(along_x ? study::shift_x(d, gap) : study::shift_y(d, gap));
    sb.push_back(along_x ? study::shift_y(d, gap) : study::shift_x(d, gap));
  }
  g.shifts_v = distinct(sv, g.iv);
  g.shifts_b = distinct(sb, g.ib);
  g.order.resize(in_.directions.size());
  std::iota(g.order.begin(), g.order.end(), 0);
  std::stable_sort(g.order.begin(), g.order.end(), [&](std::size_t l, std::size_t r) {
    return std::pair(g.ib[l], g.iv[l]) < std::pair(g.ib[r], g.iv[r]);
  });
  const std::size_t panel_bytes_b = 2 * 2 * std::max<std::size_t>(mask_->oriented.classes, 1) * sizeof(double);
  const std::size_t panel_bytes_v = 4 * panel_bytes_b;
  std::vector<char> seen_b(g.shifts_b.size(), 0), seen_v(g.shifts_v.size(), 0);
  std::size_t first = 0, bytes = 0;
  for (std::size_t n = 0; n < g.order.size(); ++n) {
    const std::size_t k = g.order[n];
    const std::size_t more = (seen_b[g.ib[k]] ? 0 : panel_bytes_b) + (seen_v[g.iv[k]] ? 0 : panel_bytes_v);
    if (n > first && bytes + more > (std::size_t(256) << 10)) {
      g.chunks.emplace_back(first, n);
      first = n;
      bytes = 0;
      std::fill(seen_b.begin(), seen_b.end(), 0);
      std::fill(seen_v.begin(), seen_v.end(), 0);
    }
    bytes += (seen_b[g.ib[k]] ? 0 : panel_bytes_b) + (seen_v[g.iv[k]] ? 0 : panel_bytes_v);
    seen_b[g.ib[k]] = seen_v[g.iv[k]] = 1;
  }
  g.chunks.emplace_back(first, g.order.size());
  return g;
}

// The broadcast table of eight grid lines (four pairs) at one shift: the sparse sums P run
// across lanes of rows, then go to the packed panel of each pair.
void broadcast_rows(const Oriented& o, const std::vector<double>& grid, double shift, double scale, std::size_t group,
                    Band& band, double* out_re_base) {
  const std::size_t m = o.other_corners.size(), depth = o.classes;
  const std::size_t most = std::max(m, o.depth_corners.size());
  std::vector<double> argument(most), re(most), im(most);
  std::vector<double> lanes_re(8 * m, 0.0), lanes_im(8 * m, 0.0), sums_re(8 * depth), sums_im(8 * depth);
  for (int lane = 0; lane < 8; ++lane) {
    const std::size_t row = (static_cast<std::size_t>(band.pair0) + group * 4) * 2 + lane;
    if (row >= grid.size() || group * 4 + lane / 2 >= static_cast<std::size_t>(band.pairs)) continue;
    edge_integrals(o.other_corners, grid[row], shift, scale, argument.data(), re.data(), im.data());
    for (std::size_t b = 0; b < m; ++b) {
      lanes_re[8 * b + lane] = re[b];
      lanes_im[8 * b + lane] = im[b];
    }
  }
  static const study::corner_sums_kernel corner_sums = study::fastest_corner_sums();
  corner_sums(o.row_start.data(), o.column.data(), o.value_re.data(), o.value_im.data(), depth, lanes_re.data(),
              lanes_im.data(), sums_re.data(), sums_im.data());
  for (int lane = 0; lane < 8; ++lane) {
    const std::size_t pair = group * 4 + lane / 2, r = lane % 2;
    if (pair >= static_cast<std::size_t>(band.pairs)) continue;
    double* out_re = out_re_base + pair * 2 * depth;
    double* out_im = out_re + band.b_stride;
    for (std::size_t a = 0; a < depth; ++a) {
      out_re[2 * a + r] = sums_re[8 * a + lane];
      out_im[2 * a + r] = sums_im[8 * a + lane];
    }
  }
}

// The vector table of one 8-column panel at one shift: each class's column Σ λ_a E_a over
// its corners, in corner order.
void vector_panel(const Oriented& o, const std::vector<double>& grid, double shift, double scale, std::size_t panel,
                  const Band& band, double* out_re) {
  const std::size_t depth = o.classes;
  const std::size_t most = std::max(o.other_corners.size(), o.depth_corners.size());
  std::vector<double> argument(most), re(most), im(most);
  double* out_im = out_re + band.v_stride;
  for (int c = 0; c < 8; ++c) {
    const std::size_t column = (band.panel0 + panel) * 8 + c;
    if (column >= grid.size()) continue;
    edge_integrals(o.depth_corners, grid[column], shift, scale, argument.data(), re.data(), im.data());
    for (std::size_t k = 0; k < depth; ++k) out_re[8 * k + c] = out_im[8 * k + c] = 0;
    for (std::size_t a = 0; a < o.depth_corners.size(); ++a) {
      const int k = o.class_of[a];
      if (k < 0) continue;
      const double lr = o.scale_re[a], li = o.scale_im[a];
      out_re[8 * k + c] += lr * re[a] - li * im[a];
      out_im[8 * k + c] += lr * im[a] + li * re[a];
    }
  }
}

// Phase 1 of a block: its tables for one line. Items: a group of four broadcast pairs, or
// one vector panel, at one shift.
void FresnelEngine::tabulate_band(double scale, const GapOrder& order, Band& band, study::WorkTeam& team,
                                  const std::function<void()>& watch) const {
  const Oriented& o = mask_->oriented;
  const std::size_t groups = static_cast<std::size_t>(band.pairs + 3) / 4;
  const std::size_t items_b = order.shifts_b.size() * groups, items_v = order.shifts_v.size() * band.panels;
  auto tabulate = [&](std::size_t item) {
    if (item < items_b) {
      const std::size_t shift = item / groups;
      broadcast_rows(o, broadcast_grid(in_, o), order.shifts_b[shift], scale, item % groups, band,
                     band.table_b.data() + shift * 2 * band.b_stride);
    } else {
      item -= items_b;
      const std::size_t shift = item / band.panels, panel = item % band.panels;
      vector_panel(o, vector_grid(in_, o), order.shifts_v[shift], scale, panel, band,
                   band.table_v.data() + shift * 2 * band.v_stride + panel * 8 * o.classes);
    }
  };
  team.run_phase(items_b + items_v, tabulate, watch);
}

// Phase 2 of a block: its tiles, every direction over each tile in one order. The block's
// intensity over a chunk's directions stays in registers and goes to the map once; each
// point still adds its directions in one order, so tiling and chunks change no bit.
void FresnelEngine::sum_tiles(std::size_t line, const GapOrder& order, const Band& band, double* map,
                              Progress& progress, study::WorkTeam& team, const std::function<void()>& watch) const {
  const Oriented& o = mask_->oriented;
  const bool along_x = o.depth_along_x;
  const std::vector<double>& vgrid = vector_grid(in_, o);
  const std::vector<double>& bgrid = broadcast_grid(in_, o);
  const std::size_t nx = in_.x.size(), depth = o.classes;
  const double b_re = mask_->corners.background.real(), b_im = mask_->corners.background.imag();
  static const study::intensity_kernel kernel = study::fastest_intensity_kernel();
  const int tiles_b = (band.pairs + tile_pairs_ - 1) / tile_pairs_;
  const int tiles_v = (band.panels + tile_panels_ - 1) / tile_panels_;
  progress.tiles_in_pass = static_cast<std::size_t>(tiles_b) * tiles_v;
  progress.tiles_done.store(0);
  std::vector<double> weights(in_.directions.size());
  for (std::size_t k = 0; k < weights.size(); ++k) weights[k] = in_.line_weights[line] * in_.directions[k].weight;
  auto tile = [&](std::size_t item) {
    const int tb = static_cast<int>(item / tiles_v), tv = static_cast<int>(item % tiles_v);
    const int pa0 = tb * tile_pairs_, pa1 = std::min(band.pairs, pa0 + tile_pairs_);
    const int pn0 = tv * tile_panels_, pn1 = std::min(band.panels, pn0 + tile_panels_);
    double block[16], sum[16];
    for (const auto& [first, last] : order.chunks)
      for (int pn = pn0; pn < pn1; ++pn) {
        const std::size_t column0 = static_cast<std::size_t>(band.panel0 + pn) * 8;
        const int columns = static_cast<int>(std::min<std::size_t>(8, vgrid.size() - column0));
        for (int pa = pa0; pa < pa1; ++pa) {
          for (double& v : sum) v = 0;
          for (std::size_t n = first; n < last; ++n) {
            const std::size_t k = order.order[n];
            const double* p_re =
                band.table_b.data() + order.ib[k] * 2 * band.b_stride + static_cast<std::size_t>(pa) * 2 * depth;
            const double* q_re =
                band.table_v.data() + order.iv[k] * 2 * band.v_stride + static_cast<std::size_t>(pn) * 8 * depth;
            kernel(p_re, p_re + band.b_stride, q_re, q_re + band.v_stride, depth, b_re, b_im, block);
            const double weight = weights[k];
            for (int t = 0; t < 16; ++t) sum[t] += weight * block[t];
          }
          const std::size_t row0 = static_cast<std::size_t>(band.pair0 + pa) * 2;
          const int rows = static_cast<int>(std::min<std::size_t>(2, bgrid.size() - row0));
          if (along_x && rows == 2 && columns == 8) {
            double* line0 = map + row0 * nx + column0;
            double* line1 = line0 + nx;
            for (int c = 0; c < 8; ++c) {
              line0[c] += sum[c];
              line1[c] += sum[8 + c];
            }
            continue;
          }
          for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
              const std::size_t vi = column0 + c, bi = row0 + r;
              double& cell = along_x ? map[bi * nx + vi] : map[vi * nx + bi];
              cell += sum[8 * r + c];
            }
        }
      }
    progress.tiles_done.fetch_add(1);
  };
  team.run_phase(progress.tiles_in_pass, tile, watch);
  ++progress.passes_done;
}

// What is fastest: every core, but no more threads than the first block has tiles.
int FresnelEngine::threads_for(const RunOptions& options) const {
  if (options.threads > 0) return options.threads;
  const Oriented& o = mask_->oriented;
  const int pairs_total = static_cast<int>((broadcast_grid(in_, o).size() + 1) / 2);
  const int panels_total = static_cast<int>((vector_grid(in_, o).size() + 7) / 8);
  const int tiles = ((std::min(pairs_total, band_pairs_) + tile_pairs_ - 1) / tile_pairs_) *
                    ((std::min(panels_total, band_panels_) + tile_panels_ - 1) / tile_panels_);
  return std::max(1, std::min(static_cast<int>(std::thread::hardware_concurrency()), tiles));
}

void FresnelEngine::run(const RunOptions& options, const std::vector<Medium>& planes, StudyResult& result) const {
  const StudyDefinition& d = *in_.definition;
  if (!planes.empty())
    throw StudyError(StudyError::Kind::input, engine::origin_of(d) + ": a film stack is carried by the exact model alone");
  const Oriented& o = mask_->oriented;
  const std::size_t nx = in_.x.size(), ny = in_.y.size(), lines = d.spectrum.lines.size();
  result.intensity.assign(d.gaps.size() * nx * ny, 0.0);
  const int pairs_total = static_cast<int>((broadcast_grid(in_, o).size() + 1) / 2);
  const int panels_total = static_cast<int>((vector_grid(in_, o).size() + 7) / 8);
  const int bands_b = (pairs_total + band_pairs_ - 1) / band_pairs_;
  const int bands_v = (panels_total + band_panels_ - 1) / band_panels_;
  Progress progress;
  progress.passes = d.gaps.size() * lines * static_cast<std::size_t>(bands_b) * bands_v;
  progress.total = d.gaps.size() * lines * in_.directions.size();
  result.threads = threads_for(options);
  study::WorkTeam team(result.threads);
  const std::function<void()> watch = [&] {
    if (!options.progress) return;
    const double fraction = std::min(1.0, as_double(progress.tiles_done.load()) / as_double(progress.tiles_in_pass));
    const std::size_t done = static_cast<std::size_t>((as_double(progress.passes_done) + fraction) /
                                                      as_double(progress.passes) * as_double(progress.total));
    if (done != progress.reported && done < progress.total) {
      progress.reported = done;
      if (!options.progress(done, progress.total)) team.stop();
    }
  };
  Band band;
  for (std::size_t g = 0; g < d.gaps.size() && !team.stopped(); ++g) {
    const double gap = d.gaps[g];
    const GapOrder order = order_directions(gap);
    double* map = result.intensity.data() + g * nx * ny;
    for (int band_b = 0; band_b < bands_b && !team.stopped(); ++band_b)
      for (int band_v = 0; band_v < bands_v && !team.stopped(); ++band_v) {
        band.pair0 = band_b * band_pairs_;
        band.pairs = std::min(band_pairs_, pairs_total - band.pair0);
        band.panel0 = band_v * band_panels_;
        band.panels = std::min(band_panels_, panels_total - band.panel0);
        band.b_stride = static_cast<std::size_t>(band.pairs) * 2 * o.classes;
        band.v_stride = static_cast<std::size_t>(band.panels) * 8 * o.classes;
        band.table_b.assign(2 * band.b_stride * order.shifts_b.size(), 0.0);
        band.table_v.assign(2 * band.v_stride * order.shifts_v.size(), 0.0);
        for (std::size_t l = 0; l < lines && !team.stopped(); ++l) {
          tabulate_band(fresnel_scale(d.spectrum.lines[l].wavelength, gap), order, band, team, watch);
          if (team.stopped()) break;
          sum_tiles(l, order, band, map, progress, team, watch);
        }
      }
  }
  if (team.stopped()) engine::refuse_stopped(d);
  // Stopped at the very end: the maps are complete, but the caller asked to stop.
  if (options.progress && !options.progress(progress.total, progress.total)) engine::refuse_stopped(d);
}

// The intensity at single points, straight from the corner matrix: per line and direction
// the edge integrals of every corner, the sparse product and its square.
void FresnelEngine::intensity_at(std::size_t gap_index, const double* x, const double* y, std::size_t count,
                                 double* intensity) const {
  const StudyDefinition& d = *in_.definition;
  const CornerMatrix& m = mask_->corners;
  const double gap = d.gaps[gap_index];
  std::vector<double> argument(std::max(m.x.size(), m.y.size())), ex_re(m.x.size()), ex_im(m.x.size()),
      ey_re(m.y.size()), ey_im(m.y.size());
  for (std::size_t k = 0; k < count; ++k) {
    double sum = 0;
    for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
      const double scale = fresnel_scale(d.spectrum.lines[l].wavelength, gap);
      double line_sum = 0;
      for (const Direction& dir : in_.directions) {
        edge_integrals(m.x, x[k], study::shift_x(dir, gap), scale, argument.data(), ex_re.data(), ex_im.data());
        edge_integrals(m.y, y[k], study::shift_y(dir, gap), scale, argument.data(), ey_re.data(), ey_im.data());
        double f_re = m.background.real(), f_im = m.background.imag();
        for (std::size_t a = 0; a < m.x.size(); ++a) {
          double s_re = 0, s_im = 0;
          for (std::size_t e = m.row_start[a]; e < m.row_start[a + 1]; ++e) {
            const double er = ey_re[m.column[e]], ei = ey_im[m.column[e]];
            s_re += m.value_re[e] * er - m.value_im[e] * ei;
            s_im += m.value_re[e] * ei + m.value_im[e] * er;
          }
          f_re += ex_re[a] * s_re - ex_im[a] * s_im;
          f_im += ex_re[a] * s_im + ex_im[a] * s_re;
        }
        line_sum += dir.weight * (f_re * f_re + f_im * f_im);
      }
      sum += in_.line_weights[l] * line_sum;
    }
    intensity[k] = sum;
  }
}

// The tables of one check for one shift: the depth axis's class sums at each grid coordinate
// ([point][class]), and the other axis's class patterns.
struct CheckTables {
  std::map<double, std::vector<complex>> depth, other;
};

const std::vector<complex>& depth_table(const Oriented& o, const std::vector<double>& grid, double shift,
                                        double scale, CheckTables& tables) {
  std::vector<complex>& table = tables.depth[shift];
  if (!table.empty() || o.classes == 0) return table;
  const std::size_t kd = o.depth_corners.size();
  std::vector<double> argument(kd), re(kd), im(kd);
  table.assign(grid.size() * o.classes, complex(0, 0));
  for (std::size_t i = 0; i < grid.size(); ++i) {
    edge_integrals(o.depth_corners, grid[i], shift, scale, argument.data(), re.data(), im.data());
    for (std::size_t a = 0; a < kd; ++a)
      if (o.class_of[a] >= 0)
        table[i * o.classes + o.class_of[a]] += complex(o.scale_re[a], o.scale_im[a]) * complex(re[a], im[a]);
  }
  return table;
}

const std::vector<complex>& other_table(const Oriented& o, const std::vector<double>& grid, double shift,
                                        double scale, CheckTables& tables) {
  std::vector<complex>& table = tables.other[shift];
  if (!table.empty() || o.classes == 0) return table;
  const std::size_t km = o.other_corners.size();
  std::vector<double> argument(km), re(km), im(km);
  table.assign(grid.size() * o.classes, complex(0, 0));
  for (std::size_t j = 0; j < grid.size(); ++j) {
    edge_integrals(o.other_corners, grid[j], shift, scale, argument.data(), re.data(), im.data());
    for (std::size_t c = 0; c < o.classes; ++c) {
      complex pattern = 0;
      for (std::size_t e = o.row_start[c]; e < o.row_start[c + 1]; ++e)
        pattern += complex(o.value_re[e], o.value_im[e]) * complex(re[o.column[e]], im[o.column[e]]);
      table[j * o.classes + c] = pattern;
    }
  }
  return table;
}

// The intensities on a check grid under any set of directions, straight from the gathered
// corner classes: per direction and point the field b + Σ_c classes × pattern. What the
// source's sampling is checked with on the study's mask.
void FresnelEngine::check_intensities(const std::vector<Direction>& directions, std::size_t line,
                                      std::size_t gap_index, const std::vector<double>& x,
                                      const std::vector<double>& y, double* intensity) const {
  const Oriented& o = mask_->oriented;
  const double gap = in_.definition->gaps[gap_index];
  const double scale = fresnel_scale(in_.definition->spectrum.lines[line].wavelength, gap);
  const complex background = mask_->corners.background;
  const bool along_x = o.depth_along_x;
  const std::vector<double>& grid_v = along_x ? x : y;
  const std::vector<double>& grid_b = along_x ? y : x;
  const std::size_t nx = x.size();
  CheckTables tables;
  for (const Direction& d : directions) {
    const double sv = along_x ? study::shift_x(d, gap) : study::shift_y(d, gap);
    const double sb = along_x ? study::shift_y(d, gap) : study::shift_x(d, gap);
    const std::vector<complex>& q = depth_table(o, grid_v, sv, scale, tables);
    const std::vector<complex>& p = other_table(o, grid_b, sb, scale, tables);
    for (std::size_t j = 0; j < grid_b.size(); ++j)
      for (std::size_t i = 0; i < grid_v.size(); ++i) {
        complex field = background;
        for (std::size_t c = 0; c < o.classes; ++c) field += q[i * o.classes + c] * p[j * o.classes + c];
        intensity[along_x ? j * nx + i : i * nx + j] += d.weight * std::norm(field);
      }
  }
}

}  // namespace

std::shared_ptr<const PaintedMask> paint_mask(const std::vector<Shape>& shapes, const StudyDefinition& definition,
                                              bool reduce_corners) {
  auto painted = std::make_shared<PaintedMask>();
  mask::PaintStatistics counts;
  try {
    painted->corners = mask::paint_corner_matrix(shapes, definition.mask.background, definition.mask.stacking, &counts);
  } catch (const StudyError& error) {
    throw StudyError(error.kind(), engine::origin_of(definition) + ": mask: " + error.what());
  }
  painted->rectangles = counts.rectangles;
  painted->oriented = mask::orient(painted->corners, reduce_corners);
  return painted;
}

FringeReach fringe_reach(const PaintedMask& mask, const std::vector<double>& x, const std::vector<double>& y) {
  FringeReach out;
  std::vector<std::pair<double, double>> distances;
  auto offsets = [&](const std::vector<double>& grid, const std::vector<double>& corners) {
    for (double c : corners) {
      if (!std::isfinite(c)) continue;
      const double near = c < grid.front() ? grid.front() - c : c > grid.back() ? c - grid.back() : 0.0;
      const double far = std::max(std::fabs(c - grid.front()), std::fabs(c - grid.back()));
      distances.push_back({near, far});
      out.reach = std::max(out.reach, far);
    }
  };
  offsets(x, mask.corners.x);
  offsets(y, mask.corners.y);
  std::sort(distances.begin(), distances.end());
  for (const auto& span : distances) {
    if (!out.distances.empty() && span.first <= out.distances.back().second)
      out.distances.back().second = std::max(out.distances.back().second, span.second);
    else
      out.distances.push_back(span);
  }
  return out;
}

std::unique_ptr<engine::Engine> prepare_fresnel(engine::EngineInputs inputs, std::shared_ptr<const PaintedMask> mask,
                                                std::size_t block_bytes) {
  return std::make_unique<FresnelEngine>(std::move(inputs), std::move(mask), block_bytes);
}

}  // namespace proxsim::fresnel_model
